// The user's trash, as freedesktop.org lays it out: an item moved into files/ with its
// .trashinfo (original path, deletion time) in info/, so the desktop's trash can list and
// restore it. Items of the home file system go to $XDG_DATA_HOME/Trash; items of another file
// system go to $topdir/.Trash-$uid on that file system.
#pragma once

#include <filesystem>

namespace tw::platform {

// Moves the file, folder or link at `p` (a link itself, not its target) into the trash.
// 0 on success, else the errno value of the failure (ENOENT for a missing path); the item
// stays where it was when this fails.
int trash_put(const std::filesystem::path& p);

// The trash folder that holds items of the home file system: $XDG_DATA_HOME/Trash.
std::filesystem::path home_trash_dir();

}  // namespace tw::platform
