/*
 * Builds the program's folder paths from the platform's data, documents and temporary folders,
 * letting the configuration override the export folder.
 */
#include "core/folders.h"

#include "core/config.h"
#include "platform/platform.h"

namespace tw {

std::optional<fs::path> app_data_dir() { return platform::data_home() / kAppIdentifier; }

std::expected<void, std::string> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // The error code is not read: the result comes from the platform call on the folder itself,
  // which alone gets the private treatment.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  return platform::make_private_dir(dir);
}

std::optional<fs::path> cutfold_local_dir() { return platform::data_home() / "Tarnwick" / "Cutfold"; }

std::optional<fs::path> local_data_root() {
  auto c = cutfold_local_dir();
  if (!c) return std::nullopt;
  // From Tarnwick/Cutfold the parent is Tarnwick, giving Tarnwick/Corvel.
  return c->parent_path() / "Corvel";
}

fs::path default_exports_dir() {
  auto docs = platform::documents_dir();
  return (docs ? *docs : platform::temp_dir()) / "Tarnwick_Exports";
}

std::string get_export_path() {
  auto c = current_config();
  if (c->export_path) return *c->export_path;
  return default_exports_dir().string();
}

}  // namespace tw
