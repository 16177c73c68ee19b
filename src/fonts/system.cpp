/*
 * Makes the two lists of the font pickers from fontconfig's names. Both pass through a std::set,
 * which removes repeats and gives the byte order. Styles are normalised before they enter the set,
 * so a family with both "Book" and "Regular" shows a single "Regular".
 */
#include "fonts/system.h"

#include "core/paths.h"
#include "platform/fonts.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace tw::fonts {

namespace {

// Lower-case style words and the canonical word each stands for.
const std::pair<std::string_view, std::string_view> kStyleWords[] = {
    {"regular", "Regular"},       {"normal", "Regular"},        {"roman", "Regular"},      {"book", "Regular"},
    {"обычный", "Regular"},       {"книжный", "Regular"},       {"italic", "Italic"},      {"oblique", "Italic"},
    {"курсив", "Italic"},         {"наклонный", "Italic"},      {"thin", "Thin"},          {"hairline", "Thin"},
    {"тонкий", "Thin"},           {"extralight", "ExtraLight"}, {"ultralight", "ExtraLight"},
    {"сверхсветлый", "ExtraLight"}, {"light", "Light"},         {"светлый", "Light"},      {"medium", "Medium"},
    {"средний", "Medium"},        {"semibold", "SemiBold"},     {"demibold", "SemiBold"},  {"semi", "SemiBold"},
    {"demi", "SemiBold"},         {"bold", "Bold"},             {"жирный", "Bold"},        {"полужирный", "Bold"},
    {"extrabold", "ExtraBold"},   {"ultrabold", "ExtraBold"},   {"сверхжирный", "ExtraBold"},
    {"black", "Black"},           {"heavy", "Black"},           {"чёрный", "Black"},       {"черный", "Black"},
};

json::value sorted_array(const std::set<std::string>& names) {
  json::array out;
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

}  // namespace

// Each word is replaced on its own and a repeated result is dropped: "Book Regular Condensed"
// gives "Regular Condensed". A word not in the table keeps its own spelling and case.
std::string normalize_style_name(std::string_view style) {
  std::vector<std::string> kept;
  std::u32string word;
  auto flush = [&] {
    if (word.empty()) return;
    std::string w = paths::from_scalars(word);
    word.clear();
    std::string low = paths::lower_full(w);
    // Compared in full lower case, so "BOLD" and "Жирный" both become "Bold".
    for (const auto& [k, canon] : kStyleWords)
      if (low == k) w = std::string(canon);
    if (std::find(kept.begin(), kept.end(), w) == kept.end()) kept.push_back(std::move(w));
  };
  for (char32_t c : paths::to_scalars(style)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) flush();
    else word.push_back(c);
  }
  // The last word has no white space after it to end it.
  flush();
  // Reached for an empty name or one of white space alone.
  if (kept.empty()) return "Regular";
  std::string out;
  for (const auto& w : kept) out += (out.empty() ? "" : " ") + w;
  // Only this exact pair is shortened; in "Regular Condensed" the first word stays.
  return out == "Regular Italic" ? "Italic" : out;
}

json::value system_font_families() {
  std::set<std::string> names;
  // Empty names and those beginning with "@" are left out of the picker.
  for (auto& n : platform::font_family_names())
    if (!n.empty() && !n.starts_with('@')) names.insert(std::move(n));
  return sorted_array(names);
}

json::value font_family_styles(std::string_view family) {
  std::set<std::string> styles;
  for (const auto& s : platform::font_style_names(family)) styles.insert(normalize_style_name(s));
  return sorted_array(styles);
}

}  // namespace tw::fonts
