// Files in folders where someone else may have put links, FIFOs or devices: a folder held by its
// descriptor, the user's private folders made and checked, new files created exclusively under
// names nobody can guess and renamed into place, plain files opened without following a link,
// and names removed relative to their folder. What is checked through one descriptor is what is
// then read, renamed or run.
//
//   auto dir = platform::Folder::open(templates);                   // never through a link
//   auto part = dir->create_part("Glow.drfx");                        // ".Glow.drfx.<random>.part"
//   part->write(bytes);
//   part->commit("Glow.drfx");                                        // renamed over the name
//
//   auto mine = platform::private_work_folder("TarnwickCorvelUpdate");  // 0700, the user's own
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::platform {

namespace fs = std::filesystem;

class OpenFile;
class PartFile;
class WaitingPart;

// A folder opened by its descriptor. Everything done through it stays in that folder, whatever
// is renamed or linked on the path to it afterwards.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& o) noexcept;
  Folder& operator=(Folder&& o) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Opens a folder; a link as its last part is refused (the folders on the way may be links)
  // unless `follow_link` is set (a folder the user may have moved: Templates, the fonts folder).
  static std::expected<Folder, std::error_code> open(const fs::path& dir, bool follow_link = false);
  // The user's private folder at `dir`, whose parent must exist: made 0700 when missing. One that
  // exists must be a real folder (a link is refused, whatever it points at) owned by the user
  // (another's is refused, whatever its rights); one open to others is narrowed to 0700. Fails
  // with a text that names the folder and why. With `create` false a missing folder fails.
  static std::expected<Folder, std::string> make_private(const fs::path& dir, bool create = true);
  // The same for a folder inside this one.
  std::expected<Folder, std::string> make_private_child(std::string_view name, bool create = true) const;
  // A folder inside this one, opened without following a link.
  std::expected<Folder, std::error_code> child(std::string_view name) const;

  // A new file for `name`: ".<name>.<16 random hex digits>.part" in this folder, created
  // exclusively (never over anything, never through a link), readable and writable, with `mode`
  // whatever the umask. It is removed again unless it is committed.
  std::expected<PartFile, std::error_code> create_part(std::string_view name, unsigned mode = 0644) const;
  // The part file `name` of a download that resumes, opened for writing at its end (`append`) or
  // emptied. A plain file of the user's with no other name is taken as it is; anything else
  // there (a link, a FIFO, a device, another user's file) is removed and the part made anew,
  // exclusively. Unlike create_part's, it stays when dropped: discard() removes it.
  std::expected<PartFile, std::error_code> open_part(std::string_view name, bool append) const;
  // A plain file of this folder opened for reading: never through a link (ELOOP), never waiting
  // on a FIFO or opening a device (EINVAL for anything but a regular file).
  std::expected<OpenFile, std::error_code> open_file(std::string_view name) const;
  // Removes a name that is not a folder: a file, or a link itself (never what it points at).
  std::error_code remove(std::string_view name) const;
  // Metadata of one entry, without following a link.
  std::expected<FileStat, std::error_code> stat(std::string_view name) const;
  // A listing of this folder (its entries as DirListing gives them).
  std::expected<DirListing, std::error_code> list(DirListing::Detail detail = DirListing::Detail::full) const;

  // Flushes the folder's entries to the disk (after the last of several renames into it).
  std::error_code sync() const;

  const fs::path& path() const { return path_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  friend class PartFile;
  Folder(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  fs::path path_;
};

// A plain file open for reading.
class OpenFile {
 public:
  OpenFile(OpenFile&& o) noexcept;
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  // Up to `n` bytes from `offset`; 0 at the end.
  std::expected<std::size_t, std::error_code> read_at(void* out, std::size_t n, std::uint64_t offset) const;
  // Size and kind as the descriptor sees them now.
  std::expected<FileStat, std::error_code> stat() const;
  // Whether the file belongs to the user and only the user may write it.
  bool owned_and_private() const;
  // For a child started from this very file (Launch::program_fd); valid while this lives.
  int descriptor() const { return fd_; }

 private:
  friend class Folder;
  friend class PartFile;
  explicit OpenFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A new file being written in a folder: see Folder::create_part.
class PartFile {
 public:
  PartFile(PartFile&& o) noexcept;
  PartFile& operator=(PartFile&& o) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  // Removes the part unless it was committed (or it is one that stays, Folder::open_part).
  ~PartFile();

  // Appends all of `bytes` (ENOSPC, EFBIG… as the system says).
  std::error_code write(std::string_view bytes);
  // Writes all of `bytes` at `offset` (a header whose sizes are known at the end).
  std::error_code write_at(std::string_view bytes, std::uint64_t offset);
  // Reads back what was written, from `offset`.
  std::expected<std::size_t, std::error_code> read_at(void* out, std::size_t n, std::uint64_t offset) const;
  // Bytes in it so far.
  std::uint64_t size() const { return size_; }
  // Closes it, leaving it where it is (a part to be continued later).
  std::error_code close();
  // Flushes it to the disk, closes it and renames it over `name` in its folder (what is there,
  // a link included, is replaced, never followed); with `replace` false an existing name fails
  // with EEXIST. On failure the part is removed.
  std::error_code commit(std::string_view name, bool replace = true);
  // Commits it and opens the very file it became for reading (the same file, not whatever the
  // name may hold by then: checked by device and inode).
  std::expected<OpenFile, std::error_code> commit_open(std::string_view name, bool replace = true);
  // Removes it now.
  void discard();
  // Flushes it to the disk and closes it, to be renamed into place later through `dir`, the
  // folder it was made in (EXDEV for another): from then on it holds no descriptor, so any
  // number of parts may wait at once. On failure the part is removed.
  std::expected<WaitingPart, std::error_code> set_aside(const Folder& dir);

  // The part's own path, for the log or for a reader that must open it by name in a folder of
  // the user's alone.
  const fs::path& path() const { return path_; }
  // For a reader that takes a descriptor (duplicate it; valid while this lives).
  int descriptor() const { return fd_; }

 private:
  friend class Folder;
  PartFile(int fd, int dir_fd, std::string name, fs::path path, bool kept = false, std::uint64_t size = 0)
      : fd_(fd), dir_fd_(dir_fd), name_(std::move(name)), path_(std::move(path)), size_(size), kept_(kept) {}
  int fd_ = -1;
  int dir_fd_ = -1;  // the folder's, held by the part
  std::string name_;
  fs::path path_;
  std::uint64_t size_ = 0;
  bool kept_ = false;  // stays when dropped (a download that resumes)
};

// A part file written whole and closed (PartFile::set_aside), waiting in its folder for its
// name. It holds no descriptor of its own: its folder must stay open while it waits. Removed
// when dropped unless committed.
class WaitingPart {
 public:
  WaitingPart(WaitingPart&& o) noexcept;
  WaitingPart& operator=(WaitingPart&& o) noexcept;
  WaitingPart(const WaitingPart&) = delete;
  WaitingPart& operator=(const WaitingPart&) = delete;
  ~WaitingPart();

  // Renames it over `name` in its folder (what is there, a link included, is replaced, never
  // followed); on failure it is removed. The folder is not synced here: Folder::sync after the
  // last one.
  std::error_code commit(std::string_view name);

 private:
  friend class PartFile;
  WaitingPart(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
  void remove();
  int dir_fd_ = -1;  // the folder's, not owned
  std::string name_;
};

// Copies the plain file `name` of `from` to `as` in `to`: read without following a link, written
// to a part file there and renamed over `as` (replacing it) once whole.
std::error_code copy_file_into(const Folder& from, std::string_view name, const Folder& to, std::string_view as,
                               unsigned mode = 0644);

// The user's per-user temporary folder: "tarnwick-corvel" under $XDG_RUNTIME_DIR when that is
// the user's own folder (runtime_dir), else under the cache folder ($XDG_CACHE_HOME, ~/.cache);
// never a fixed name in the shared temporary folder. Its path, made nowhere.
fs::path user_temp_dir();
// A private folder `name` inside it (both made and checked as Folder::make_private does; with
// `create` false a missing one fails and nothing is made).
std::expected<Folder, std::string> private_work_folder(std::string_view name, bool create = true);

// 16 lower-case hexadecimal digits from the system's random source.
std::string random_name_part();

}  // namespace tw::platform
