// The generation commands' own part: the folder of created music, the shape of a generation
// request, whether the page offers generation at all, and deleting a created track.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::music {

namespace fs = std::filesystem;

// Documents/Tarnwick_Exports/Созданная музыка; it does not follow the configured export folder.
fs::path created_music_dir();

// What the page asks for.
struct GenerateAsk {
  std::string caption;
  double duration = 0;
  std::string quality;
  std::optional<std::string> name;
  std::optional<std::string> tag;
  std::optional<std::uint32_t> variants;
  std::optional<std::uint32_t> bpm;
  std::optional<double> fade_out;
};

// The request written to the service: {"cmd":"generate", caption, duration (5..240), quality,
// out, name (a valid file name, else "Tarnwick"), tag, variants (1..3), bpm (40..220, else
// null), fade_out (0..10)}. No seed: every variant gets a random one.
json::object generation_request(const GenerateAsk& ask, const fs::path& out);

// True when the engine is installed, or when a card with at least 3.5 GB of video memory could
// run the smallest tier once the models are downloaded. Never fails.
bool generation_offered();

// Moves a track of the created-music folder (or of a folder below it) to the trash and deletes
// its ".json" sidecar. "dir": the folder does not exist; "gone": the file does not; "not_gen":
// it is outside the folder or not a regular file; else the trash's error text.
std::expected<void, std::string> delete_created_track(const fs::path& folder, const fs::path& path);

}  // namespace tw::music
