// Bringing loose files into a library section: each file is copied into the section's import
// folder (or into a source folder the user dropped onto), each video becomes a 16-bit WAV file
// of its sound, and the import folder joins the section's sources when the new files would not
// be seen otherwise. An undo deletes exactly the files that imports of this run made.
//
//   auto r = import_files(files, Section::sfx, std::nullopt, [](auto done, auto total) { … });
//   std::uint64_t deleted = undo_import(r->new_paths);
//
// One import runs at a time (a second one is refused with "busy", never queued). The list of
// files made by this run's imports has a lock of its own, taken by an import only to append to
// it and by the undo for its whole run.
#pragma once

#include "core/json_record.h"
#include "library/sections.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::library {

struct ImportResult {
  std::string dir;                     // the target folder
  std::uint64_t added = 0;             // entries that made a new file
  std::uint64_t same = 0;              // entries whose file the folder already held
  std::uint64_t failed = 0;
  std::vector<std::string> new_paths;  // the files this import made, in entry order
  std::vector<std::string> paths;      // the library file of every added or same entry
  bool source_added = false;           // the target joined the sources and that was saved
};
BOOST_DESCRIBE_STRUCT(ImportResult, (), (dir, added, same, failed, new_paths, paths, source_added))

// After each entry, whatever its outcome: done counts from 1.
using ImportProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Errors: "busy"; "Эта папка не среди источников" for a `dest` that is no source folder of the
// section nor inside one; the system's text when the target folder cannot be made. A single
// entry that fails is counted in `failed` and the import goes on.
std::expected<ImportResult, std::string> import_files(const std::vector<std::string>& files, Section section,
                                                      const std::optional<std::string>& dest,
                                                      const ImportProgressFn& progress);

// Deletes each given file that an import of this run made and that is still a file; returns
// how many were deleted. A path no import made is left alone.
std::uint64_t undo_import(const std::vector<std::string>& paths);

// Writes the sound of a video (its first audio track) to `out` as 16-bit WAV, through a part
// file that is removed again on any failure. False when it has no sound or it cannot be read
// or written.
bool extract_video_sound(const std::filesystem::path& video, const std::filesystem::path& out);

}  // namespace tw::library
