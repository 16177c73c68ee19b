#include "platform/watch.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace tw::platform {

namespace {

std::mutex seam_mutex;
WatchSeam watch_seam;

std::optional<std::error_code> watch_fault(const fs::path& dir) {
  WatchSeam seam;
  {
    std::lock_guard lk(seam_mutex);
    seam = watch_seam;
  }
  return seam ? seam(dir) : std::nullopt;
}

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

void set_watch_seam(WatchSeam seam) {
  std::lock_guard lk(seam_mutex);
  watch_seam = std::move(seam);
}

std::expected<FolderWatch, std::error_code> FolderWatch::open() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return FolderWatch(fd);
}

FolderWatch::FolderWatch(FolderWatch&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), buffer_(std::move(o.buffer_)) {}

FolderWatch& FolderWatch::operator=(FolderWatch&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<int, std::error_code> FolderWatch::add_path(const char* path, const fs::path& shown, bool follow) {
  if (auto e = watch_fault(shown)) return std::unexpected(*e);
  int wd = ::inotify_add_watch(fd_, path, kMask | (follow ? 0 : IN_DONT_FOLLOW));
  if (wd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return wd;
}

std::expected<int, std::error_code> FolderWatch::add(const DirListing& folder) {
  if (!folder.handle_) return std::unexpected(std::error_code(EBADF, std::generic_category()));
  // The descriptor's own name in /proc names the folder that was opened, even if its path has
  // since been given to another one.
  const std::string self = "/proc/self/fd/" + std::to_string(::dirfd(static_cast<DIR*>(folder.handle_)));
  auto wd = add_path(self.c_str(), folder.dir(), true);
  if (!wd && wd.error().value() == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
    return add_path(folder.dir().c_str(), folder.dir(), false);  // no /proc: by path
  return wd;
}

std::expected<int, std::error_code> FolderWatch::add(const fs::path& folder) {
  return add_path(folder.c_str(), folder, false);
}

void FolderWatch::remove(int id) {
  if (fd_ >= 0 && id >= 0) ::inotify_rm_watch(fd_, id);
}

bool FolderWatch::read(const std::function<void(const FolderChange&)>& each) {
  if (fd_ < 0) return false;
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  bool whole = true;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more has come
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer_.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        whole = false;
        continue;
      }
      FolderChange c;
      c.id = ev->wd;
      c.name = ev->len ? std::string_view(ev->name, ::strnlen(ev->name, ev->len)) : std::string_view();
      c.folder = (ev->mask & IN_ISDIR) != 0;
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
        c.kind = FolderChange::Kind::gone;
      else if (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
        c.kind = FolderChange::Kind::entries;
      else
        c.kind = FolderChange::Kind::content;
      each(c);
    }
  }
  return whole;
}

}  // namespace tw::platform
