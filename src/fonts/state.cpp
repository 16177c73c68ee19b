/*
 * Gathers what is known of each font family from two small documents on disk, the system's family
 * names and the catalogue. The state is built in a fixed order: leftover deletions, then installed
 * families, then system ones, because a family already listed as installed is not listed as system
 * too. Name matching works only because both sides go through the same normalisation. The helpers
 * that read and write installed.json do not lock; fonts_lock is not recursive, so a caller already
 * holding it could not call them if they did.
 */
#include "fonts/state.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/text.h"
#include "fonts/catalog.h"
#include "platform/fonts.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>

namespace tw::fonts {

namespace {

// Words that may follow a family's name in the name of one of its faces.
constexpr std::array<std::string_view, 25> kStyleWords = {
    "&",        "vf",       "thin",      "book",      "bold",       "semi",       "demi",     "light",    "black",
    "heavy",    "extra",    "ultra",     "normal",    "medium",     "italic",     "regular",  "oblique",  "hairline",
    "semibold", "demibold", "variable",  "extrabold", "ultrabold",  "extralight", "ultralight"};

// A word of digits alone counts as a style, so "inter 700" also answers to "inter". The test for
// an empty word is needed because find_first_not_of gives npos for it as well.
bool style_word(std::string_view w) {
  if (!w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return std::find(kStyleWords.begin(), kStyleWords.end(), w) != kStyleWords.end();
}

std::optional<store::Document<json::value>> installed_doc() {
  auto dir = fonts_dir();
  if (!dir) return std::nullopt;
  return store::Document<json::value>(*dir / "installed.json");
}

std::optional<store::Document<json::value>> favs_doc() {
  auto dir = fonts_dir();
  if (!dir) return std::nullopt;
  return store::Document<json::value>(*dir / "favs.json");
}

// The names of one family name: the whole, and each shorter form followed only by style words.
void add_names(std::string_view piece, std::unordered_set<std::string>& set) {
  // Each space is a place where the family name might end. For "noto sans semi bold" the cuts are
  // 4, 9, 14 and 19: at 4 the rest begins with "sans", no style word, so "noto" is refused; the
  // others add "noto sans", "noto sans semi" and the whole.
  std::string n = normalize_font_name(piece);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < n.size(); ++i)
    if (n[i] == ' ') cuts.push_back(i);
  // The cut at the end leaves nothing to check, so the whole name is always added.
  cuts.push_back(n.size());
  for (std::size_t p : cuts) {
    std::string_view rest = std::string_view(n).substr(p);
    bool styles = true;
    for (std::size_t at = 0; styles && at < rest.size();) {
      // Skips runs of spaces, which arise when normalising drops a sign between two of them: "a -
      // b" becomes "a  b".
      at = rest.find_first_not_of(' ', at);
      if (at == std::string_view::npos) break;
      std::size_t end = std::min(rest.find(' ', at), rest.size());
      styles = style_word(rest.substr(at, end - at));
      at = end;
    }
    if (styles) set.insert(n.substr(0, p));
  }
}

}  // namespace

std::mutex& fonts_lock() {
  static std::mutex m;
  return m;
}

json::object read_installed_fonts() {
  auto doc = installed_doc();
  if (!doc) return {};
  auto got = doc->load();
  return got && got->is_object() ? std::move(got->get_object()) : json::object();
}

// A failed write is only logged; the caller is not told.
void write_installed_fonts(const json::object& map) {
  auto doc = installed_doc();
  if (!doc) return;
  if (auto r = doc->save(json::value(map)); !r) log::line("fonts: installed.json не записан: " + r.error());
}

// Works on whole code points, so letters outside ASCII are kept too. A dropped sign leaves no
// space behind: "PT-Sans" becomes "ptsans".
std::string normalize_font_name(std::string_view name) {
  std::u32string out;
  for (char32_t c : paths::to_scalars(paths::lower_full(name)))
    if (c == U' ' || c == U'&' || u_isalnum(static_cast<UChar32>(c))) out.push_back(c);
  return paths::from_scalars(out);
}

std::unordered_set<std::string> system_font_name_set() {
  std::unordered_set<std::string> set;
  for (const std::string& family : platform::font_family_names()) {
    std::string_view name = family;
    // Cuts off a bracketed ending; without " (" find gives npos and the name stays whole.
    name = name.substr(0, name.find(" ("));
    for (std::size_t at = 0;;) {
      // A name joined by " & " is taken as several: "Alpha & Beta" adds "alpha" and "beta", not
      // the whole. The step of 3 passes over the separator. An "&" without spaces on both sides
      // does not split.
      std::size_t amp = name.find(" & ", at);
      add_names(text::trim(name.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at)), set);
      if (amp == std::string_view::npos) break;
      at = amp + 3;
    }
  }
  return set;
}

