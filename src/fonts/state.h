// What the fonts tab marks on every family: installed by the program (installed.json), already
// in the system (fontconfig's family names), a favourite (favs.json). installed.json is an object
// keyed by family id ({"name", "at", "files": [{"path", "reg"}]}); its reserved key "_pending"
// lists font files a removal could not delete, which the next state tries again.
//
// Lock order: fonts_lock first, then the catalogue's own lock (inside load_fonts_catalog); never
// the other way round.
#pragma once

#include "core/json.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tw::fonts {

namespace fs = std::filesystem;

// Guards installed.json, favs.json and the program's files in the user fonts folder.
std::mutex& fonts_lock();

// installed.json as an object (empty when missing or unusable); the caller holds fonts_lock.
json::object read_installed_fonts();
void write_installed_fonts(const json::object& map);

// Lower-cased, only letters, digits, spaces and "&" kept.
std::string normalize_font_name(std::string_view name);
// The names a system family answers to: each family name fontconfig gives, normalised, and its
// shorter forms where only style words follow ("roboto condensed bold" adds "roboto condensed").
std::unordered_set<std::string> system_font_name_set();

// Whether `path` lies directly in `dir` (not in a folder below it), compared by components.
bool directly_in(const fs::path& path, const fs::path& dir);

// `fonts_state`: {"installed", "system", "favs", "dir"}.
json::value collect_fonts_state();
// `fonts_fav`: the new favourites, most recent first; "no_dir" without a data root.
std::expected<json::value, std::string> fonts_fav(std::string_view id, bool on);

}  // namespace tw::fonts
