/*
 * Builds the downloader's paths by joining fixed names to one base folder, which is worked out
 * again on every call, so the other paths follow whatever root linkdl_base_dir finds.
 */
#include "linkdl/base.h"

#include "core/folders.h"
#include "platform/platform.h"

namespace tw::linkdl {

fs::path linkdl_base_dir() {
  if (auto root = local_data_root()) return *root / "linkdl";
  return platform::temp_dir() / "Tarnwick" / "linkdl";
}

fs::path ytdlp_dir() { return linkdl_base_dir() / "ytdlp"; }
fs::path ytdlp_exe_path() { return ytdlp_dir() / kYtdlpExe; }
fs::path deno_exe_path() { return linkdl_base_dir() / kDenoExe; }
fs::path probe_cache_dir() { return linkdl_base_dir() / "cache"; }
fs::path check_cache_path(std::string_view key) { return probe_cache_dir() / (std::string(key) + ".json"); }

}  // namespace tw::linkdl
