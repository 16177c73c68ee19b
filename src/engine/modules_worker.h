// The install worker: brings one module's missing rows onto disk, on the modules thread.
//
// Each row is reused from the previous data folder when an identical file lies there, or
// downloaded into a part file (resumed with a Range request by a later attempt or run), its
// size and SHA-256 checked on the way, and only then placed: plain files moved in, the engine's
// archive extracted and swapped in as a whole folder, the generation archives unpacked. Rows of
// the non-generation modules are recorded in modules.txt.
#pragma once

#include "engine/modules.h"
#include "engine/modules_unpack.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::engine {

// Installs `rows` (the module's missing rows, in manifest order). Fails with an error word: net,
// none, disk, space, sha, size, or "halt" when a pause or cancel of this module stopped it.
// `feed_word` ("net" or "none") is the refresh pass's failed feed check: only local reuse is
// tried then.
Outcome run_modules_install(const fs::path& data_root, std::string_view id, const std::vector<ModuleFile>& rows,
                            InstalledModules& installed, const std::optional<std::string>& feed_word);

// Moves `source` onto the row path's local place, replacing a file there; fails with "disk".
Outcome place_module_file(const fs::path& data_root, std::string_view path, const fs::path& source);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(const unsigned char (&digest)[32]);

// The free bytes of the disk whose mount point is the longest leading path of `folder` (the
// later one of equal length); none when no mount point leads to it.
std::optional<std::uint64_t> free_space_for(const fs::path& folder);

}  // namespace tw::engine