bool directly_in(const fs::path& path, const fs::path& dir) {
  fs::path d = dir.lexically_normal();
  if (!d.has_filename()) d = d.parent_path();  // "/h/fonts/" is "/h/fonts"
  // A comparison of text only: the disk is not read and links are not resolved. "." and ".." are
  // refused because they name folders, although their parent path would match.
  return path.has_parent_path() && path.parent_path().lexically_normal() == d && path.has_filename() &&
         path.filename() != "." && path.filename() != "..";
}

json::value collect_fonts_state() {
  // Held to the end, through the loading of the catalogue as well, which is where the lock order
  // matters.
  std::lock_guard g(fonts_lock());
  json::object map = read_installed_fonts();
  const fs::path user_dir = platform::user_fonts_dir();

  // Deletions a removal could not finish: tried again, and only in the user fonts folder.
  if (auto* pending = map.if_contains("_pending")) {
    json::array kept;
    if (pending->is_array()) {
      for (const auto& p : pending->get_array()) {
        if (!p.is_string()) continue;
        fs::path path(std::string(p.get_string()));
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present and gets removed. Entries already gone or outside the folder are dropped from
        // the list.
        if (!fs::exists(fs::symlink_status(path, ec)) || !directly_in(path, user_dir)) continue;
        // If the file vanished just before this, remove gives false without an error; the entry is
        // kept and the next state drops it.
        if (fs::remove(path, ec) && !ec) continue;
        kept.push_back(p);
      }
    }
    if (kept.empty()) map.erase("_pending");
    else (*pending) = std::move(kept);
    write_installed_fonts(map);
  }

  json::object installed;
  for (const auto& [key, entry] : map) {
    if (key.starts_with("_") || !entry.is_object()) continue;
    const auto* files = entry.get_object().if_contains("files");
    if (!files || !files->is_array() || files->get_array().empty()) continue;
    json::array paths;
    bool any = false;
    for (const auto& f : files->get_array()) {
      std::string_view p = json::text_view_of(f, "path");
      std::error_code ec;
      // One file still on disk is enough for the family to count as installed. Missing ones stay
      // in "paths", so its length agrees with "files".
      if (!p.empty() && fs::is_regular_file(fs::path(std::string(p)), ec)) any = true;
      paths.emplace_back(p);
    }
    // The family is left out of the answer only; its record stays in installed.json, and it may
    // still be listed as system below.
    if (!any) continue;
    const auto* at = entry.get_object().if_contains("at");
    installed[key] = json::object{{"at", at ? *at : json::value(0)},
                                  {"files", files->get_array().size()},
                                  {"paths", std::move(paths)}};
  }

  const auto names = system_font_name_set();
  json::array system;
  auto doc = load_fonts_catalog();
  const auto* fams = doc->is_object() ? doc->get_object().if_contains("families") : nullptr;
  // The conditional yields a temporary array that lives as long as the loop, so the string views
  // taken from it hold inside the body.
  for (const auto& f : fams && fams->is_array() ? fams->get_array() : json::array()) {
    if (!f.is_object()) continue;
    const auto& fo = f.get_object();
    std::string_view id = json::text_view_of(fo, "id");
    if (installed.contains(id)) continue;
    std::string_view name = json::text_view_of(fo, "font_family");
    if (text::trim_white_space(name).empty()) name = json::text_view_of(fo, "name");
    if (names.contains(normalize_font_name(name))) system.emplace_back(id);
  }

  json::value favs = json::array();
  if (auto d = favs_doc())
    if (auto v = d->load(); v && v->is_array()) favs = std::move(*v);

  return json::object{{"installed", std::move(installed)},
                      {"system", std::move(system)},
                      {"favs", std::move(favs)},
                      {"dir", user_dir.string()}};
}

std::expected<json::value, std::string> fonts_fav(std::string_view id, bool on) {
  auto doc = favs_doc();
  if (!doc) return std::unexpected(std::string("no_dir"));
  std::lock_guard g(fonts_lock());
  // The id is taken out before it is put back in front, so a repeat moves it instead of doubling
  // it: ["a","b","c"] with "c" switched on gives ["c","a","b"]. Entries that are not strings are
  // dropped on the way.
  json::array list;
  if (auto v = doc->load(); v && v->is_array())
    for (const auto& e : v->get_array())
      if (e.is_string() && std::string_view(e.get_string()) != id) list.push_back(e);
  // An id the catalogue does not know is not added, yet it can still be taken out.
  if (on && find_font_family(id)) list.insert(list.begin(), json::value(id));
  if (auto r = doc->save(json::value(list)); !r) log::line("fonts: favs.json не записан: " + r.error());
  return json::value(std::move(list));
}

}  // namespace tw::fonts
