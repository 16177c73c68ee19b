// The library list that the Sounds and Music tabs show: the server library's rows of the
// section, then the audio files of its source folders (each once), with their use scores,
// lengths and trimmed copies, in name order or in the use-score order. Built anew on every call
// from the configuration, the statistics, the trim store, the durations cache and the manifest;
// the same state always gives the same list, member for member.
#pragma once

#include "core/json_record.h"
#include "library/sections.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tw::library {

struct CloudInfo {
  std::string file, url, folder;
  double dur = 0;
  std::string peaks, genres;
  bool cached = false;
  std::vector<std::string> moods;
  double bpm = 0;
  std::uint8_t energy = 0;
  std::string descr, kind, src, en;
};
BOOST_DESCRIBE_STRUCT(CloudInfo, (),
                      (file, url, folder, dur, peaks, genres, cached, moods, bpm, energy, descr, kind, src, en))

struct TrimInfo {
  std::optional<std::string> path;  // the trimmed copy, when the entry names one that is there
  double lead = 0, tail = 0, dur = 0;
  bool operator==(const TrimInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(TrimInfo, (), (path, lead, tail, dur))
constexpr auto json_rules(const TrimInfo*) { return json::Rules<TrimInfo>{}.omit_when_absent(&TrimInfo::path); }

struct LibraryItem {
  std::string name, path, ext;
  double score = 0;
  std::uint64_t last_used = 0;
  std::string rel, sub;
  std::optional<CloudInfo> cloud;
  std::optional<TrimInfo> trim;
  std::uint64_t added = 0;
  double dur = 0;
};
BOOST_DESCRIBE_STRUCT(LibraryItem, (), (name, path, ext, score, last_used, rel, sub, cloud, trim, added, dur))
constexpr auto json_rules(const LibraryItem*) {
  return json::Rules<LibraryItem>{}.omit_when_absent(&LibraryItem::cloud, &LibraryItem::trim);
}

// Files of a split folder shorter than this belong to the sound section, the rest to music.
inline constexpr double kSplitSeconds = 30.0;

// The list as it is made and the order it is shown in (indexes into `items`; an item left out
// has none): a reply written in that order spares moving every item into its place.
struct SectionList {
  Section section = Section::sfx;
  std::vector<LibraryItem> items;
  std::vector<std::size_t> order;
  // The JSON text of the items in order.
  std::string to_json() const;
};

// The body of get_sfx_files. Fails only when the duration workers cannot start.
std::expected<SectionList, std::string> list_section(Section s, bool ai_enabled);
// The same list with its items in order.
std::expected<std::vector<LibraryItem>, std::string> list_section_files(Section s, bool ai_enabled);

}  // namespace tw::library
