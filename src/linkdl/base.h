// The link downloader's base folder and the fixed paths and names under it. Nothing here
// creates a folder or touches the disk.
//
//   base/ytdlp/yt-dlp        the installed downloader with its _internal/ folder and .sha
//   base/ytdlp.new, .old     a fetched copy waiting to be swapped in, the previous one during a swap
//   base/deno                the JavaScript runtime the downloader is told to use
//   base/cache/<key>.json    the probe cache of one link (the downloader's own cache beside it)
//   base/thumbs/<key>.<ext>  the thumbnail of a probed link
//   base/cookies_from.json   the browser remembered per site
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::linkdl {

namespace fs = std::filesystem;

// The names this platform's releases use. The downloader's folder archive carries its program as
// "yt-dlp_linux" (the publisher's release) or "yt-dlp"; installed, it is "yt-dlp".
inline constexpr std::string_view kYtdlpExe = "yt-dlp";
inline constexpr std::string_view kYtdlpReleaseExe = "yt-dlp_linux";
inline constexpr std::string_view kYtdlpArchive = "yt-dlp_linux.zip";
inline constexpr std::string_view kDenoExe = "deno";
inline constexpr std::string_view kDenoArchive = "deno-x86_64-unknown-linux-gnu.zip";

// The data root joined with "linkdl"; without one, the temporary folder's "Tarnwick/linkdl".
fs::path linkdl_base_dir();
fs::path ytdlp_dir();          // base/ytdlp
fs::path ytdlp_exe_path();     // base/ytdlp/yt-dlp
fs::path deno_exe_path();      // base/deno
fs::path probe_cache_dir();    // base/cache
fs::path check_cache_path(std::string_view key);  // base/cache/<key>.json

}  // namespace tw::linkdl
