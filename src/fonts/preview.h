// Local font files for the page's previews: the program's installed files where they are, else
// downloads kept in the fonts cache (<data root>/fonts_cache, "<id>-<local name>"), which a
// background trim keeps under 250 MiB (down to 200 MiB, least recently shown first).
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw::fonts {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kCacheHigh = 262'144'000;  // 250 MiB
inline constexpr std::uint64_t kCacheLow = 209'715'200;   // 200 MiB

// `fonts_preview`: [{"style", "weight", "italic", "path"}, …], or "bad_id", "no_font", "no_dir",
// "net".
std::expected<json::value, std::string> font_preview_files(std::string_view id, bool all, bool regular);

// Deletes the oldest files directly in `dir` while it holds more than kCacheHigh, until at most
// kCacheLow remain.
void trim_fonts_cache(const fs::path& dir);
// `fonts_cache_clear`: the bytes of the files it deleted.
std::uint64_t fonts_cache_clear();

}  // namespace tw::fonts
