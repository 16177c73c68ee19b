// Files as the system gives them: one-folder listings that carry each entry's kind, size and
// time, file metadata (birth time included), the attributes Linux lacks, and the few file
// operations the core's tree move needs (a rename that never replaces, a copy that keeps times,
// a link copied as a link).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tw::platform {

namespace fs = std::filesystem;

// What an entry is, seen without following links. A symbolic link plays the part of every
// link kind (symbolic links, junctions).
enum class EntryKind : std::uint8_t { file, folder, link, other };

class FolderWatch;
class Folder;

// Attributes that Windows keeps and Linux lacks. A name that begins with "." is hidden; system
// and offline are never set unless the test seam below sets them.
struct Attributes {
  bool hidden = false;
  bool system = false;
  bool offline = false;
};

// Tests that need system or offline entries set this; it is asked for every path whose
// attributes are read, and its answer replaces the computed one. Pass {} to remove it.
using AttributesSeam = std::function<std::optional<Attributes>(const fs::path&)>;
void set_attributes_seam(AttributesSeam seam);
Attributes file_attributes(const fs::path& p);
// The same for a path given as text, for walks of many files: no path object is made and no
// lock taken unless the test seam is set.
Attributes file_attributes_of(std::string_view path);

// Tests that need a folder that cannot be listed (root lists every folder) set this; it is asked
// for every folder a listing opens, and an error it returns is the open's result. Pass {} to
// remove it.
using ListingSeam = std::function<std::optional<std::error_code>(const fs::path&)>;
void set_listing_seam(ListingSeam seam);

// Metadata of one path. Times are nanoseconds since 1970-01-01 UTC (negative before it).
struct FileStat {
  EntryKind kind = EntryKind::other;  // following links or not, as asked
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t birth_ns = 0;  // statx birth time when the file system keeps one, else mtime_ns
  bool birth_known = false;
  std::uint64_t dev = 0, ino = 0;  // which file it is: equal for two paths of one file
};
std::expected<FileStat, std::error_code> stat_path(const fs::path& p, bool follow_links);
// The same for a path given as text (no path object made).
std::expected<FileStat, std::error_code> stat_path(const char* path, bool follow_links);

// One entry of a listing. Size and time are the entry's own (a link's, not its target's).
struct ListedEntry {
  std::string name;  // the name's bytes as the file system holds them
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool has_meta = false;  // false when listed with names_only
};

// The entries of one folder in the order the system lists them; "." and ".." never appear.
// An entry whose metadata cannot be read is dropped, and the listing goes on.
class DirListing {
 public:
  enum class Detail { full, names_only };

  static std::expected<DirListing, std::error_code> open(const fs::path& dir,
                                                         Detail detail = Detail::full);
  // A folder that must not itself be a link (the folders on its way may be).
  static std::expected<DirListing, std::error_code> open_no_link(const fs::path& dir, Detail detail);
  // A subfolder of this listing, opened relative to it without following a link.
  std::expected<DirListing, std::error_code> open_child(std::string_view name,
                                                        Detail detail) const;

  DirListing(DirListing&& o) noexcept;
  DirListing& operator=(DirListing&& o) noexcept;
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;
  ~DirListing();

  // The next entry, or none at the end. With names_only the kind comes from the listing's
  // type hint (a metadata read only when the file system gives none) and size/time stay 0.
  std::optional<ListedEntry> next();
  // Reads size and time of an entry listed with names_only; false when it cannot be read.
  bool fill_meta(ListedEntry& e) const;
  // Metadata of one entry of this listing (birth time included), without following a link.
  std::expected<FileStat, std::error_code> stat_entry(std::string_view name) const;
  // Metadata of the folder listed itself.
  std::expected<FileStat, std::error_code> stat_self() const;

  const fs::path& dir() const { return dir_; }

 private:
  friend class FolderWatch;  // watches the folder through the listing's own descriptor
  friend class Folder;       // lists a folder held by its descriptor
  DirListing(void* handle, fs::path dir, Detail detail) : handle_(handle), dir_(std::move(dir)), detail_(detail) {}
  void* handle_ = nullptr;  // DIR*
  fs::path dir_;
  Detail detail_ = Detail::full;
};

// A reader of folders through their descriptors, for walks of many folders: the entries come
// in large batches into a buffer that one reader reuses from folder to folder, an entry's
// metadata is read relative to its folder, and a subfolder is opened relative to it. The
// listing seam applies as to DirListing.
//
//   platform::FolderReader r;
//   if (r.open(path, true)) while (auto e = r.next()) { if (e->kind == EntryKind::file) r.stat(e->name); }
class FolderReader {
 public:
  struct Entry {
    std::string_view name;  // valid until the next call; "." and ".." never come
    EntryKind kind;         // from the listing's type (a metadata read when it gives none)
  };

  FolderReader() = default;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

  // Opens a folder by path; a link as its last part is followed only when asked. False, with
  // error() set, when it cannot be opened. Closes the folder open before.
  bool open(const std::string& path, bool follow_last);
  void close();
  std::error_code error() const { return error_; }

  // The next entry, or none at the end (or when reading fails).
  std::optional<Entry> next();
  // Metadata of an entry of the open folder, without following a link (name: NUL-terminated
  // as next() gives it, or any string).
  std::expected<FileStat, std::error_code> stat(std::string_view name) const;
  // Metadata of the open folder itself.
  std::expected<FileStat, std::error_code> stat_self() const;

 private:
  int fd_ = -1;
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;
  bool done_ = false;
  std::error_code error_;
};

// rename(2) that fails with EEXIST instead of replacing an existing target.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to);

// Copies a regular file to a new path (never over an existing one), with its permission bits
// and its access and modification times.
std::error_code copy_file_keep_times(const fs::path& from, const fs::path& to);

// Writes `bytes` as a new file (never over an existing path: EEXIST then), flushed to the disk;
// a file that could not be written whole is removed again.
std::error_code write_new_file(const fs::path& to, std::string_view bytes, unsigned mode = 0644);

// Makes a symbolic link at `to` with the same target text as the link `from`.
std::error_code copy_link(const fs::path& from, const fs::path& to);

}  // namespace tw::platform
