// The system's font families and the styles of one family, for the page's font pickers, from
// fontconfig; style names are brought to a fixed set of English words ("Book" is "Regular").
#pragma once

#include "core/json.h"

#include <string>
#include <string_view>

namespace tw::fonts {

// Every family name, without repeats, in byte order.
json::value system_font_families();
// The normalised styles of one family, without repeats, in byte order; [] for an unknown family.
json::value font_family_styles(std::string_view family);

// "Полужирный Курсив" → "Bold Italic", "Book Oblique" → "Italic", "" → "Regular".
std::string normalize_style_name(std::string_view style);

}  // namespace tw::fonts
