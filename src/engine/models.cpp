/*
 * Tests whether the model files exist, without looking at their contents. A path that cannot be
 * examined counts as missing rather than throwing.
 */
#include "engine/models.h"

#include "core/folders.h"

#include <system_error>

namespace tw::engine {

namespace {
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}
}  // namespace

bool model_file_present_either(const fs::path& dir, std::string_view first, std::string_view second) {
  if (present(dir / first)) return true;
  // Without the empty check, dir / "" would name the folder itself, and an existing folder would
  // pass for the missing file.
  return !second.empty() && present(dir / second);
}

bool model_files_present(const fs::path& models_dir) {
  for (const ModelFile& f : kModelFiles)
    if (!model_file_present_either(models_dir, f.name, f.alternative)) return false;
  return true;
}

bool clap_model_files_present() {
  auto root = local_data_root();
  return root && model_files_present(*root / "models");
}

}  // namespace tw::engine
