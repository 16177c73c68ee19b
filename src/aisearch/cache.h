// The AI index cache (the folder in which the helper engine keeps its index of analysed sounds)
// and whether AI search can run at all: the helper engine and its audio-text model installed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::aisearch {

namespace fs = std::filesystem;

// <data root>/cache/sfx; none without a data root.
std::optional<fs::path> sfx_ai_cache_dir();

// The engine's executable is there and so are the model files (asked in this order).
bool ai_available();

// The sizes of the folder's direct entries added up (sub-folders count 0, their content is not
// entered; an entry that cannot be read is skipped); 0 when the folder cannot be listed.
std::uint64_t cache_size(const fs::path& dir);

// Deletes the folder with all it holds; a missing folder is no failure. The error is the
// system's text.
std::expected<void, std::string> delete_cache(const fs::path& dir);

}  // namespace tw::aisearch
