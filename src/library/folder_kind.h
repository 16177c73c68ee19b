// A folder found on the computer, seen from the find-sounds dialog: its audio files page by page,
// and whether it holds sound effects, music or both, judged from the lengths of at most 60 of
// its files (offline placeholders are never opened).
//
//   auto page = tw::library::folder_files_page(folder, 0, 10);   // {"total", "items"}
//   auto kind = tw::library::folder_kind(folder);                // {"kind", "short", "long"}
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kFolderPageMax = 100;
inline constexpr std::size_t kKindSample = 60;
inline constexpr double kLongSeconds = 30.0;

// The body of audio_find_files; fails with "Папка недоступна" when `folder` is not an existing
// folder.
std::expected<json::value, std::string> folder_files_page(const std::string& folder, std::uint64_t offset,
                                                          std::uint64_t limit);

// The file name without its last extension (a leading dot starts none): kick.final.wav -> kick.final.
std::string name_without_extension(const std::string& file_name);
// The file's folder below `folder`, with "/": "" directly inside it or outside it.
std::string folder_below(const fs::path& folder, const fs::path& file);

// Positions of the files sampled out of n: all of them up to 60, else ⌊k × n ÷ 60⌋ for k < 60.
std::vector<std::size_t> kind_sample_positions(std::size_t n);

struct FolderKind {
  std::string kind;  // "sfx", "music" or "mix"
  std::uint32_t shorter = 0;
  std::uint32_t longer = 0;
};
// "music" when at least 85 % of the known lengths are 30 s or more, "sfx" at most 15 %, else
// "mix"; no known length is "sfx".
std::string kind_of_counts(std::uint32_t shorter, std::uint32_t longer);

// The body of audio_find_kind. `duration` measures one file (the audio core's, unless a test
// gives its own).
FolderKind folder_kind(const fs::path& folder,
                       const std::function<std::optional<double>(const fs::path&)>& duration = {});
json::value folder_kind_json(const FolderKind& k);

}  // namespace tw::library
