// The subtitle style catalogue in <data root>/subs, as the page gets it, and the status of the
// engine and the catalogue. Files are read afresh on every call and never written.
#pragma once

#include "core/json.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::subs {

namespace fs = std::filesystem;

// What every style of one reply shares.
struct StyleContext {
  fs::path folder;                         // <data root>/subs
  std::map<std::string, std::string, std::less<>> kinds;  // index.tsv: id -> "fx" / "live"
  json::value styles = nullptr;            // styles.json's "styles" member, or null
  json::array fonts;                       // every font entry of fonts.tsv
};

// One line of fonts.tsv: {file, family, style}, or none.
std::optional<json::object> parse_subs_font_row(std::string_view line, const fs::path& folder);
// One line of catalog.tsv: the style record, or none for a line that does not count.
std::optional<json::object> subs_style_from_row(const StyleContext& c, std::string_view line);

// Every style of the catalogue in file order; empty without a data root or catalog.tsv.
json::array subs_styles_list();
// {"engine": "ok"|"old"|"none", "styles", "dir", "mock": false}.
json::object subs_status_object();

}  // namespace tw::subs
