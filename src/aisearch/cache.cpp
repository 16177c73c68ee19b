/*
 * Locates, measures and deletes the index folder, and tells whether AI search has what it needs to
 * run.
 */
#include "aisearch/cache.h"

#include "core/folders.h"
#include "core/paths.h"
#include "engine/helper.h"
#include "engine/models.h"

#include <system_error>

namespace tw::aisearch {

std::optional<fs::path> sfx_ai_cache_dir() {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  return *root / "cache" / "sfx";
}

bool ai_available() { return engine::helper_exe_path().has_value() && engine::clap_model_files_present(); }

std::uint64_t cache_size(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    // Looks at the entry itself, so a symbolic link counts 0. The separate e2 lets an unreadable
    // entry be skipped without ending the loop.
    if (it->symlink_status(e2).type() != fs::file_type::regular || e2) continue;
    auto n = it->file_size(e2);
    if (!e2) total += n;
  }
  return total;
}

std::expected<void, std::string> delete_cache(const fs::path& dir) {
  std::error_code ec;
  // Does not follow links: a dangling link still counts as present and is removed.
  if (!fs::exists(fs::symlink_status(dir, ec))) return {};
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  return {};
}

}  // namespace tw::aisearch
