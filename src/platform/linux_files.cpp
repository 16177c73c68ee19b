/*
 * Asks the kernel about files, lists folders, and copies, writes or renames files with direct
 * system calls, handing failures back as error codes. FileStat answers come from one statx helper.
 * Listings take two forms, one over a readdir handle and one that parses getdents64 batches in its
 * own buffer; both look up entries relative to the open descriptor, so a folder renamed meanwhile
 * is still the one being read. Two seams under one mutex can replace the attributes or make
 * opening a listing fail.
 */
#include "platform/files.h"
#include "platform/safe_files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace tw::platform {

namespace {

// Must run right after the failed call: a close in between may overwrite errno, so the error paths
// below save the code before they clean up.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::mutex seam_mutex;
AttributesSeam attributes_seam;
ListingSeam listing_seam;

// No value means the open goes ahead. The seam runs with the mutex held, so it must not open a
// listing or set a seam itself; the mutex is not recursive.
std::optional<std::error_code> listing_fault(const fs::path& dir) {
  std::lock_guard lk(seam_mutex);
  return listing_seam ? listing_seam(dir) : std::nullopt;
}

EntryKind kind_of_mode(mode_t m) {
  if (S_ISREG(m)) return EntryKind::file;
  if (S_ISDIR(m)) return EntryKind::folder;
  if (S_ISLNK(m)) return EntryKind::link;
  return EntryKind::other;
}

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t ns_of(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

DIR* as_dir(void* h) { return static_cast<DIR*>(h); }

}  // namespace

namespace {
// Lets file_attributes_of skip the lock and the building of a path while no seam is set. It is
// only a hint: file_attributes looks at the seam again under the lock.
std::atomic<bool> attributes_seam_set{false};
}  // namespace

void set_attributes_seam(AttributesSeam seam) {
  std::lock_guard lk(seam_mutex);
  attributes_seam_set = static_cast<bool>(seam);
  attributes_seam = std::move(seam);
}

Attributes file_attributes_of(std::string_view path) {
  if (attributes_seam_set) return file_attributes(fs::path(path));
  const auto slash = path.rfind('/');
  // "/home/u/.cache" gives ".cache", which is hidden; a path ending in a slash gives an empty
  // name, which is not.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  Attributes a;
  a.hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
  return a;
}

void set_listing_seam(ListingSeam seam) {
  std::lock_guard lk(seam_mutex);
  listing_seam = std::move(seam);
}

Attributes file_attributes(const fs::path& p) {
  {
    std::lock_guard lk(seam_mutex);
    // The seam may decline a path by giving no value; the name then decides as usual.
    if (attributes_seam)
      if (auto a = attributes_seam(p)) return *a;
  }
  Attributes a;
  auto name = p.filename().native();
  a.hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
  return a;
}

namespace {

// A relative `path` is resolved from `dir_fd`. With AT_EMPTY_PATH in `more_flags` and an empty
// path, the descriptor itself is described.
std::expected<FileStat, std::error_code> statx_at(int dir_fd, const char* path, bool follow_links, int more_flags = 0) {
  struct statx sx {};
  int flags = AT_STATX_SYNC_AS_STAT | (follow_links ? 0 : AT_SYMLINK_NOFOLLOW) | more_flags;
  if (::statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::unexpected(last_error());
  FileStat st;
  st.kind = kind_of_mode(sx.stx_mode);
  st.size = sx.stx_size;
  st.mtime_ns = ns_of(sx.stx_mtime);
  // The mask tells which fields were really filled. Where no birth time is given, the modification
  // time stands in and birth_known stays false.
  st.birth_known = (sx.stx_mask & STATX_BTIME) != 0;
  st.birth_ns = st.birth_known ? ns_of(sx.stx_btime) : st.mtime_ns;
  // The major number goes into the upper 32 bits, so device 8:1 becomes 0x800000001 and different
  // pairs cannot collide.
  st.dev = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  st.ino = sx.stx_ino;
  return st;
}

}  // namespace

std::expected<FileStat, std::error_code> stat_path(const fs::path& p, bool follow_links) {
  return statx_at(AT_FDCWD, p.c_str(), follow_links);
}

std::expected<FileStat, std::error_code> stat_path(const char* path, bool follow_links) {
  return statx_at(AT_FDCWD, path, follow_links);
}

std::expected<FileStat, std::error_code> DirListing::stat_entry(std::string_view name) const {
  if (!handle_) return std::unexpected(std::error_code(EBADF, std::generic_category()));
  std::string n(name);
  return statx_at(::dirfd(as_dir(handle_)), n.c_str(), false);
}

std::expected<FileStat, std::error_code> DirListing::stat_self() const {
  if (!handle_) return std::unexpected(std::error_code(EBADF, std::generic_category()));
  // Asks the descriptor, not the path, so the answer is about the folder that was opened even if
  // another now has its name.
  return statx_at(::dirfd(as_dir(handle_)), "", true, AT_EMPTY_PATH);
}

namespace {

// The listing handle of an open folder; the descriptor is closed when none can be made.
std::expected<DIR*, std::error_code> listing_of(int fd) {
  // Takes the result of open or openat directly: for a negative one errno must still be theirs, so
  // nothing may be called in between. On success the DIR owns the descriptor, and closedir closes
  // both.
  if (fd < 0) return std::unexpected(last_error());
  DIR* d = ::fdopendir(fd);
  if (!d) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  return d;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::expected<DirListing, std::error_code> DirListing::open(const fs::path& dir, Detail detail) {
  if (auto e = listing_fault(dir)) return std::unexpected(*e);
  auto d = listing_of(::open(dir.c_str(), kFolderFlags));
  if (!d) return std::unexpected(d.error());
  return DirListing(*d, dir, detail);
}

std::expected<DirListing, std::error_code> DirListing::open_no_link(const fs::path& dir, Detail detail) {
  if (auto e = listing_fault(dir)) return std::unexpected(*e);
  // O_NOFOLLOW refuses a link only as the last part of the path; links among the parent folders
  // are still followed.
  auto d = listing_of(::open(dir.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!d) return std::unexpected(d.error());
  return DirListing(*d, dir, detail);
}

std::expected<DirListing, std::error_code> DirListing::open_child(std::string_view name, Detail detail) const {
  std::string n(name);
  if (auto e = listing_fault(dir_ / n)) return std::unexpected(*e);
  // Opened relative to the held folder, so a renamed parent does not lead elsewhere. The joined
  // path serves the seam and the new listing's record of where it is.
  auto d = listing_of(::openat(::dirfd(as_dir(handle_)), n.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!d) return std::unexpected(d.error());
  return DirListing(*d, dir_ / n, detail);
}

// The source is left with a null handle: its next() ends at once, its stat calls give EBADF and
// its destructor closes nothing.
DirListing::DirListing(DirListing&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), dir_(std::move(o.dir_)), detail_(o.detail_) {}

DirListing& DirListing::operator=(DirListing&& o) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &o) {
    if (handle_) ::closedir(as_dir(handle_));
    handle_ = std::exchange(o.handle_, nullptr);
    dir_ = std::move(o.dir_);
    detail_ = o.detail_;
  }
  return *this;
}

DirListing::~DirListing() {
  if (handle_) ::closedir(as_dir(handle_));
}

// Describes a link itself, not its target. On failure the entry is left unchanged and the caller
// drops it.
bool DirListing::fill_meta(ListedEntry& e) const {
  struct stat st {};
  if (::fstatat(::dirfd(as_dir(handle_)), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  e.kind = kind_of_mode(st.st_mode);
  e.size = static_cast<std::uint64_t>(st.st_size);
  e.mtime_ns = ns_of(st.st_mtim);
  e.has_meta = true;
  return true;
}

std::optional<ListedEntry> DirListing::next() {
  if (!handle_) return std::nullopt;
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(as_dir(handle_));
    // The end, or a failure of the listing itself: either way nothing more can be read.
    if (!de) return std::nullopt;
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    ListedEntry e;
    e.name = n;
    if (detail_ == Detail::full) {
      if (!fill_meta(e)) continue;  // vanished or unreadable: dropped
      return e;
    }
    // The type from the folder record saves a stat per entry; size and time are then not filled
    // in. Some file systems give DT_UNKNOWN, and only those entries are asked about one by one.
    switch (de->d_type) {
      case DT_REG: e.kind = EntryKind::file; break;
      case DT_DIR: e.kind = EntryKind::folder; break;
      case DT_LNK: e.kind = EntryKind::link; break;
      case DT_UNKNOWN:
        if (!fill_meta(e)) continue;
        break;
      default: e.kind = EntryKind::other; break;
    }
    return e;
  }
}

// ---- a folder held by its descriptor ----

std::expected<FileStat, std::error_code> Folder::stat(std::string_view name) const {
  if (fd_ < 0) return std::unexpected(std::error_code(EBADF, std::generic_category()));
  std::string n(name);
  return statx_at(fd_, n.c_str(), false);
}

std::expected<DirListing, std::error_code> Folder::list(DirListing::Detail detail) const {
  if (fd_ < 0) return std::unexpected(std::error_code(EBADF, std::generic_category()));
  if (auto e = listing_fault(path_)) return std::unexpected(*e);
  // A listing reads from its own descriptor's position: a fresh one of the same folder.
  auto d = listing_of(::openat(fd_, ".", kFolderFlags));
  if (!d) return std::unexpected(d.error());
  return DirListing(*d, path_, detail);
}

// ---- FolderReader ----

namespace {

constexpr std::size_t kBatchBytes = 256 * 1024;  // entries of one getdents64 call

}  // namespace

FolderReader::~FolderReader() { close(); }

// Resets the position as well, so the reader can open another folder. The buffer is kept for
// reuse, and error_ stays readable until the next open.
void FolderReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  at_ = end_ = 0;
  done_ = false;
}

bool FolderReader::open(const std::string& path, bool follow_last) {
  close();
  error_ = {};
  if (auto e = listing_fault(path)) {
    error_ = *e;
    return false;
  }
  fd_ = ::open(path.c_str(), kFolderFlags | (follow_last ? 0 : O_NOFOLLOW));
  if (fd_ < 0) {
    error_ = last_error();
    return false;
  }
  if (buf_.empty()) buf_.resize(kBatchBytes);
  return true;
}

// The name in the returned entry points into the buffer: a later call may refill it, so copy a
// name that must last longer. The end and a failure both give no value; error_ tells them apart.
std::optional<FolderReader::Entry> FolderReader::next() {
  for (;;) {
    if (at_ >= end_) {
      if (fd_ < 0 || done_) return std::nullopt;
      ssize_t n = ::getdents64(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) error_ = last_error();
        done_ = true;
        return std::nullopt;
      }
      at_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const auto* d = reinterpret_cast<const struct dirent64*>(buf_.data() + at_);
    // Records differ in length, so the step comes from the record itself, and is taken before any
    // `continue` below, which would otherwise meet the same record again.
    at_ += d->d_reclen;
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    Entry e{std::string_view(n), EntryKind::other};
    switch (d->d_type) {
      case DT_REG: e.kind = EntryKind::file; break;
      case DT_DIR: e.kind = EntryKind::folder; break;
      case DT_LNK: e.kind = EntryKind::link; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd_, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished: dropped
        e.kind = kind_of_mode(st.st_mode);
        break;
      }
      default: break;
    }
    return e;
  }
}

std::expected<FileStat, std::error_code> FolderReader::stat(std::string_view name) const {
  if (fd_ < 0) return std::unexpected(std::error_code(EBADF, std::generic_category()));
  // A name from next() ends in the buffer with its NUL; any other is copied first.
  const char* end = name.data() + name.size();
  // The byte after the view must be a NUL inside the buffer. A view of just "not" out of "notes"
  // is followed by "e" and so is copied.
  const bool in_buffer = !buf_.empty() && name.data() >= buf_.data() && end < buf_.data() + buf_.size() && *end == 0;
  if (in_buffer) return statx_at(fd_, name.data(), false);
  std::string copy(name);
  return statx_at(fd_, copy.c_str(), false);
}

std::expected<FileStat, std::error_code> FolderReader::stat_self() const {
  if (fd_ < 0) return std::unexpected(std::error_code(EBADF, std::generic_category()));
  return statx_at(fd_, "", true, AT_EMPTY_PATH);
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  // ENOSYS means the kernel lacks the call, EINVAL that the file system lacks the flag. Other
  // errors are final, among them EEXIST for a taken name.
  if (e != EINVAL && e != ENOSYS) return {e, std::generic_category()};
  // File systems without the flag: test, then rename (a narrow window remains).
  struct stat st {};
  // lstat, so that a dangling link at `to` also counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return {EEXIST, std::generic_category()};
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return last_error();
}

std::error_code copy_file_keep_times(const fs::path& from, const fs::path& to) {
  // O_NONBLOCK keeps the open from waiting for a writer when `from` is a FIFO; the check for a
  // regular file then turns it away with EINVAL.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return last_error();
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    auto ec = last_error();
    ::close(in);
    return ec;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return {EINVAL, std::generic_category()};
  }
  // O_EXCL fails if `to` exists, and that return comes before the unlink at the end, so a file
  // that was already there is not removed.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    auto ec = last_error();
    ::close(in);
    return ec;
  }
  std::error_code ec;
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    // The kernel cannot copy between these two files. Null offsets made the earlier calls move
    // both file positions, so read and write go on where they stopped: after 1 GiB of 3, at the
    // second.
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // Plain read/write for the rest.
      char buf[1 << 16];
      for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
          if (errno == EINTR) continue;
          ec = last_error();
          break;
        }
        if (r == 0) break;
        // write may take fewer bytes than offered; the rest of the block is offered again from
        // `done`.
        for (ssize_t done = 0; done < r;) {
          ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
          if (w < 0) {
            if (errno == EINTR) continue;
            ec = last_error();
            break;
          }
          done += w;
        }
        // The break above left only the write loop; this one ends the reading too.
        if (ec) break;
      }
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    if (n == 0) break;
    left -= n;
  }
  if (!ec) {
    ::fchmod(out, st.st_mode & 07777);
    // Set after the last write, which would change the modification time again. The values were
    // taken before the first read, so the access time is the earlier one.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) ec = last_error();
  }
  // close can report a write error that was held back; it counts unless an earlier error is
  // already kept.
  if (::close(out) != 0 && !ec) ec = last_error();
  ::close(in);
  if (ec) ::unlink(to.c_str());
  return ec;
}

// Fails if anything stands at `to`, a link included. The process's umask still takes bits away
// from `mode`.
std::error_code write_new_file(const fs::path& to, std::string_view bytes, unsigned mode) {
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  std::error_code ec;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  // Waits until the bytes have been handed to the storage device, so a full disk or a write error
  // can show up here and not after success was reported.
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) ::unlink(to.c_str());
  return ec;
}

// Copies the link's text as it stands: a relative target such as "../a" is then resolved from the
// folder of `to`. An existing `to` is not replaced.
std::error_code copy_link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto target = fs::read_symlink(from, ec);
  if (ec) return ec;
  if (::symlink(target.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

}  // namespace tw::platform
