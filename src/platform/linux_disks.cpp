/*
 * Lists mounted file systems with the bytes an ordinary user may still fill: each mount point from
 * this process's mount table is handed to statvfs. A seam, when set, replaces the whole answer; it
 * runs under its own lock, so it must not call back into either public function here.
 */
#include "platform/disks.h"

#include <sys/statvfs.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace tw::platform {

namespace {

std::mutex seam_mutex;
DisksSeam disks_seam;

// The mount table escapes blanks, tabs, new lines and backslashes as \ooo.
std::string unescape_mount(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      // A backslash without three octal digits after it stays as it is; "/my\040disk" gives "/my
      // disk".
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::vector<Disk> list_disks() {
  {
    std::lock_guard lk(seam_mutex);
    if (disks_seam) return disks_seam();
  }
  std::vector<Disk> out;
  // /proc/self/mountinfo: id, parent, major:minor, root, mount point, …
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount;
    if (!(fields >> id >> parent >> dev >> root >> mount)) continue;
    mount = unescape_mount(mount);
    struct statvfs st {};
    if (::statvfs(mount.c_str(), &st) != 0) continue;
    // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000.
    out.push_back({mount, static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize});
  }
  return out;
}

void set_disks_seam(DisksSeam seam) {
  std::lock_guard lk(seam_mutex);
  disks_seam = std::move(seam);
}

}  // namespace tw::platform
