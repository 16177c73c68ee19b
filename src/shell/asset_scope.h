// The asset route's scope: which of the user's files the page may load (sounds, music, footage,
// pictures, fonts). A request is judged by the file's real path, after every link is resolved.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw::shell {

// Glob match of a whole path text: "**" any run of characters, "*" any run without "/",
// "?" one character other than "/", "[aB]" one of a set ("[a-z]" ranges, "[!x]" negation).
bool glob_match(std::string_view pattern, std::string_view text);

// True when the path text matches one of the scope's patterns.
bool in_asset_scope(std::string_view path);

// The real path of a file the page may load: absolute input, an existing regular file after
// links are resolved, and in scope by that real path. The error is a short reason for the log.
std::expected<std::filesystem::path, std::string> resolve_asset(std::string_view requested);

}  // namespace tw::shell
