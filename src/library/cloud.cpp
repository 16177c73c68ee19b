/*
 * Locates each section's local root and turns the manifest kept there into rows.
 * parse_cloud_manifest holds one kept result per section and hands the file's text to
 * parse_cloud_manifest_text, which splits it into lines and tab-separated columns. Reading is
 * lenient: an unusable line is dropped and an unreadable number becomes 0, so a damaged row does
 * not cost the others.
 */
#include "library/cloud.h"

#include "core/folders.h"
#include "core/store.h"
#include "core/vendor.h"
#include "library/manifests.h"

#include "core/paths.h"

#include <simdjson.h>

#include <charconv>

namespace tw::library {

std::optional<fs::path> music_cloud_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "cloud_lib";
}

std::optional<fs::path> sfx_cloud_dir() {
  auto dir = local_data_root();
  if (!dir) return std::nullopt;
  return *dir / "cloud" / "sfx";
}

std::optional<fs::path> cloud_dir(Section s) { return s == Section::music ? music_cloud_dir() : sfx_cloud_dir(); }

std::string_view manifest_name(Section s) { return s == Section::music ? "music.txt" : "manifest.txt"; }

// Gives at least one column, even for an empty line, which is why the parser may read c[0]
// unchecked. Neighbouring TABs give empty columns: "a", TAB, TAB, "b" makes three. The views point
// into `line` and are valid only as long as its text.
void split_tabs(std::string_view line, std::vector<std::string_view>& cols) {
  cols.clear();
  for (std::size_t at = 0;;) {
    std::size_t end = line.find('\t', at);
    if (end == std::string_view::npos) {
      cols.push_back(line.substr(at));
      return;
    }
    cols.push_back(line.substr(at, end - at));
    at = end + 1;
  }
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> cols;
  split_tabs(line, cols);
  return cols;
}

// No path separator passes, and the rule on the first character rules out "." and "..", so an
// accepted name joined to a folder stays directly in it.
bool is_server_file_name(std::string_view s) {
  if (s.empty() || s.size() > 79 || s[0] == '.') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

std::string default_base(Section s) { return vendor::library_files_base(vendor::base_url(), section_word(s)); }

namespace {

// A decimal number (sign, fraction, exponent, or inf, infinity, nan); anything else is 0.
double number(std::string_view s) {
  // from_chars takes no leading "+", so one is removed here; a second one makes the value 0.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return 0;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole text must be used up: "12.5" is read, "12s" gives 0, and so does a value out of
  // range.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// Decimal digits with an optional "+", at most 255 (leading zeros count for nothing); else 0.
std::uint8_t energy(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // Capping at 256 stops a long run of digits from overflowing while still marking it as too
    // large: "300" goes 3, 30, 256 and ends as 0.
    v = std::min(v * 10 + static_cast<unsigned>(c - '0'), 256u);
  }
  return v <= 255 ? static_cast<std::uint8_t>(v) : 0;
}

// At most two names, each cut at its ":". Empty pieces do not count towards the two:
// "calm:3,,dark" gives "calm" and "dark".
std::vector<std::string> moods(std::string_view col) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= col.size() && out.size() < 2;) {
    std::size_t end = col.find(',', at);
    if (end == std::string_view::npos) end = col.size();
    std::string_view piece = col.substr(at, end - at);
    piece = piece.substr(0, piece.find(':'));
    if (!piece.empty()) out.emplace_back(piece);
    at = end + 1;
  }
  return out;
}

// For columns that may be absent: a row can pass the minimum count and still end before them,
// which gives an empty text.
std::string col(const std::vector<std::string_view>& c, std::size_t i) {
  return i < c.size() ? std::string(c[i]) : std::string();
}

}  // namespace

Manifest parse_cloud_manifest_text(Section s, std::string_view text) {
  Manifest m;
  m.base = default_base(s);
  // Must stay above the highest column read directly as c[i], which is 16 for music and 4 for
  // sounds.
  const std::size_t min_cols = s == Section::music ? 22 : 8;
  std::vector<std::string_view> c;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a line break is read too.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    split_tabs(line, c);  // one vector for every line
    // Tested before the column count, which a two-column "BASE" line would fail. One without an
    // https address is ignored and keeps the earlier base.
    if (c[0] == "BASE") {
      if (c.size() == 2 && c[1].starts_with("https://")) m.base = std::string(c[1]);
      continue;
    }
    // This also drops the opening "OK" line, which has too few columns.
    if (c.size() < min_cols || !is_server_file_name(c[0])) continue;
    ManifestRow r;
    r.file = std::string(c[0]);
    r.name = col(c, 2);
    r.folder = col(c, 3);
    r.dur = number(c[4]);
    if (s == Section::music) {
      r.moods = moods(c[7]);
      r.genres = col(c, 8);
      r.bpm = number(c[16]);
      r.descr = col(c, 23);
      r.peaks = col(c, 24);
      r.energy = c.size() > 25 ? energy(c[25]) : 0;
    } else {
      const std::string en = col(c, 8);
      const std::string d = col(c, 9);
      r.en = en;
      // The second text is joined on for display and also kept by itself in `en`.
      r.descr = en.empty() ? d : d + " · " + en;
      r.peaks = col(c, 10);
      const std::string src = col(c, 11);
      // Any other source is left out, so `src` is either empty or begins with "freesound:".
      if (src.size() >= 10 && src.starts_with("freesound:")) r.src = src;
    }
    m.rows.push_back(std::move(r));
  }
  return m;
}

std::shared_ptr<const Manifest> parse_cloud_manifest(Section s, const fs::path& root) {
  static store::Kept<Manifest> kept[2];
  const std::string base = default_base(s);
  return kept[s == Section::music ? 0 : 1].get(root / std::string(manifest_name(s)), base, [&](const std::string* text) {
    // Checked over the whole text, so a single invalid byte gives no rows at all. The later
    // splitting is at ASCII characters and cannot cut a UTF-8 character in two.
    if (!text || !simdjson::validate_utf8(text->data(), text->size())) return Manifest{{}, base};
    return parse_cloud_manifest_text(s, *text);
  });
}

}  // namespace tw::library
