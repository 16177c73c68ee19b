/*
 * Joins the files of the subs folder into style records for the page. The list call first fills
 * one StyleContext from styles.json, fonts.tsv and index.tsv, and only then turns catalog.tsv into
 * records row by row, since each row is looked up in that context. Without a readable catalogue
 * the list is empty, while a failure in another file leaves its part of the context at the
 * default. The status call tests for files without parsing them.
 */
#include "subs/styles.h"

#include "core/folders.h"
#include "core/paths.h"
#include "core/text.h"
#include "subs/engine.h"
#include "subs/jobs.h"

#include <algorithm>
#include <vector>

namespace tw::subs {

namespace {

// A text file whole, when it can be read as UTF-8; none otherwise.
std::optional<std::string> utf8_file(const fs::path& p) {
  auto t = json::read_file(p.string());
  if (!t || !paths::is_valid_utf8(*t)) return std::nullopt;
  return std::move(*t);
}

json::string path_text(const fs::path& p) { return json::string(paths::string_from_lossy(p)); }

// Frames of an animated card: the .jpg files of the folder in any letter case, in byte order.
json::array card_frames(const fs::path& folder) {
  std::vector<std::string> paths_found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    auto dot = name.rfind('.');
    // Wants a name before the dot and three bytes after it: "a.JPG" has 5 bytes with its dot at 1,
    // and 5 - 1 = 4 passes; ".jpg" fails on dot == 0.
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) continue;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "jpg") paths_found.push_back(paths::string_from_lossy(it->path()));
  }
  // Directory order is unspecified, so the sort fixes the frame order. By bytes "10.jpg" comes
  // before "2.jpg", so numbered frames need leading zeros.
  std::sort(paths_found.begin(), paths_found.end());
  json::array out;
  for (auto& p : paths_found) out.emplace_back(json::string(p));
  return out;
}

}  // namespace

std::optional<json::object> parse_subs_font_row(std::string_view line, const fs::path& folder) {
  auto f = split_tabs(line);
  if (f.size() < 3 || !paths::sanitize_file_name(f[0])) return std::nullopt;
  std::string style;
  // The style is what the third column adds to the family: "Foo" and "Foo Bold" give "Bold". When
  // the column does not begin with the family the style stays empty and the row still counts.
  if (f[2].substr(0, f[1].size()) == f[1]) style = std::string(text::trim_white_space(f[2].substr(f[1].size())));
  json::object o;
  o["file"] = path_text(folder / "fonts" / std::string(f[0]));
  o["family"] = json::string(f[1]);
  o["style"] = json::string(style);
  return o;
}

std::optional<json::object> subs_style_from_row(const StyleContext& c, std::string_view line) {
  auto f = split_tabs(line);
  if (f.size() < 4 || f[0].empty() || f[0].front() == '#') return std::nullopt;
  // Columns past the fourth may be missing; they read as empty strings.
  auto field = [&](std::size_t i) { return json::string(i < f.size() ? f[i] : std::string_view()); };
  std::string id(f[0]);
  fs::path cards = c.folder / "cards";
  // The first file found wins, and its folder also settles the kind. A card lying directly in
  // cards settles none, so its kind comes from the lookup below.
  const std::pair<fs::path, std::string_view> candidates[] = {
      {cards / "live" / (id + ".webp"), "live"},
      {cards / "fx" / (id + ".webp"), "fx"},
      {cards / (id + ".webp"), ""},
      {cards / (id + ".jpg"), ""},
  };
  std::optional<fs::path> card;
  std::string kind;
  for (const auto& [p, k] : candidates)
    if (regular_file(p)) {
      card = p;
      kind = std::string(k);
      break;
    }
  if (kind.empty()) {
    // index.tsv decides next; an id it lacks is "live" when the group column is empty and "fx"
    // otherwise.
    if (auto it = c.kinds.find(id); it != c.kinds.end()) kind = it->second;
    else kind = f[1].empty() ? "live" : "fx";
  }
  bool live = kind == "live";
  json::object o;
  o["id"] = field(0);
  o["group"] = field(1);
  o["look"] = field(2);
  o["name"] = field(3);
  o["exit"] = field(4);
  o["vfx"] = field(5);
  o["desc"] = field(6);
  o["size"] = field(7);
  o["card"] = card ? path_text(*card) : json::string();
  // Animated frames are the fallback: their folder is read only when no single card file was
  // found.
  o["frames"] = card ? json::array() : card_frames(cards / ("style-" + id));
  o["recipe"] = field(0);
  json::value tp = nullptr;
  if (live && c.styles.is_object())
    if (auto it = c.styles.get_object().find(id); it != c.styles.get_object().end()) tp = it->value();
  o["tp"] = std::move(tp);
  o["fonts"] = live ? json::value(c.fonts) : json::value(nullptr);
  o["kind"] = json::string(kind);
  return o;
}

json::array subs_styles_list() {
  auto root = local_data_root();
  if (!root) return {};
  StyleContext c;
  c.folder = *root / "subs";
  auto catalog = utf8_file(c.folder / "catalog.tsv");
  if (!catalog) return {};
  json::value doc = read_json_value_file(c.folder / "styles.json");
  if (doc.is_object())
    if (auto it = doc.get_object().find("styles"); it != doc.get_object().end()) c.styles = it->value();
  if (auto fonts = utf8_file(c.folder / "fonts.tsv"))
    for (std::string_view line : text_lines(*fonts))
      if (auto font = parse_subs_font_row(line, c.folder)) c.fonts.push_back(std::move(*font));
  if (auto index = utf8_file(c.folder / "index.tsv"))
    for (std::string_view line : text_lines(*index)) {
      auto f = split_tabs(line);
      // A row needs five columns though only two are used; for a repeated id the later row wins.
      if (f.size() >= 5 && (f[1] == "fx" || f[1] == "live")) c.kinds.insert_or_assign(std::string(f[0]), std::string(f[1]));
    }
  json::array out;
  for (std::string_view line : text_lines(*catalog))
    if (auto s = subs_style_from_row(c, line)) out.push_back(std::move(*s));
  return out;
}

json::object subs_status_object() {
  auto root = local_data_root();
  std::string engine = "none";
  // "old" is reported only when no engine resolves but the helper is present.
  if (resolve_subs_engine()) engine = "ok";
  else if (root && present(*root / "helper" / "cfhelper" / "cfhelper")) engine = "old";
  bool styles = root && regular_file(*root / "subs" / "styles.json") && regular_file(*root / "subs" / "catalog.tsv");
  json::object o;
  o["engine"] = json::string(engine);
  o["styles"] = styles;
  o["dir"] = path_text(jobs_dir());
  o["mock"] = false;
  return o;
}

}  // namespace tw::subs
