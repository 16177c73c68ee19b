// The system's disks as the space checks see them: each mounted file system's mount point and
// the bytes free to this program there (statvfs), read anew on every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace tw::platform {

struct Disk {
  std::filesystem::path mount;  // absolute
  std::uint64_t free = 0;       // bytes available to an unprivileged writer
};

// The mounted file systems in the order of the mount table; a mount whose free space cannot be
// read is left out.
std::vector<Disk> list_disks();

// Tests that need a small or full disk set this; while set, list_disks() returns its answer.
// Pass {} to remove it.
using DisksSeam = std::function<std::vector<Disk>()>;
void set_disks_seam(DisksSeam seam);

}  // namespace tw::platform
