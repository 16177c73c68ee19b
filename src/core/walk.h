// The fixed ways the features list folders, the tree move and the trash.
//
// Every walker reads one folder's listing entry by entry in the system's order (never sorted).
// An entry the system fails to deliver is dropped and the listing goes on; a folder that cannot
// be opened yields nothing. Walkers never fail, never log, and do not look at hidden or system
// attributes. A link (symbolic link) is never followed by a walker.
//
//   auto l = tw::walk::open_listing(dir);        // none when it cannot be opened
//   if (l) total = tw::walk::walk_dir_recursive(*l);
//   for (const auto& e : tw::walk::collect_dir_files(dir)) { ... }
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tw::walk {

namespace fs = std::filesystem;
using Kind = platform::EntryKind;

// One entry with the kind, size and time that the listing gave for it.
struct Entry {
  fs::path path;
  std::string name;  // the name's bytes
  Kind kind = Kind::other;
  std::uint64_t size = 0;    // a link's own size, not its target's
  std::int64_t mtime_ns = 0;  // nanoseconds since 1970 (negative before)

  bool is_link() const { return kind == Kind::link; }
  bool is_real_folder() const { return kind == Kind::folder; }
  // Not a folder and not a link (sockets and devices count, as on Windows any non-folder does).
  bool is_plain_file() const { return kind == Kind::file || kind == Kind::other; }
  // Modification time in whole seconds since 1970; 0 for a time before 1970.
  std::uint64_t mtime_secs() const;
};

// An open listing of one folder. Iterable: `for (const Entry& e : listing)`. A default or failed
// listing is empty.
class Listing {
 public:
  Listing() = default;
  explicit Listing(platform::DirListing l) : l_(std::move(l)) {}

  std::optional<Entry> next();
  const fs::path& dir() const;
  // The system listing underneath; null when empty or finished.
  platform::DirListing* platform_listing() { return l_ ? &*l_ : nullptr; }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;
    iterator() = default;
    explicit iterator(Listing* l) : l_(l) { ++*this; }
    const Entry& operator*() const { return *cur_; }
    const Entry* operator->() const { return &*cur_; }
    iterator& operator++() {
      cur_ = l_ ? l_->next() : std::nullopt;
      if (!cur_) l_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& o) const { return l_ == o.l_; }

   private:
    Listing* l_ = nullptr;
    std::optional<Entry> cur_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return {}; }

 private:
  std::optional<platform::DirListing> l_;
};

// Opens a folder's listing; none when it cannot be opened.
std::optional<Listing> open_listing(const fs::path& dir);

// The next readable entry of an open listing, or none at the end.
std::optional<Entry> list_dir_entries(Listing& listing);

// The readable entries of a folder, one by one; nothing when it cannot be opened.
Listing collect_dir_files(const fs::path& dir);

// All readable entries of an open listing, in listing order.
std::vector<Entry> collect_dir_filtered(Listing& listing);

// A plain file as the font walkers give it.
struct FileItem {
  fs::path path;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
};

// The plain files (no folders, no links) of an open listing.
std::vector<FileItem> walk_dir_entries(Listing& listing);
// The plain files of a folder; empty when it cannot be opened.
std::vector<FileItem> walk_font_dir(const fs::path& dir);

// Total size in bytes of everything below the listing's folder: files and links by their own
// listed size; real folders by their contents (their own size is not added); links are never
// followed, so loops cannot occur; a subfolder that cannot be opened adds 0.
std::uint64_t walk_dir_recursive(Listing& listing);

// Every plain file below `dir` whose name `match` takes, depth first in listing order, its path
// given to `found` as a text that lives for the call. Real folders are entered, links never; an
// entry's kind comes from the listing's type and its metadata is read only where the file
// system gives no type; the name is tested before a path is made. A folder that cannot be
// opened is skipped.
//   walk_files_matching(root, paths::is_footage_media_name, [&](std::string_view p) { ... });
void walk_files_matching(const fs::path& dir, bool (*match)(std::string_view name),
                         const std::function<void(std::string_view path)>& found);

// Adds to `names` each entry name that ends in ".webp" (lower case only, more than 4 bytes),
// without that ending; ".webp" itself adds "". Names that are not UTF-8 are skipped.
void list_cache_media_files(Listing& listing, std::unordered_set<std::string>& names);

// True as soon as a plain file with a footage media extension is younger than 5 seconds at
// `now` (seconds since 1970; a time after now counts as age 0); false at the end.
bool collect_inbox_image_files(Listing& listing, std::int64_t now);

// The next path of the listing that is a file (following links: a link to a file counts) whose
// extension is not exactly tmp, part, ytdl or json; none at the end.
std::optional<fs::path> list_download_leftovers(Listing& listing);

// One entry met by walk_tree. `kind` is the entry's own (a link is a link, never followed).
struct TreeEntry {
  const fs::path& folder;  // the folder being listed
  std::string_view name;
  Kind kind;
  unsigned depth;  // depth of `folder`: the root is 0
  fs::path path() const { return folder / name; }
};

// What walk_tree does after one entry: go on, walk this real folder too, or end the walk.
enum class Step { next, enter, stop };

// Folder order of walk_tree. `at_once`: an entered folder is walked right away, before the rest
// of its parent (depth first, contents where the folder was met). `stack`: an entered folder is
// put on a stack, and the last one put there is listed next once its parent is done.
enum class TreeOrder { at_once, stack };

// Walks the tree below `root` (which may be reached through a link), each folder's entries in
// listing order, asking `visit` for every entry. Only real folders are entered (links never);
// a folder that cannot be opened yields nothing. Entries are listed by name and type, so no
// metadata is read unless the file system gives no type.
void walk_tree(const fs::path& root, TreeOrder order,
               const std::function<Step(const TreeEntry&)>& visit);

// What list_tree_files does with one entry: pass over it, keep it (a file), or enter it (a real
// folder).
enum class Take { skip, keep, enter };

// The paths of the entries below `root` that `take` keeps, in walk_tree's `at_once` order, at
// most `limit` of them: the root's text, then the names on the way, "/" between (no "/" is added
// after a root that ends with one). The folders are listed a level of the tree at a time, each
// on the calling thread or one of up to `helpers` tasks of the pool, so `take` must be safe to
// call from several threads at once. Folders below the root are opened without following a
// link; one that cannot be opened yields nothing. Listing ends early once the first `limit`
// kept entries are known.
std::vector<std::string> list_tree_files(const fs::path& root, const std::function<Take(const TreeEntry&)>& take,
                                         std::size_t limit, unsigned helpers);

// Moves the contents of `source` into `destination` (made with its parents): each entry by a
// rename, else (another file system) a folder entry by this same move and a file by a copy
// that keeps times, then deleting the source. An entry whose name already exists in the
// destination stays where it is, and so does the folder that holds it. A link is moved, or
// recreated, as a link: the move never goes through it. Fails (with the display text of the
// failure) only when the destination cannot be made, a source folder cannot be opened, or a
// file cannot be copied; what moved before stays moved.
std::expected<void, std::string> copy_dir_recursive(const fs::path& source,
                                                    const fs::path& destination);

// Sends a file, folder or link to the user's trash (freedesktop.org layout, readable by the
// desktop's trash and trash-cli). A leading "\\?\" is dropped from the path's text. Fails with
// "trash N", N the system's error number (non-zero; 2 for a missing path); the item then stays.
std::expected<void, std::string> move_to_trash(const fs::path& path);

}  // namespace tw::walk
