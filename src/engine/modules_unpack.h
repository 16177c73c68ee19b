// Unpacking the module archives (ZIP, read with libzip) after their checksum has matched.
//
// Both unpackers refuse entries that could write outside their folder: absolute names, drive or
// device prefixes, ".." steps that climb above the archive's top, and symbolic links. Files get
// the time of their writing; only the owner's execute bit is taken from an archive made on a
// Unix system (so the engine and the runtime can run).
//
// Results are the modules manager's error words: "disk" for what the file system refused, "sha"
// for an archive or entry that cannot be read.
#pragma once

#include "engine/modules.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::engine {

using Outcome = std::expected<void, std::string>;

// An extract row: the archive's files into the folder that holds the row's marker (a wheel's
// purelib/platlib into it, its data into the Python root two levels above a Lib/site-packages
// folder), then the marker with the row's checksum. On failure the marker does not exist.
Outcome unpack_module_zip(const fs::path& data_root, const ModuleFile& row, const fs::path& archive);

// A zip row: the entries under the row's top folder are extracted into dl/x_<top>, then swapped
// in for <data root>/<top> (the previous folder kept in dl/old_<top> until the new one is in
// place, and moved back when it cannot be). The staging folder is removed whatever the outcome.
Outcome install_zip_folder(const fs::path& data_root, const ModuleFile& row, const fs::path& archive);

// The components of an entry name, "/" and "\" both separators, with "." and empty ones dropped
// and ".." applied; none when the name is absolute, has a drive or device prefix, holds a NUL,
// or climbs above its top at any point.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name);

}  // namespace tw::engine
