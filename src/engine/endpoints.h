// The vendor web server's addresses that the library sync, the modules manager and AI search
// reach, built from the server's base address (a setting, without a trailing slash). None of
// them carries the account token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::engine {

// The name of this build's modules feed on the server.
inline constexpr std::string_view kModulesPlatform = "linux-x64";

// GET with "If-None-Match": 200 with a body beginning "OK" (and an "etag" header) is the
// section's manifest; 304 means unchanged. `section` is "music" or "sfx".
std::string library_manifest_url(std::string_view base, std::string_view section);
// The built-in prefix of the section's files (a manifest's BASE line may name another).
std::string library_files_base(std::string_view base, std::string_view section);
// The folder of the module files; relative manifest rows lie under it.
std::string modules_base_url(std::string_view base);
// GET: 2xx is a modules manifest; 404 or an HTML page means no modules for this system. The
// time in whole Unix seconds keeps caches out of the way (0 before 1970).
std::string modules_feed_url(std::string_view base, std::int64_t unix_seconds);
// POST of the JSON body {q, d, v}: a text whose first line is "OK", then KEY tab VALUE lines.
std::string query_expansion_url(std::string_view base);

}  // namespace tw::engine
