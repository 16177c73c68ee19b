/*
 * Sorts dropped paths into folders with sounds, new loose files, known files and useless ones,
 * then measures a small sample to tell long sounds from short. Paths are compared as keys from
 * path_key against the section's source folders. Everything is gathered into one DropScan.
 */
#include "library/drop_scan.h"

#include "audio/decode.h"
#include "core/config.h"
#include "core/paths.h"
#include "library/audio_files.h"

#include <algorithm>

namespace tw::library {

namespace {

// At most six files come from each folder, so it takes four full folders to use up the 24
// measurements.
constexpr std::size_t kSampledPerFolder = 6;
constexpr std::size_t kMeasured = 24;
constexpr double kLongSecs = 30.0;

enum class Loose { audio, video, none };

// Judges by the extension alone, without opening the file.
Loose loose_kind(const fs::path& p) {
  const std::string ext = paths::path_extension_lower(p);
  for (const char* a : {"wav", "mp3", "ogg", "m4a", "flac"})
    if (ext == a) return Loose::audio;
  for (const char* v : {"mp4", "mov", "m4v"})
    if (ext == v) return Loose::video;
  return Loose::none;
}

}  // namespace

DropScan scan_dropped_paths(const std::vector<std::string>& paths, Section section) {
  const auto config = current_config();
  std::vector<std::string> keys;
  for (const auto& f : source_folders(*config, section)) keys.push_back(path_key(f));
  auto known = [&](const std::string& key) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return key == k || path_within_root(key, k); });
  };

  DropScan s;
  s.sources = keys.size();
  const fs::path imports = import_dir(section);
  s.import_dir = imports.string();
  s.import_on = known(path_key(imports));

  std::vector<fs::path> sample;
  for (const auto& p : paths) {
    // Tested before the extension, so a folder named "x.wav" is walked as a folder.
    if (is_existing_folder(p)) {
      std::vector<AudioFileEntry> found;
      walk_audio_files(p, found);
      if (found.empty()) {
        ++s.skipped;
        continue;
      }
      for (std::size_t i = 0; i < std::min(found.size(), kSampledPerFolder); ++i) sample.push_back(found[i].path);
      auto name = paths::file_name_of(p);
      // A known folder is listed too, with its flag set, whereas known loose files are only
      // counted.
      s.folders.push_back({p, name ? *name : p, found.size(), known(path_key(p))});
      continue;
    }
    const Loose kind = loose_kind(p);
    if (kind == Loose::none) {
      ++s.skipped;
    } else if (known(path_key(p))) {
      ++s.known_files;
    } else {
      if (kind == Loose::video) ++s.videos;
      sample.emplace_back(p);
      s.files.push_back(p);
    }
  }

  // The sample follows the order of the paths, so what lies beyond the first 24 stays unmeasured.
  for (std::size_t i = 0; i < std::min(sample.size(), kMeasured); ++i) {
    auto secs = audio::audio_duration_secs(sample[i]);
    // An unreadable sound counts on neither side, so long_ and short_ can add up to less than the
    // sample.
    if (!secs) continue;
    // Exactly 30 seconds counts as long.
    ++(*secs >= kLongSecs ? s.long_ : s.short_);
  }
  return s;
}

}  // namespace tw::library
