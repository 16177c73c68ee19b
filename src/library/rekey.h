// Keys of the sound library's files that earlier builds wrote with every path lower-cased (they
// folded letter case, as Windows does): given to the files they name here, where "Boom Deep.wav"
// and "boom deep.wav" are two files, once in each run, before anything reads the file.
//
//   std::optional<fs::path> sfx_durs_path() { return carried_over(data_file("sfx_durs.json"), KeptFile::durations); }
//
// A key is an old one when it is all lower case, names no file now, and the files whose names,
// lower-cased on the way, spell it exist: it goes to each of them that has no value of its own
// (a list joins theirs) and leaves the file. A key that still names a file stays where it is: an
// old key of "boom deep.wav" beside "Boom Deep.wav" is that file's. Keys of the server's rows
// ("tarnwick/…") and keys that name nothing here stay as they are.
#pragma once

#include "core/config.h"
#include "library/durations.h"
#include "library/metadata.h"
#include "library/sections.h"
#include "library/stats.h"
#include "library/trims.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// The stored files whose keys are carried over.
enum class KeptFile { durations, trims, stats, sfx_metadata, music_metadata };

// `file` as given; the first time a run asks for that place, the keys of earlier builds in the
// file are carried over and the file written again when any moved. Where the file system folds
// letter case nothing is done.
std::optional<fs::path> carried_over(std::optional<fs::path> file, KeptFile kind);

// The files that an old key names: full path keys ("\home\u\boom deep.wav") and keys below
// source folders ("hits/boom deep.wav"). Folder listings are read once for the finder's life.
class FoldedFinder {
 public:
  // The new keys of the files (or folders) a full path key of an earlier build names; none when
  // the key is not all lower case or still names an entry.
  std::vector<std::string> full(const std::string& key, bool folder);
  // The same for an item key below any of `sources` (folder texts as configured), the keys in
  // the page's item form (the path below the source, "/" between names).
  std::vector<std::string> below(const std::vector<std::string>& sources, const std::string& key);

 private:
  struct Entry {
    std::string name, folded;
    bool folder = false, file = false;
  };
  const std::vector<Entry>& listing(const std::string& dir);
  // Every path below `base` whose names, lower-cased, are `parts` in order.
  std::vector<std::string> spell(const std::string& base, const std::vector<std::string>& parts, bool folder);
  std::unordered_map<std::string, std::vector<Entry>> listed_;  // folder -> its entries
};

// The carry-over of one record, true when a key moved. The record's keys that name nothing here
// are left as they are.
bool carry_over_keys(DurDb& db, FoldedFinder& find);
bool carry_over_keys(TrimDb& db, FoldedFinder& find);
bool carry_over_keys(SfxStatsDB& db, const Config& c, FoldedFinder& find);
bool carry_over_keys(SfxMetadata& m, Section s, const Config& c, FoldedFinder& find);

}  // namespace tw::library
