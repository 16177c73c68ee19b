// The server library's files: downloaded on demand into each section's files folder under their
// server names, and given a second, readable name (a hard link where possible) in the folder
// "named" inside it, so that a file dragged into the editor lands there under a name people can
// read. Also the section switch of the server library and the count of its rows.
//
//   auto path = cloud_lib_download("rain_01.wav", Section::sfx);  // the local file, fetched once
//   if (auto copy = ensure_named_copies(*path, true)) drag(*copy);
#pragma once

#include "core/json_record.h"
#include "library/sections.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tw::library {

namespace fs = std::filesystem;

// The section a kind word names here: exactly "sfx" is the sound section, anything else (or
// nothing) the music section.
Section section_of_kind(const std::optional<std::string>& kind);

// The section's files folder (cloud root + "files"), none when its root is not known.
std::optional<fs::path> cloud_files_dir(Section s);

// The names of everything in a files folder (one listing); empty when it cannot be listed.
std::unordered_set<std::string> files_on_disk(const fs::path& files);

// The section's switch in the configuration (`sfx_cloud_sfx` or `sfx_cloud_lib`) and the number
// of rows of its manifest: lines of at least 8 columns (sound) or 22 (music), counted by their
// tabs alone; 0 without a root or a readable manifest.
struct CloudLibState {
  bool enabled = true;
  std::uint64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(CloudLibState, (), (enabled, count))
CloudLibState cloud_lib_state(Section s);
std::expected<void, std::string> set_cloud_lib_enabled(Section s, bool enabled);

// The address a server file is fetched from: the manifest's first "BASE" line when it names an
// https address, else the vendor's "/cutfold_lib/music/" or "/cutfold_lib/sfx/"; the file name
// follows it directly.
std::string download_base(Section s, const fs::path& root);

// Fetches a server file into the files folder unless something is there already, then makes its
// readable copy. Replies the file's path. Errors: "bad file" (not a server file name), "no dir"
// (no root), "HTTP <status>" (not 2xx), else the HTTP client's or the system's text. One download
// of a file at a time: a second call for the same file waits and then finds it there. A body
// that ends early leaves nothing at the target.
std::expected<std::string, std::string> cloud_lib_download(const std::string& file, Section s);

// The readable copy of a file of a files folder, named after its manifest row: with `english`
// set, a sound's English name (its ninth column) when it has one, else its display name (third
// column); cleaned of characters a file name cannot hold, at most 80 characters, then " 2" … " 49"
// when the name is taken by another file. An existing copy is recognised as the same file (one
// inode) or one of equal contents. None when the file is not in a files folder, has no row, its
// name cleans to nothing, or no copy can be made.
std::optional<fs::path> ensure_named_copies(const fs::path& file, bool english);

// The once-per-installation pass that gives every downloaded file its copy under the display
// name: for each section whose folder "named" holds no marker ".restored_ru" yet, then the
// marker. Runs on a thread of its own; never fails.
void check_named_copies();

// The cleaned copy name of a row's text (empty: no usable name). Exposed for tests.
std::string clean_copy_name(std::string_view text);

}  // namespace tw::library
