// The names of finished downloads and their placement: a title cleaned into a file name, the
// time text of a clip's name, the first free name in the save folder, and the final move out of
// the job's temporary folder, which never replaces a file that is there.
#pragma once

#include "linkdl/failures.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::linkdl {

namespace fs = std::filesystem;

// A file name without extension, never empty: symbols and emoji become blanks, runs of white
// space one blank, at most 90 characters, no dots or blanks at the ends, "_" before a device
// name; "Видео" when nothing usable is left.
std::string sanitize_download_name(std::string_view text);

// Whole seconds as m-ss, or h-mm-ss from an hour: 75 -> "1-15", 3725 -> "1-02-05".
std::string clip_time_text(std::uint64_t seconds);

// No file or folder named base.ext (nor base.ext2 when given) in the folder.
bool is_output_name_free(const fs::path& dir, const std::string& base, const std::string& ext,
                         const std::optional<std::string>& ext2);
// dir/base.ext, else "base 2" … "base 999", else "base <unix seconds>". For "m4a" a same-named
// ".mp3" counts as taken too.
fs::path free_output_path(const fs::path& dir, const std::string& base, const std::string& ext);

// Copies the source to the target (never over a file there); the copy's error, or none.
std::optional<std::error_code> copy_after_failed_rename(const fs::path& from, const fs::path& to);

// Moves a produced file to `final_path` with the produced file's own extension ("mp4" when it
// has none); a name taken meanwhile is picked again; when neither a rename nor a copy reaches
// it, "video <id>" is tried. Where the file now lies, or a "disk" failure.
std::expected<fs::path, LdFailure> place_finished_file(const fs::path& produced, const fs::path& final_path,
                                                       const std::string& id);

// Moves a file to a free name beside `wanted` (its base and extension as given): rename, else
// copy; the name is picked again when it is taken between the look and the move. The path, or
// the last error.
std::expected<fs::path, std::error_code> move_to_free_name(const fs::path& from, const fs::path& dir,
                                                           const std::string& base, const std::string& ext);

}  // namespace tw::linkdl
