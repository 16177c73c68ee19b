// The one helper behind every JSON file the program keeps: whole-file writes through a
// temporary file and a rename, one lock per file for a whole read-change-write, and a file that
// cannot be read kept aside before anything writes over it.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::store {

namespace fs = std::filesystem;

// The lock of one file (by its path text); the same path always gives the same mutex.
std::recursive_mutex& lock_for(const fs::path& file);

// Writes `<file>.tmp` in the same folder, flushes it, renames it over `file`. Creates the folder.
// On failure the target is unchanged and the temporary file removed. `mode` applies to a new file.
std::expected<void, std::string> write_atomic(const fs::path& file, std::string_view bytes,
                                              unsigned mode = 0644);

// The file's bytes; none when it does not exist; an error text when it exists but cannot be read.
std::expected<std::optional<std::string>, std::string> read(const fs::path& file);

// Renames an unusable file to `<file>.bad` (replacing an older one) and logs `why` once, with
// `prefix` ("footage: "…) in front. Returns whether the file was moved.
bool keep_aside(const fs::path& file, std::string_view prefix, std::string_view why);

}  // namespace tw::store
