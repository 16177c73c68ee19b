// The font catalogue: the families the fonts tab offers, as one JSON document read where its keys
// are needed (keys no native code reads reach the page as they are). The program carries a copy
// (the page's data file data/fonts_catalog.json); a newer one from the vendor's server, fetched
// at most every 12 hours, is kept as <data root>/fonts/catalog.json and used while it is newer.
// Also the fonts feature's folders, its HTTP client and the family id rule.
#pragma once

#include "core/http.h"
#include "core/json.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tw::fonts {

namespace fs = std::filesystem;

// <data root>/fonts (catalog.json, catalog.checked, installed.json, favs.json); none without a
// data root. Not created here.
std::optional<fs::path> fonts_dir();
// <data root>/fonts_cache: archives and preview files.
std::optional<fs::path> fonts_cache_dir();

// Letters, digits, "-" and "_", 1 to 100 of them: the only ids that name files and entries.
bool valid_family_id(std::string_view id);

// The carried catalogue, parsed once ({"v": 0, "families": []} when it does not parse).
const json::value& builtin_catalog();
// The catalogue in use, shared; loaded on first use and again after an accepted refresh.
std::shared_ptr<const json::value> load_fonts_catalog();
// A copy of the family whose "id" is exactly `id`.
std::optional<json::object> find_font_family(std::string_view id);
// Whether catalogue a's "v" is newer than b's (numbers by value, texts byte by byte).
bool fonts_catalog_newer(const json::value& a, const json::value& b);

// The shared client of font files and the catalogue: "TarnwickCorvel-Fonts", 15 s to connect,
// 120 s a request, redirects to https only.
const http::Client& fonts_http_client();

// `fonts_catalog`: the document with "from": "site" or "builtin" added.
json::value fonts_catalog_reply();
// `fonts_catalog_refresh`: true when a newer catalogue was fetched, saved and is now in use.
bool fonts_catalog_refresh();

// Test seam: forget the loaded catalogue.
void reset_catalog_cache();

}  // namespace tw::fonts
