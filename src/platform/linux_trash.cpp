#include "platform/trash.h"

#include "platform/files.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform {

namespace {

// files/ and info/ below `trash`, made private to the user when they are new.
int make_trash_dirs(const fs::path& trash) {
  std::error_code ec;
  fs::create_directories(trash.parent_path(), ec);
  for (const fs::path& d : {trash, trash / "files", trash / "info"}) {
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

// Percent-encoding of a path for the Path key; "/" and the unreserved characters stay.
std::string escape_path(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// The mount point that holds `p`: the highest ancestor on the same device.
fs::path mount_top(const fs::path& p, dev_t dev) {
  fs::path top = p;
  while (top.has_parent_path() && top.parent_path() != top) {
    struct stat st {};
    if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != dev) break;
    top = top.parent_path();
  }
  return top;
}

int write_all(int fd, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace

fs::path home_trash_dir() { return data_home() / "Trash"; }

int trash_put(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec).lexically_normal();
  if (ec) return ec.value();
  while (abs.native().size() > 1 && abs.native().back() == '/') abs = abs.native().substr(0, abs.native().size() - 1);
  if (abs == "/" || !abs.has_filename()) return EINVAL;

  struct stat item {};
  if (::lstat(abs.c_str(), &item) != 0) return errno;

  fs::path trash = home_trash_dir();
  if (int e = make_trash_dirs(trash)) return e;
  struct stat home {};
  if (::stat(trash.c_str(), &home) != 0) return errno;

  std::string path_key = abs.native();
  if (home.st_dev != item.st_dev) {
    // Another file system: its own trash at its top, with the path relative to that top.
    struct stat parent {};
    if (::stat(abs.parent_path().c_str(), &parent) != 0) return errno;
    fs::path top = mount_top(abs.parent_path(), parent.st_dev);
    trash = top / fmt::format(".Trash-{}", ::getuid());
    if (int e = make_trash_dirs(trash)) return e;
    path_key = abs.lexically_relative(top).native();
  }

  const std::string name = abs.filename().native();
  const std::string info = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                       escape_path(path_key), deletion_date());
  for (unsigned n = 1;; ++n) {
    std::string base = n == 1 ? name : fmt::format("{}.{}", name, n);
    fs::path info_file = trash / "info" / (base + ".trashinfo");
    int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int e = write_all(fd, info);
    if (::close(fd) != 0 && !e) e = errno;
    if (e) {
      ::unlink(info_file.c_str());
      return e;
    }
    std::error_code rc = rename_no_replace(abs, trash / "files" / base);
    if (!rc) return 0;
    ::unlink(info_file.c_str());
    if (rc.value() == EEXIST || rc.value() == ENOTEMPTY) continue;  // a stray item of that name
    return rc.value();
  }
}

}  // namespace tw::platform
