/*
 * Creates symbolic and hard links, handing back errno as a generic error code, and tells whether
 * two paths lead to one file.
 */
#include "platform/links.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform {

std::error_code make_symlink(const fs::path& target, const fs::path& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code make_hard_link(const fs::path& existing, const fs::path& at) {
  // No AT_SYMLINK_FOLLOW: a link at `existing` is linked as itself, never its target.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, at.c_str(), 0) != 0)
    return {errno, std::generic_category()};
  return {};
}

// stat follows links, so a symlink equals its target; a path that cannot be read equals nothing,
// not even itself.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tw::platform
