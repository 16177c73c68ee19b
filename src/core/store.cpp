/*
 * Replaces files by writing a temporary one beside the target, flushing it, renaming it over the
 * target and flushing the folder, so a reader finds either the old bytes or the new. Reading is
 * capped in size and reports the file's identity (device, inode, size, time), which serves as its
 * version. When a file cannot be used, on_fault applies the caller's policy, and a file that could
 * not be moved aside is remembered in its DocState; check_writable then refuses writes until that
 * version changes. Locks and states are kept per path for the life of the process.
 */
#include "core/store.h"

#include "core/log.h"
#include "core/try.h"
#include "core/walk.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::store {

namespace {

std::mutex& faults_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Faults>& faults() {
  static std::optional<Faults> f;
  return f;
}
// The errno to pretend for this file, or 0 for none. Paths are compared as written, without
// key_of, so the fault must name the file just as the caller does.
int fault(const fs::path& file, int Faults::*which) {
  std::lock_guard g(faults_mutex());
  auto& f = faults();
  return f && f->file == file ? (*f).*which : 0;
}

// Makes "a/../b.json" and "b.json" one key. It works on the text alone and resolves no links, so
// two link names of one file have separate locks and states; relative paths depend on the current
// directory.
std::string key_of(const fs::path& file) { return fs::absolute(file).lexically_normal().string(); }

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

detail::Identity identity(const struct stat& st) {
  return detail::Identity{st.st_dev, st.st_ino, st.st_size, mtime_ns(st)};
}

// A rename is an entry in the folder, and flushing the file does not flush that entry; without
// this step a power loss could bring the old file back. A bare file name has no parent path and
// means the current folder.
void sync_folder(const fs::path& file) {
  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot flush a folder; the rename has happened either way.
  (void)::fsync(fd);
  ::close(fd);
}

bool all_digits(std::string_view s) {
  // Eighteen digits always fit a signed 64-bit number, so the pid loop in temporary_writer cannot
  // overflow. write_temp keeps its number below 10^18 to stay within the same limit.
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's pid of a temporary name `<name>.<pid>.<n>.tmp`; none for any other name.
std::optional<std::int64_t> temporary_writer(std::string_view name) {
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || !all_digits(name.substr(dot + 1))) return std::nullopt;
  name = name.substr(0, dot);
  dot = name.rfind('.');
  // A dot in first place would mean that no file name stands before the pid.
  if (dot == std::string_view::npos || dot == 0 || !all_digits(name.substr(dot + 1))) return std::nullopt;
  std::int64_t pid = 0;
  for (char c : name.substr(dot + 1)) pid = pid * 10 + (c - '0');
  return pid;
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path& dir, unsigned depth) {
  const std::int64_t self = ::getpid();
  std::size_t removed = 0;
  walk::walk_tree(dir, walk::TreeOrder::stack, [&](const walk::TreeEntry& e) {
    if (e.kind == walk::Kind::folder) return e.depth < depth ? walk::Step::enter : walk::Step::next;
    if (e.kind != walk::Kind::file) return walk::Step::next;
    auto pid = temporary_writer(e.name);
    // A live process may still be about to rename its file, and that includes this one. If a dead
    // writer's pid has been taken by another process, the file stays until a later call finds that
    // pid free.
    if (!pid || *pid == self || platform::process_alive(*pid)) return walk::Step::next;
    std::error_code ec;
    if (fs::remove(e.path(), ec)) ++removed;
    return walk::Step::next;
  });
  return removed;
}

void set_faults(std::optional<Faults> f) {
  std::lock_guard g(faults_mutex());
  faults() = std::move(f);
}

// Entries are never erased and each mutex sits in its own allocation, so the reference stays valid
// as the map grows. Being recursive, the lock can be taken again by the thread that holds it.
std::recursive_mutex& lock_for(const fs::path& file) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  std::lock_guard g(m);
  auto& slot = locks[key_of(file)];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

namespace detail {

namespace {

// A temporary file of one writer, its bytes written, not yet flushed or renamed.
struct Temp {
  fs::path tmp;
  int fd = -1;
};

// Closes and removes the temporary file. Calling it twice does no harm: the descriptor is already
// -1 and a failed removal is ignored.
void drop(Temp& t) {
  std::error_code ec;
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  fs::remove(t.tmp, ec);
}

// The temporary file goes into the target's own folder, because rename works only within one file
// system. On failure the errno is returned and nothing is left behind by this call except folders
// it created.
std::expected<Temp, int> write_temp(const fs::path& file, std::string_view bytes, unsigned mode) {
  std::error_code ec;
  // A failure here is not reported by itself; the open below then fails and gives the errno.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  // A name of this writer alone that nobody can guess ahead: two writers, in this process or
  // another, never share one, and a name planted in the folder cannot stand in its way.
  static std::atomic<std::uint64_t> serial{0};
  std::uint64_t n = 0;
  // Without random bytes a counter takes over: it is unique within the process, and the pid in the
  // name separates processes.
  if (!platform::random_bytes(&n, sizeof n)) n = ++serial;
  Temp t;
  t.tmp = file;
  t.tmp += fmt::format(".{}.{}.tmp", ::getpid(), n % 1'000'000'000'000'000'000ull);
  t.fd = ::open(t.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (t.fd < 0) return std::unexpected(errno);
  // The rights asked for, whatever the umask.
  (void)::fchmod(t.fd, mode);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // write may take only part of the bytes, so the loop goes on with the rest. A result of 0 sets
    // no errno and could repeat for ever, hence EIO.
    ssize_t w = ::write(t.fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int e = w < 0 ? errno : EIO;
      drop(t);
      return std::unexpected(e);
    }
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  return t;
}

// Flushes and closes the temporary file, then renames it over `file` (the folder is not flushed).
std::expected<Identity, int> put_in_place(Temp& t, const fs::path& file) {
  struct stat st{};
  // The flush must come before the rename; otherwise a crash could leave the new name on a file
  // whose bytes never reached the disk. The identity is taken here because a rename keeps inode,
  // size and modification time, so a later stat of the target matches it.
  if (::fsync(t.fd) != 0 || ::fstat(t.fd, &st) != 0) {
    const int e = errno;
    drop(t);
    return std::unexpected(e);
  }
  const int closed = ::close(t.fd);
  // Cleared even when close failed, so that drop does not close a descriptor number another thread
  // may have received since.
  t.fd = -1;
  int e = closed != 0 ? errno : fault(file, &Faults::rename_errno);
  // The target is untouched until this call succeeds; every failure before it leaves the old file
  // as it was.
  if (e == 0 && ::rename(t.tmp.c_str(), file.c_str()) != 0) e = errno;
  if (e != 0) {
    drop(t);
    return std::unexpected(e);
  }
  return identity(st);
}

}  // namespace

std::expected<Identity, std::string> write_whole(const fs::path& file, std::string_view bytes,
                                                 unsigned mode) {
  auto t = write_temp(file, bytes, mode);
  if (!t) return std::unexpected(platform::os_error_text(t.error()));
  auto id = put_in_place(*t, file);
  if (!id) return std::unexpected(platform::os_error_text(id.error()));
  sync_folder(file);
  return *id;
}

FileRead read_stored(const fs::path& file, std::size_t max_bytes) {
  FileRead out;
  auto unreadable = [&](std::string why) {
    out.kind = FileRead::Kind::unreadable;
    out.error = std::move(why);
    return std::move(out);
  };
  // Without blocking: a FIFO in the file's place must not hold the caller.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // No such file, or a plain file where a folder of the path should be: neither is an error, and
    // the result goes back as it was constructed.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    return unreadable(platform::os_error_text(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return unreadable(platform::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return unreadable(platform::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
  if (int e = fault(file, &Faults::read_errno)) return unreadable(platform::os_error_text(e));
  auto too_large = [&] { return unreadable(fmt::format("larger than {} bytes", max_bytes)); };
  // Turned away on the reported size, before any memory is set aside for it.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  // One byte more than the size shows a file that grew; the padding lets the reader scan past
  // the end without a copy.
  std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
  std::string& b = out.bytes;
  b.resize(want + json::kPadding);
  std::size_t n = 0;
  for (;;) {
    // The buffer is full before the end was seen, so the file grew after fstat. With 10 bytes
    // reported, want is 11; an eleventh byte doubles it to 22. The cap of max_bytes + 1 leaves
    // room for just the one byte that proves the file too large.
    if (n == want) {
      if (n > max_bytes) return too_large();
      want = std::min(want * 2, max_bytes + 1);
      b.resize(want + json::kPadding);
    }
    ssize_t r = ::read(fd, b.data() + n, want - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return unreadable(platform::os_error_text(errno));
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  if (n > max_bytes) return too_large();
  b.resize(n);  // keeps the capacity, and with it the padding
  // Asked again after the last read, so the identity includes growth that happened while reading.
  if (::fstat(fd, &st) != 0) return unreadable(platform::os_error_text(errno));
  out.kind = FileRead::Kind::read;
  out.id = identity(st);
  return out;
}

std::optional<Identity> identity_of(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return identity(st);
}

// Like lock_for, keeps its entries for ever, so references stay valid. The new state points at the
// same mutex lock_for returns for this file. lock_for takes its own map lock inside this one and
// never the other way round, so the two cannot deadlock.
DocState& state_for(const fs::path& file) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<DocState>> states;
  std::string key = key_of(file);
  std::lock_guard g(m);
  auto& slot = states[key];
  if (!slot) {
    slot = std::make_unique<DocState>();
    slot->lock = &lock_for(file);
  }
  return *slot;
}

// Success means the caller may go on, not that the file was readable: under ignore the file stays
// where it is, and under remove a failed removal is not reported. An error means the file must not
// be overwritten. Locking is left to the caller, although st.refused changes here.
std::expected<void, std::string> on_fault(DocState& st, const fs::path& file, OnFault how,
                                          std::string_view why, const Identity& id,
                                          std::string_view prefix) {
  switch (how) {
    case OnFault::ignore: return {};
    case OnFault::fail: return std::unexpected(std::string(why));
    case OnFault::remove: {
      std::error_code ec;
      fs::remove(file, ec);
      return {};
    }
    case OnFault::keep_aside: break;
  }
  std::string refusal = fmt::format("{} не прочитался ({}) и не отложен в сторону: запись запрещена",
                                    file.filename().string(), why);
  // Tried and logged once for this version of the file; a changed file is tried again.
  if (st.refused && *st.refused == id) return std::unexpected(std::move(refusal));
  if (keep_aside(file, prefix, why)) {
    st.refused.reset();
    return {};
  }
  // Remembers the version that could be neither read nor moved; check_writable compares against it
  // before a write.
  st.refused = id;
  return std::unexpected(std::move(refusal));
}

// Guards bytes that were neither read nor set aside. Once the file is gone or its identity
// differs, because someone repaired or replaced it, the refusal is lifted and writing is allowed
// again.
std::expected<void, std::string> check_writable(DocState& st, const fs::path& file) {
  if (!st.refused) return {};
  auto now = identity_of(file);
  if (now && *now == *st.refused)
    return std::unexpected(fmt::format("{} не прочитался и не отложен в сторону: запись запрещена",
                                       file.filename().string()));
  st.refused.reset();
  return {};
}

}  // namespace detail

std::expected<void, std::string> write_atomic(const fs::path& file, std::string_view bytes,
                                              unsigned mode) {
  TW_TRY(detail::write_whole(file, bytes, mode));
  return {};
}

// Not all or nothing: files are placed in the order given and the first failure ends the run. If
// the third of three cannot be written, the first two are still put in place, placed is 2 and
// error is set. Each file by itself is replaced whole.
Placed write_atomic_all(std::span<const std::pair<fs::path, std::string_view>> files, unsigned mode) {
  Placed out;
  std::vector<detail::Temp> temps;
  temps.reserve(files.size());
  for (const auto& [file, bytes] : files) {
    auto t = detail::write_temp(file, bytes, mode);
    if (!t) {
      out.error = platform::os_error_text(t.error());
      break;
    }
    // The file's write-back starts now, beside the others', so the flushes below mostly wait
    // for one journal commit rather than one each.
    (void)::sync_file_range(t->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    temps.push_back(std::move(*t));
  }
  std::vector<fs::path> folders;  // each folder once, named by its first file
  for (std::size_t i = 0; i < temps.size(); ++i) {
    if (auto id = detail::put_in_place(temps[i], files[i].first); !id) {
      out.error = platform::os_error_text(id.error());
      break;
    }
    ++out.placed;
    const fs::path& file = files[i].first;
    if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return f.parent_path() == file.parent_path(); }))
      folders.push_back(file);
  }
  // Removes the temporaries that were not renamed. The one that failed has been dropped already,
  // and dropping it again changes nothing.
  for (std::size_t i = out.placed; i < temps.size(); ++i) detail::drop(temps[i]);
  // After the renames, so one flush covers all the files placed in a folder, also when a later
  // file failed.
  for (const auto& f : folders) sync_folder(f);
  return out;
}

// A missing file is a success holding no text, which keeps it apart from an empty file (an empty
// string) and from an unreadable one (an error).
std::expected<std::optional<std::string>, std::string> read(const fs::path& file,
                                                            std::size_t max_bytes) {
  auto r = detail::read_stored(file, max_bytes);
  switch (r.kind) {
    case detail::FileRead::Kind::missing: return std::optional<std::string>{};
    case detail::FileRead::Kind::unreadable: return std::unexpected(std::move(r.error));
    case detail::FileRead::Kind::read: break;
  }
  return std::optional<std::string>(std::move(r.bytes));
}

// Returns true only if the file was moved, so the caller may then write a new one under the old
// name. Tries .bad, then .bad.1 up to .bad.999, and logs either outcome.
bool keep_aside(const fs::path& file, std::string_view prefix, std::string_view why) {
  std::string name = file.filename().string();
  auto moved = [&](const fs::path& bad) {
    log::line(fmt::format("{}{} не прочитался ({}), сохранён как {}", prefix, name, why,
                          bad.filename().string()));
    return true;
  };
  int err = 0;
  for (int n = 0; n < 1000; ++n) {
    fs::path bad = file;
    bad += n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n);
    int e = fault(file, &Faults::rename_errno);
    // Never over an older copy: each unusable file keeps its own name.
    if (e == 0 && ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0)
      return moved(bad);
    if (e == 0) e = errno;
    // The name is taken, so the next number is tried. Any other error would repeat for every name
    // and ends the loop.
    if (e == EEXIST) continue;
    if (e == EINVAL) {
      // A file system without the no-replace rename: look first.
      std::error_code ec;
      if (fs::exists(bad, ec)) continue;
      if (::rename(file.c_str(), bad.c_str()) == 0) return moved(bad);
      e = errno;
    }
    err = e;
    break;
  }
  // err is still 0 only when all thousand names were taken, which is reported as EEXIST.
  log::line(fmt::format("{}{} не прочитался ({}), не удалось отложить: {}", prefix, name, why,
                        platform::os_error_text(err ? err : EEXIST)));
  return false;
}

}  // namespace tw::store
