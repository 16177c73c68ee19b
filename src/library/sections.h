// The two sections of the sound library, their source folders in the configuration, their
// import folders, and the path keys and inside-folder test that the library's stored files use.
//
//   Section s = section_of(args.opt_str("section"));   // exactly "music" is music, else sfx
//   update_config([&](Config& c) { added = add_source(c, path, s); });
//   if (path_within_root(path_key(file), path_key(folder))) ...
#pragma once

#include "core/config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

enum class Section { sfx, music };

// Only the exact text "music" selects the music section; anything else, or nothing, the sound one.
Section section_of(const std::optional<std::string>& arg);
std::string_view section_word(Section s);  // "sfx" or "music"

// The section's source folders: `music_paths` or `sfx_paths`.
const std::vector<std::string>& source_folders(const Config& c, Section s);
std::vector<std::string>& source_folders(Config& c, Section s);

// The export folder joined with "Добавленные звуки" or "Добавленная музыка"; neither made nor checked.
fs::path import_dir(Section s);

// Folder lists hold texts exactly as the page sent them and compare them byte for byte.
// Each change returns the section's list after it.
std::vector<std::string> add_source(Config& c, const std::string& path, Section s);
// Removes every equal entry; a folder that neither section lists any more leaves split_paths.
std::vector<std::string> remove_source(Config& c, const std::string& path, Section s);
// A split folder stands in both sections' lists and in split_paths.
void add_split(Config& c, const std::string& path);

// True for an existing folder (a link to one counts).
bool is_existing_folder(const fs::path& p);

// The comparison key of a path: "/" as "\", trailing "\" dropped, in its own letter case where
// the file system keeps it (paths::to_windows_separators): here "Boom.wav" and "boom.wav" are
// two files. Host paths go through it as Windows texts do, so stored keys and files on disk meet.
std::string path_key(std::string_view path);
std::string path_key(const fs::path& path);
inline std::string path_key(const std::string& path) { return path_key(std::string_view(path)); }
inline std::string path_key(const char* path) { return path_key(std::string_view(path)); }

// True when `path` lies strictly inside `root`, both path keys: longer, beginning with the
// root's bytes, a "\" right after them, and no component "..".
bool path_within_root(std::string_view path, std::string_view root);
// True when one of the key's "\"-separated parts is "..".
bool has_parent_part(std::string_view key);

}  // namespace tw::library
