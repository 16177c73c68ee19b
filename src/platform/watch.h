// Changes inside folders, as the system reports them (inotify): a folder is watched for what
// happens to its own entries (not below it), and what happened is read when asked, without a
// thread and without waiting. A change made before a read is in that read: the system records
// it before the call that made it returns.
//
//   auto w = tw::platform::FolderWatch::open();
//   auto l = tw::platform::DirListing::open(dir, ...);
//   auto id = w->add(*l);                    // watch first, then list: nothing falls between
//   while (auto e = l->next()) ...
//   bool whole = w->read([&](const FolderChange& c) { ... });  // false: changes were lost
#pragma once

#include "platform/files.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace tw::platform {

namespace fs = std::filesystem;

struct FolderChange {
  enum class Kind : std::uint8_t {
    entries,   // an entry came, went or was renamed (`name` says which)
    content,   // an entry was written or its attributes changed (size, times, permissions)
    gone,      // the watch ended: the folder was deleted, or the watch was removed
  };
  int id = -1;            // the watch
  Kind kind = Kind::entries;
  std::string_view name;  // the entry's name; empty for the folder itself
  bool folder = false;    // the entry is a folder
};

class FolderWatch {
 public:
  static std::expected<FolderWatch, std::error_code> open();

  FolderWatch(FolderWatch&& o) noexcept;
  FolderWatch& operator=(FolderWatch&& o) noexcept;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // Watches the folder of an open listing (the very folder listed, whatever its path now
  // names). One folder watched twice gives the same id; one remove() ends it for both.
  std::expected<int, std::error_code> add(const DirListing& folder);
  // Watches a folder by path, not through a link.
  std::expected<int, std::error_code> add(const fs::path& folder);
  void remove(int id);

  // Hands every change that has come since the last read to `each`, without waiting. False when
  // the system's queue overflowed, so that some changes were lost.
  bool read(const std::function<void(const FolderChange&)>& each);

 private:
  explicit FolderWatch(int fd) : fd_(fd) {}
  std::expected<int, std::error_code> add_path(const char* path, const fs::path& shown, bool follow);
  int fd_ = -1;
  std::vector<char> buffer_;
};

// Tests that need a folder that cannot be watched (the system's limit reached) set this; it is
// asked for every folder a watch is added for, and an error it returns is the add's result. It
// may also change the folder before the watch is added, as another program might. Pass {} to
// remove it.
using WatchSeam = std::function<std::optional<std::error_code>(const fs::path&)>;
void set_watch_seam(WatchSeam seam);

}  // namespace tw::platform
