// Keys of the sound library's files that earlier builds wrote with every path lower-cased (they
// folded letter case, as Windows does): given to the files they name here, where "Boom Deep.wav"
// and "boom deep.wav" are two files, once in each run, before anything reads the file.
//
//   std::optional<fs::path> sfx_durs_path() { return carried_over(data_file("sfx_durs.json"), KeptFile::durations); }
//
// A key is an old one when it is all lower case and names no file now. It goes to the one file
// (or folder) whose names, lower-cased on the way, spell it, found without going through a link
// back into a folder already on the way; its value joins that file's own (a list joins theirs,
// a value of the file's own stays). Where more than one spelling fits, or none, the key stays as
// it was: nothing is lost and nothing multiplied. A key that still names a file stays where it
// is: an old key of "boom deep.wav" beside "Boom Deep.wav" is that file's. Keys of the server's
// rows ("tarnwick/…") stay as they are. The work is bounded by the keys times their depth.
#pragma once

#include "core/config.h"
#include "library/durations.h"
#include "library/metadata.h"
#include "library/sections.h"
#include "library/stats.h"
#include "library/trims.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// The stored files whose keys are carried over.
enum class KeptFile { durations, trims, stats, sfx_metadata, music_metadata };

// `file` as given; the first time a run asks for that place, the keys of earlier builds in the
// file are carried over and the file written again when any moved. A file that cannot be read,
// or is not the record, is left where it is to its reader. Where the file system folds letter
// case nothing is done.
std::optional<fs::path> carried_over(std::optional<fs::path> file, KeptFile kind);

// The file that an old key names: full path keys ("\home\u\boom deep.wav") and keys below
// source folders ("hits/boom deep.wav"). Folder listings are read once for the finder's life.
class FoldedFinder {
 public:
  // The new key of the file (or folder) a full path key of an earlier build names; none when
  // the key is not all lower case, still names an entry, or does not name exactly one.
  std::optional<std::string> full(const std::string& key, bool folder);
  // The same for an item key below any of `sources` (folder texts as configured), the keys in
  // the page's item form (the path below the source, "/" between names).
  std::optional<std::string> below(const std::vector<std::string>& sources, const std::string& key);

 private:
  struct Entry {
    std::string name;
    bool folder = false, file = false;  // what it is, a link's target for a link
  };
  using Listing = std::unordered_map<std::string, std::vector<Entry>>;  // lower-cased name -> entries
  using Id = std::pair<std::uint64_t, std::uint64_t>;                    // device, inode

  struct Walk;
  const Listing& listing(const std::string& dir);
  std::optional<Id> identity(const std::string& dir);
  // The paths below `base` whose names, lower-cased, are `parts` in order, at most two: a second
  // one says that more than one fits (or that the spellings branch too widely to follow).
  std::vector<std::string> spell(const std::string& base, const std::vector<std::string>& parts, bool folder);
  void descend(Walk& w, std::size_t level);

  std::unordered_map<std::string, Listing> listed_;         // folder -> its entries
  std::unordered_map<std::string, std::optional<Id>> ids_;  // folder -> which folder it is
};

// The carry-over of one record, true when a key moved. The record's keys that name nothing here
// are left as they are.
bool carry_over_keys(DurDb& db, FoldedFinder& find);
bool carry_over_keys(TrimDb& db, FoldedFinder& find);
bool carry_over_keys(SfxStatsDB& db, const Config& c, FoldedFinder& find);
bool carry_over_keys(SfxMetadata& m, Section s, const Config& c, FoldedFinder& find);

}  // namespace tw::library
