/*
 * Works on files through open folder descriptors rather than whole paths, so a folder that is
 * renamed or swapped for a link after opening does not redirect later calls. A Folder comes first
 * and hands out OpenFile for reading and PartFile for writing. New content goes into a part in the
 * target's own folder, and commit flushes, closes and renames it, so the final name changes in one
 * step. A part dropped before its commit is removed, unless kept_ is set. WaitingPart borrows the
 * descriptor of a Folder, which must therefore outlive it.
 */
#include "platform/safe_files.h"

#include "platform/platform.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tw::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int e) { return {e, std::generic_category()}; }

// O_NOFOLLOW guards just the last component of a path; links in earlier components are still
// followed. O_DIRECTORY makes the open fail on everything that is not a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// Resets the caller's variable to -1, so a second call on the same descriptor does nothing and
// cannot close a number that has since been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Makes (or takes) the private folder `name` relative to `at`; `shown` names it in a failure.
std::expected<int, std::string> private_folder_at(int at, const char* name, const fs::path& shown, bool create) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("{}: {}", shown.string(), why));
  };
  // EEXIST is no failure: a folder already there is taken, then has to pass the same owner and
  // rights checks as a new one.
  if (create && ::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  int fd = ::openat(at, name, kFolderFlags);
  if (fd < 0) {
    // Saved first, because the fstatat below may overwrite errno.
    const int e = errno;
    struct stat st {};
    // A link and a plain file can both fail the open with ENOTDIR, so the entry itself is looked
    // at to give the right reason.
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return fail("a link, not a folder of the user's own");
    if (e == ENOTDIR) return fail("not a folder");
    return fail(os_error_text(e));
  }
  struct stat st {};
  // Owner and rights are read from the open descriptor, not the name, so they belong to the very
  // folder that is returned.
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail("another user's folder");
  }
  // Strips the rights of group and others and keeps the owner's: 0755 & 077 is 055, not zero, so
  // the folder is set to 0755 & 07700 = 0700. One that is already 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  return fd;
}

// A name for the part of `name`: dot, the name (cut to leave room, at a character's start),
// dot, random digits, ".part".
std::string part_name_for(std::string_view name) {
  constexpr std::size_t kRoom = 200;
  if (name.size() > kRoom) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If byte 200 is one, the cut moves
    // back to that character's first byte and drops it whole. The longest result is 1 + 200 + 1 +
    // 16 + 5 = 223 bytes, under the usual limit of 255 for a file name.
    std::size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return fmt::format(".{}.{}.part", name, random_name_part());
}

}  // namespace

// ---- Folder ----

Folder::Folder(Folder&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

Folder::~Folder() { close_fd(fd_); }

// follow_link lifts the refusal of a link for the last component of `dir` only. The error is the
// plain errno, and neither owner nor rights are checked, unlike in make_private.
std::expected<Folder, std::error_code> Folder::open(const fs::path& dir, bool follow_link) {
  int fd = ::open(dir.c_str(), follow_link ? kFolderFlags & ~O_NOFOLLOW : kFolderFlags);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(fd, dir);
}

std::expected<Folder, std::string> Folder::make_private(const fs::path& dir, bool create) {
  auto fd = private_folder_at(AT_FDCWD, dir.c_str(), dir, create);
  if (!fd) return std::unexpected(fd.error());
  return Folder(*fd, dir);
}

// The child is reached through fd_; path_ serves only to build the path shown in messages and kept
// by the new Folder.
std::expected<Folder, std::string> Folder::make_private_child(std::string_view name, bool create) const {
  const fs::path shown = path_ / std::string(name);
  if (fd_ < 0) return std::unexpected(fmt::format("{}: {}", shown.string(), os_error_text(EBADF)));
  auto fd = private_folder_at(fd_, std::string(name).c_str(), shown, create);
  if (!fd) return std::unexpected(fd.error());
  return Folder(*fd, shown);
}

std::expected<Folder, std::error_code> Folder::child(std::string_view name) const {
  if (fd_ < 0) return std::unexpected(error_of(EBADF));
  // A string_view need not end in a NUL, so the name is copied before it goes to a system call.
  std::string n(name);
  int fd = ::openat(fd_, n.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(fd, path_ / n);
}

std::expected<PartFile, std::error_code> Folder::create_part(std::string_view name, unsigned mode) const {
  if (fd_ < 0) return std::unexpected(error_of(EBADF));
  // O_EXCL refuses a name that is already taken, and each round draws new random digits. After
  // five taken names (attempts 0 to 4) EEXIST is returned.
  for (int attempt = 0;; ++attempt) {
    std::string part = part_name_for(name);
    int fd = ::openat(fd_, part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 4) continue;
      return std::unexpected(last_error());
    }
    (void)::fchmod(fd, mode);  // the rights asked for, whatever the umask
    // The part gets its own duplicate of the folder descriptor, so it can still be renamed or
    // removed after this Folder is gone.
    int dir = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) {
      // Taken before the cleanup calls, which may change errno.
      const auto ec = last_error();
      ::unlinkat(fd_, part.c_str(), 0);
      ::close(fd);
      return std::unexpected(ec);
    }
    fs::path shown = path_ / part;
    return PartFile(fd, dir, std::move(part), std::move(shown));
  }
}

