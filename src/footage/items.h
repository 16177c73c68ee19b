// How files become footage items: the path forms of sources and exclusions, the bounded walk of a
// source folder with its skip rules, the item id and the item builder. Nothing here takes a lock
// or writes anything.
#pragma once

#include "footage/records.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tw::footage {

namespace fs = std::filesystem;

// ---- path forms ----

// The stored form of a source or exclusion: white space trimmed at both ends, trailing
// separators dropped while more than the root is left. Letter case is kept.
std::string tidy_path(std::string_view path);
// The comparison key: the footage key rule (core/paths) of the tidy form.
std::string path_key(std::string_view path);
// Byte-wise "lies within" on two keys: equal, or `key` continues `folder` after a separator.
bool key_within(std::string_view key, std::string_view folder);
// The last component of a path text; the whole text when it has none (the root).
std::string display_name(std::string_view path);
// The folder of a path text ("" when it has none).
std::string parent_text(std::string_view path);

// ---- media files ----

enum class MediaKind { none, video, still };
// By the lower-cased text after the last dot of a file name ("" when there is none, or when the
// only dot is the first character).
MediaKind media_kind_of_ext(std::string_view ext_lower);
std::string file_ext_lower(std::string_view name);

// ---- the walk ----

struct WalkedFile {
  std::string path;
  std::uint64_t size = 0;   // never 0
  std::uint64_t mtime = 0;  // unix seconds, 0 before 1970
  std::uint64_t at = 0;     // the later of mtime and the creation time
  bool operator==(const WalkedFile&) const = default;
};

struct WalkResult {
  std::vector<WalkedFile> files;
  bool hit_limit = false;                  // stopped at the file limit
  std::vector<std::string> unlisted;       // keys of folders met that could not be listed
  std::vector<std::string> listed;         // keys of folders listed to their end
  // The last-write times (nanoseconds, none before 1970) of the folders given to `dirs_out`, in
  // that order, as they were when listed.
  std::vector<std::optional<std::uint64_t>> dir_times;
  // Whether nothing was missed: every folder listed and the limit not reached.
  bool complete() const { return !hit_limit && unlisted.empty(); }
};

inline constexpr std::size_t kMaxRecordedDirs = 4000;
inline constexpr int kMaxDepth = 32;

using Excluded = std::unordered_set<std::string>;  // path keys

bool is_excluded_path(const Excluded& excluded, std::string_view path);

// Walks `root` depth first (the folder found last is listed next), 32 levels deep at most,
// passing over dot and "$" names, "__MACOSX", links, hidden and system entries, folders named
// "footage_cache" or ending in ".dra", excluded paths, empty files and files that are not
// footage media. Stops at `limit` files. `progress(files so far)` at most every 0.7 s. Appends
// each listed folder to `dirs_out` (when given) while it holds fewer than 4,000.
WalkResult walk_source_dir(const std::string& root, const Excluded& excluded, std::size_t limit,
                           const std::function<void(std::size_t)>& progress,
                           std::vector<std::string>* dirs_out);
// The same walk into a result kept from an earlier one, whose memory it reuses (the folders go
// through their descriptors, one buffer for all of them).
void walk_source_dir(const std::string& root, const Excluded& excluded, std::size_t limit,
                     const std::function<void(std::size_t)>& progress, std::vector<std::string>* dirs_out,
                     WalkResult& out);

// The entry rules of one listed folder for a single-folder rescan: files as the walk takes them,
// and the subfolders the walk would enter. False when the folder cannot be listed.
struct FolderListing {
  std::vector<WalkedFile> files;
  std::vector<std::string> folders;
};
bool list_source_folder(const std::string& dir, const Excluded& excluded, FolderListing& out);

// A folder's last-write time in nanoseconds since 1970, links followed; none when it cannot be
// read or lies before 1970.
std::optional<std::uint64_t> modified_time_ns(const std::string& path);

// The times of one file as the walk records them: unix seconds of the last write (0 before
// 1970) and the arrival time (the later of that and the creation time).
struct FileTimes {
  std::uint64_t mtime = 0;
  std::uint64_t at = 0;
};
FileTimes file_times(std::int64_t mtime_ns, std::int64_t birth_ns);

// ---- items ----

// 16 lower-case hex digits: the first 8 bytes of SHA-256 of "<text>|a|b", the text lower-cased
// only where the file system folds letter case (platform::kPathsFoldCase): here "a.png" and
// "A.png" of the same size and second are two items.
std::string foot_cache_key(std::string_view text, std::uint64_t a, std::uint64_t b);
// The key of the text lower-cased, as earlier builds made every key: what the index, the page's
// data and the hidden list of those builds hold.
std::string folded_cache_key(std::string_view text, std::uint64_t a, std::uint64_t b);

// An item of a file: id, path, name, source, dir (below root), ext, size, mtime and still;
// every other member at its default.
FootItem make_foot_item(const std::string& source, const std::string& root, const std::string& path,
                        std::uint64_t size, std::uint64_t mtime);
// The same from what a scan worked out of the file already: its path as text, its id and its
// folder below the source.
FootItem foot_item_of(const std::string& source, std::string text, std::string id, std::string dir,
                      std::uint64_t size, std::uint64_t mtime);
// An item's dir: the folder of its path text below the root ("" directly in it, or outside it).
std::string foot_item_dir(const std::string& root, std::string_view path_text);

}  // namespace tw::footage
