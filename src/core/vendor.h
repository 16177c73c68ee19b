// The vendor's web server: its base address, a setting ($TW_VENDOR_URL, else the built-in one),
// and the addresses of its endpoints, every one of them here. Requests go there only over https,
// or over plain http to a loopback host (the stand-ins of the tests and the demo run). None of
// these addresses carries the account token.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw::vendor {

// The base address as configured, without a trailing "/".
std::string base_url();

// The base joined with `path` ("/api_x.php"); fails when the base is neither https nor http to
// 127.0.0.1, localhost or [::1].
std::expected<std::string, std::string> endpoint(std::string_view path);

// ---- endpoints, built from the base address (without a trailing slash) ----

// POST of the JSON body {q, d, v} (AI search's query expansion): a text whose first line is
// "OK", then KEY tab VALUE lines.
inline constexpr std::string_view kQueryExpansionPath = "/api_corvel_sfxq.php";
std::string query_expansion_url(std::string_view base);
// POST of the music library's smart search.
inline constexpr std::string_view kMusicSearchPath = "/api_cutfold_search.php";

// GET with "If-None-Match": 200 with a body beginning "OK" (and an "etag" header) is the
// section's manifest; 304 means unchanged. `section` is "music" or "sfx".
std::string library_manifest_url(std::string_view base, std::string_view section);
// The built-in prefix of the section's files (a manifest's BASE line may name another).
std::string library_files_base(std::string_view base, std::string_view section);

// GET with the query a=catalog, a=pack&name=…, or a=file&name=…&id=… (emoji packs): JSON
// answers, and the item files' bytes.
inline constexpr std::string_view kEmojiPath = "/api_corvel_emoji.php";

// The name of this build's modules feed on the server.
inline constexpr std::string_view kModulesPlatform = "linux-x64";
// The folder of the module files; relative manifest rows lie under it.
std::string modules_base_url(std::string_view base);
// GET: 2xx is a modules manifest; 404 or an HTML page means no modules for this system. The
// time in whole Unix seconds keeps caches out of the way (0 before 1970).
std::string modules_feed_url(std::string_view base, std::int64_t unix_seconds);

}  // namespace tw::vendor