// Opens a part under a fixed name, to continue it (append) or start it again. An entry that does
// not qualify is removed and replaced by a new file.
std::expected<PartFile, std::error_code> Folder::open_part(std::string_view name, bool append) const {
  if (fd_ < 0) return std::unexpected(error_of(EBADF));
  const std::string n(name);
  int fd = -1;
  struct stat st {};
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A second hard link would mean that writing here also changes the file under its other name,
    // so only a regular file of this user with a single link is reused.
    const bool ours = S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    if (ours) {
      fd = ::openat(fd_, n.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? 0 : O_TRUNC));
      struct stat now {};
      // The name may have changed hands between the look and the open. Device and inode must match
      // what was checked; otherwise the descriptor is dropped and the entry goes the way of an
      // unsuitable one.
      if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) close_fd(fd);
    }
    // ENOENT is fine, since the name is free then. A folder under this name cannot be unlinked
    // this way, so its error is returned.
    if (fd < 0 && ::unlinkat(fd_, n.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
  }
  if (fd < 0) {
    fd = ::openat(fd_, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_error());
  }
  struct stat now {};
  off_t end = 0;
  // Puts the write position at the end and learns the size: a 500 byte part opened with append
  // gives 500 and write goes on from there, while a truncated or new one gives 0.
  if (::fstat(fd, &now) != 0 || (end = ::lseek(fd, 0, SEEK_END)) < 0) {
    const auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  int dir = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (dir < 0) {
    const auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  return PartFile(fd, dir, n, path_ / n, true, static_cast<std::uint64_t>(end));
}

std::expected<OpenFile, std::error_code> Folder::open_file(std::string_view name) const {
  if (fd_ < 0) return std::unexpected(error_of(EBADF));
  std::string n(name);
  // Looked at before it is opened: a FIFO or a device is never opened at all.
  struct stat before {};
  if (::fstatat(fd_, n.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  if (S_ISLNK(before.st_mode)) return std::unexpected(error_of(ELOOP));
  if (!S_ISREG(before.st_mode)) return std::unexpected(error_of(EINVAL));
  // O_NONBLOCK keeps the open from hanging should a FIFO take the name after the look above; the
  // fstat that follows then rejects it.
  int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return std::unexpected(error_of(e));
  }
  return OpenFile(fd);
}

// Removes files and links, not folders. A link is removed itself and its target stays.
std::error_code Folder::remove(std::string_view name) const {
  if (fd_ < 0) return error_of(EBADF);
  std::string n(name);
  if (::unlinkat(fd_, n.c_str(), 0) != 0) return last_error();
  return {};
}

// ---- OpenFile ----

OpenFile::OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() { close_fd(fd_); }

namespace {

// Retries when a signal interrupts the call. It may return fewer than `n` bytes, and 0 means the
// end of the file, so callers that want more have to loop. The descriptor's position does not
// move.
std::expected<std::size_t, std::error_code> pread_some(int fd, void* out, std::size_t n, std::uint64_t offset) {
  for (;;) {
    ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

}  // namespace

std::expected<std::size_t, std::error_code> OpenFile::read_at(void* out, std::size_t n, std::uint64_t offset) const {
  return pread_some(fd_, out, n, offset);
}

std::expected<FileStat, std::error_code> OpenFile::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  FileStat f;
  f.kind = S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // fstat reports no creation time, so the modification time stands in for it.
  f.birth_ns = f.mtime_ns;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  return f;
}

// Only write rights of group and others count: 0644 passes, 0664 does not. Being readable by
// others is accepted, and a failed fstat answers false.
bool OpenFile::owned_and_private() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// ---- PartFile ----

PartFile::PartFile(PartFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      dir_fd_(std::exchange(o.dir_fd_, -1)),
      name_(std::move(o.name_)),
      path_(std::move(o.path_)),
      size_(o.size_),
      kept_(o.kept_) {}

// The part held so far is settled first, closed if kept and removed if not. The source is left
// with both descriptors at -1, so its destructor touches nothing on disk.
PartFile& PartFile::operator=(PartFile&& o) noexcept {
  if (this != &o) {
    if (kept_) (void)close();
    else discard();
    fd_ = std::exchange(o.fd_, -1);
    dir_fd_ = std::exchange(o.dir_fd_, -1);
    name_ = std::move(o.name_);
    path_ = std::move(o.path_);
    size_ = o.size_;
    kept_ = o.kept_;
  }
  return *this;
}

PartFile::~PartFile() {
  if (kept_) (void)close();
  else discard();
}

// Leaves the file on disk under its part name. Clearing name_ ensures that a later discard cannot
// remove it.
std::error_code PartFile::close() {
  std::error_code ec;
  if (fd_ >= 0 && ::close(fd_) != 0) ec = last_error();
  fd_ = -1;
  name_.clear();
  close_fd(dir_fd_);
  return ec;
}

// Can be called repeatedly. It removes the file whatever kept_ says, which is how a failed commit
// also deletes a kept part.
void PartFile::discard() {
  close_fd(fd_);
  if (dir_fd_ >= 0 && !name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  name_.clear();
  close_fd(dir_fd_);
}

std::error_code PartFile::write(std::string_view bytes) {
  if (fd_ < 0) return error_of(EBADF);
  // A write may take only some of the bytes: if 4 of 10 are taken, the next round offers the other
  // 6. A result of 0 becomes EIO, as retrying could loop forever. size_ counts what was written
  // even when a later round fails.
  while (!bytes.empty()) {
    ssize_t w = ::write(fd_, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return error_of(w < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(w));
    size_ += static_cast<std::uint64_t>(w);
  }
  return {};
}

// Changes neither the position used by write nor size_.
std::error_code PartFile::write_at(std::string_view bytes, std::uint64_t offset) {
  if (fd_ < 0) return error_of(EBADF);
  while (!bytes.empty()) {
    ssize_t w = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return error_of(w < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(w));
    offset += static_cast<std::uint64_t>(w);
  }
  return {};
}

std::expected<std::size_t, std::error_code> PartFile::read_at(void* out, std::size_t n, std::uint64_t offset) const {
  if (fd_ < 0) return std::unexpected(error_of(EBADF));
  return pread_some(fd_, out, n, offset);
}

// The fsync has to come before the rename, or a crash could leave the final name on incomplete
// content. Without `replace` an existing target makes the rename fail with EEXIST. After a failure
// in these steps the part is gone and this object is empty.
std::error_code PartFile::commit(std::string_view name, bool replace) {
  if (fd_ < 0 || dir_fd_ < 0) return error_of(EBADF);
  std::error_code ec;
  if (::fsync(fd_) != 0) ec = last_error();
  const int closed = ::close(fd_);
  // Cleared even if close failed, so that discard does not close the number again. The earliest
  // error is the one reported.
  fd_ = -1;
  if (!ec && closed != 0) ec = last_error();
  const std::string target(name);
  if (!ec) {
    const int r = replace ? ::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str())
                          : ::renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), RENAME_NOREPLACE);
    if (r != 0) ec = last_error();
  }
  if (ec) {
    discard();
    return ec;
  }
  // From here on the rename stands, so the folder's fsync is best effort and its failure is not
  // reported.
  name_.clear();  // it has its name now: nothing to remove
  (void)::fsync(dir_fd_);
  close_fd(dir_fd_);
  return {};
}

// Commits and returns the same file open for reading. An error after the commit step does not undo
// the rename: the file then stays under its new name.
std::expected<OpenFile, std::error_code> PartFile::commit_open(std::string_view name, bool replace) {
  if (fd_ < 0 || dir_fd_ < 0) return std::unexpected(error_of(EBADF));
  struct stat mine {};
  if (::fstat(fd_, &mine) != 0) return std::unexpected(last_error());
  // commit closes dir_fd_, so a duplicate is needed to open the file again. The Folder below owns
  // it and closes it on every return.
  const int dir = ::fcntl(dir_fd_, F_DUPFD_CLOEXEC, 0);
  if (dir < 0) return std::unexpected(last_error());
  Folder folder(dir, path_.parent_path());
  if (auto ec = commit(name, replace)) return std::unexpected(ec);
  auto f = folder.open_file(name);
  if (!f) return std::unexpected(f.error());
  struct stat now {};
  if (::fstat(f->fd_, &now) != 0) return std::unexpected(last_error());
  // Another file may have been put under the name since the rename; a different device or inode
  // gives ESTALE instead of a stranger's content.
  if (now.st_dev != mine.st_dev || now.st_ino != mine.st_ino) return std::unexpected(error_of(ESTALE));
  return f;
}

// Flushes and closes the part but leaves the rename for later, so several parts can be made ready
// before the first takes its name. A refusal by the checks leaves the part usable; a failed flush
// or close removes it.
std::expected<WaitingPart, std::error_code> PartFile::set_aside(const Folder& dir) {
  if (fd_ < 0 || dir_fd_ < 0 || dir.fd_ < 0) return std::unexpected(error_of(EBADF));
  struct stat mine {}, given {};
  if (::fstat(dir_fd_, &mine) != 0 || ::fstat(dir.fd_, &given) != 0) return std::unexpected(last_error());
  // The later rename goes through the descriptor of `dir`, where the part's name must mean the
  // same file, so both descriptors must refer to one folder.
  if (mine.st_dev != given.st_dev || mine.st_ino != given.st_ino) return std::unexpected(error_of(EXDEV));
  std::error_code ec;
  if (::fsync(fd_) != 0) ec = last_error();
  const int closed = ::close(fd_);
  fd_ = -1;
  if (!ec && closed != 0) ec = last_error();
  if (ec) {
    discard();
    return std::unexpected(ec);
  }
  // Emptying name_ hands over the duty to remove the file; this object's destructor then finds
  // nothing to delete.
  WaitingPart w(dir.fd_, std::exchange(name_, {}));
  close_fd(dir_fd_);
  return w;
}

// Makes finished renames last through a crash. WaitingPart::commit does not do this itself, so one
// call can serve a whole group of them.
std::error_code Folder::sync() const {
  if (fd_ < 0) return error_of(EBADF);
  return ::fsync(fd_) == 0 ? std::error_code() : last_error();
}

WaitingPart::WaitingPart(WaitingPart&& o) noexcept
    : dir_fd_(std::exchange(o.dir_fd_, -1)), name_(std::exchange(o.name_, {})) {}

WaitingPart& WaitingPart::operator=(WaitingPart&& o) noexcept {
  if (this != &o) {
    remove();
    dir_fd_ = std::exchange(o.dir_fd_, -1);
    name_ = std::exchange(o.name_, {});
  }
  return *this;
}

WaitingPart::~WaitingPart() { remove(); }

// dir_fd_ is borrowed and stays open. The empty name makes a later commit answer EBADF.
void WaitingPart::remove() {
  if (dir_fd_ >= 0 && !name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  name_.clear();
}

// Replaces an existing target. If the rename fails, the part is removed.
std::error_code WaitingPart::commit(std::string_view name) {
  if (dir_fd_ < 0 || name_.empty()) return error_of(EBADF);
  const std::string target(name);
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
    const std::error_code ec = last_error();
    remove();
    return ec;
  }
  name_.clear();
  return {};
}

std::error_code copy_file_into(const Folder& from, std::string_view name, const Folder& to, std::string_view as,
                               unsigned mode) {
  auto in = from.open_file(name);
  if (!in) return in.error();
  auto part = to.create_part(as, mode);
  if (!part) return part.error();
  std::vector<char> buf(1u << 20);
  // Reads until a read gives 0 bytes rather than trusting a size taken beforehand. Every early
  // return drops `part`, whose destructor removes the unfinished copy.
  for (std::uint64_t at = 0;;) {
    auto n = in->read_at(buf.data(), buf.size(), at);
    if (!n) return n.error();
    if (*n == 0) break;
    if (auto ec = part->write(std::string_view(buf.data(), *n))) return ec;
    at += *n;
  }
  return part->commit(as);
}

// ---- the user's temporary folder ----

fs::path user_temp_dir() {
  if (auto run = runtime_dir()) return *run / "tarnwick-corvel";
  return cache_home() / "tarnwick-corvel";
}

// Both levels must pass the private folder checks, and the inner one is reached through the outer
// one's descriptor. The error of create_directories is ignored because make_private then fails and
// says why.
std::expected<Folder, std::string> private_work_folder(std::string_view name, bool create) {
  const fs::path base = user_temp_dir();
  std::error_code ec;
  if (create) fs::create_directories(base.parent_path(), ec);  // the cache folder of a new account
  auto top = Folder::make_private(base, create);
  if (!top) return std::unexpected(top.error());
  return top->make_private_child(name, create);
}

std::string random_name_part() {
  unsigned char b[8] = {};
  if (!random_bytes(b, sizeof b)) {
    // No random source: a name of the time, the process and a count still differs every time.
    static std::atomic<std::uint64_t> n{0};
    const std::uint64_t v = static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                            ++n;
    // Lowest byte first: a value of 0x0102 gives b[0] = 02 and b[1] = 01, so the text starts with
    // "0201". The result is 16 hex digits on either path.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  return fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

}  // namespace tw::platform
