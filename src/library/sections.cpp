/*
 * Picks a section's folder list in the configuration, adds a folder to it only once and removes it
 * by exact text. The functions that change a list work on the caller's Config and save nothing
 * themselves. Path keys bring host paths and stored texts into one form, and the inside-folder
 * test is then a plain text comparison of two such keys that never looks at the disk.
 */
#include "library/sections.h"

#include "core/folders.h"
#include "core/paths.h"
#include "platform/files.h"

#include <algorithm>

namespace tw::library {

Section section_of(const std::optional<std::string>& arg) {
  return arg && *arg == "music" ? Section::music : Section::sfx;
}

std::string_view section_word(Section s) { return s == Section::music ? "music" : "sfx"; }

const std::vector<std::string>& source_folders(const Config& c, Section s) {
  return s == Section::music ? c.music_paths : c.sfx_paths;
}

std::vector<std::string>& source_folders(Config& c, Section s) {
  return s == Section::music ? c.music_paths : c.sfx_paths;
}

fs::path import_dir(Section s) {
  return fs::path(get_export_path()) / (s == Section::music ? "Добавленная музыка" : "Добавленные звуки");
}

namespace {

bool holds(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

void add_once(std::vector<std::string>& list, const std::string& path) {
  if (!holds(list, path)) list.push_back(path);
}

}  // namespace

std::vector<std::string> add_source(Config& c, const std::string& path, Section s) {
  add_once(source_folders(c, s), path);
  return source_folders(c, s);
}

std::vector<std::string> remove_source(Config& c, const std::string& path, Section s) {
  std::erase(source_folders(c, s), path);
  // Comes after the erase above, so the section just left no longer counts: a split folder removed
  // from music stays in split_paths while the sound list still holds it.
  if (!holds(c.sfx_paths, path) && !holds(c.music_paths, path)) std::erase(c.split_paths, path);
  return source_folders(c, s);
}

void add_split(Config& c, const std::string& path) {
  add_once(c.sfx_paths, path);
  add_once(c.music_paths, path);
  add_once(c.split_paths, path);
}

bool is_existing_folder(const fs::path& p) {
  auto st = platform::stat_path(p, true);
  return st && st->kind == platform::EntryKind::folder;
}

std::string path_key(std::string_view path) { return paths::to_windows_separators(path); }

std::string path_key(const fs::path& path) {
  return paths::to_windows_separators(paths::string_from_lossy(path));
}

bool has_parent_part(std::string_view key) {
  for (std::size_t at = 0; at <= key.size();) {
    std::size_t end = key.find('\\', at);
    if (end == std::string_view::npos) end = key.size();
    // Whole parts are compared, so "a\..\b" is caught while "a\b..c" is not.
    if (key.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

bool path_within_root(std::string_view path, std::string_view root) {
  // The length test comes first, so reading the byte after the root stays within the path. That
  // byte keeps "\home\ab" out of the root "\home\a".
  if (path.size() <= root.size() || !path.starts_with(root) || path[root.size()] != '\\') return false;
  return !has_parent_part(path);
}

}  // namespace tw::library
