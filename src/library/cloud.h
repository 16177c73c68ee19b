// The server library as the library list reads it: each section's local root, and the rows of
// the manifest kept there (a tab-separated text the vendor's server publishes; "OK" first, an
// optional "BASE" line with the download address, one row per file).
#pragma once

#include "library/sections.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// The music root: the application data folder's "cloud_lib"; the sound root: the local data
// root's "cloud/sfx". None when the folder under it is not known.
std::optional<fs::path> music_cloud_dir();
std::optional<fs::path> sfx_cloud_dir();
std::optional<fs::path> cloud_dir(Section s);
// The manifest's file name in the root: "music.txt" or "manifest.txt".
std::string_view manifest_name(Section s);

// One accepted row of a manifest.
struct ManifestRow {
  std::string file, name, folder, peaks, genres;
  std::vector<std::string> moods;
  std::string descr, src, en;
  double dur = 0, bpm = 0;
  std::uint8_t energy = 0;
};

struct Manifest {
  std::vector<ManifestRow> rows;  // in file order
  std::string base;               // the download address that file names follow
};

// The download address of a manifest without a usable "BASE" line: the vendor's server with
// "/cutfold_lib/music/" or "/cutfold_lib/sfx/".
std::string default_base(Section s);

// A file name that a manifest row may carry: 1 to 79 bytes of ASCII letters, digits, ".", "_"
// and "-", not beginning with ".".
bool is_server_file_name(std::string_view s);
// The columns of one manifest line, split at every TAB: no quoting, nothing trimmed.
std::vector<std::string_view> split_tabs(std::string_view line);
void split_tabs(std::string_view line, std::vector<std::string_view>& cols);

// Reads the manifest text of a section: rows of at least 22 (music) or 8 (sound) columns whose
// first column is a plain file name, and the last "BASE" line with an https address.
Manifest parse_cloud_manifest_text(Section s, std::string_view text);
// The manifest file in the root; no rows and the default address when it is missing or not UTF-8.
// Kept in memory while the file is unchanged: a refresh or a new copy is read again at once.
std::shared_ptr<const Manifest> parse_cloud_manifest(Section s, const fs::path& root);

}  // namespace tw::library
