// Links in the file system: the symbolic links that stand where a folder was moved away (the
// part that Windows gives to directory junctions), hard links for second names of one file, and
// whether two paths are one file.
#pragma once

#include <filesystem>
#include <system_error>

namespace tw::platform {

namespace fs = std::filesystem;

// symlink(2): a link at `at` whose target text is `target`. Never replaces anything at `at`.
std::error_code make_symlink(const fs::path& target, const fs::path& at);

// link(2): a second name `at` of the regular file `existing`. Never replaces anything at `at`,
// and never links through a symbolic link at `existing`.
std::error_code make_hard_link(const fs::path& existing, const fs::path& at);

// True when both paths (links followed) are the same file: one device, one inode.
bool same_file(const fs::path& a, const fs::path& b);

}  // namespace tw::platform
