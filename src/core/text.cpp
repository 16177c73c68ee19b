#include "core/text.h"

#include "core/paths.h"

#include <unicode/utf8.h>

namespace tw::text {

namespace {

// Length in bytes of the white space at the start of s.
std::size_t white_prefix(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !paths::is_white_space(static_cast<char32_t>(c))) return static_cast<std::size_t>(at);
  }
  return s.size();
}

std::size_t white_suffix(std::string_view s) {
  int32_t i = static_cast<int32_t>(s.size());
  while (i > 0) {
    int32_t at = i;
    UChar32 c;
    U8_PREV(s.data(), 0, i, c);
    if (c < 0 || !paths::is_white_space(static_cast<char32_t>(c))) return s.size() - static_cast<std::size_t>(at);
  }
  return s.size();
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_white_space_start(std::string_view s) { return s.substr(white_prefix(s)); }

std::string_view trim_white_space(std::string_view s) {
  s = trim_white_space_start(s);
  return s.substr(0, s.size() - white_suffix(s));
}

bool is_blank(std::string_view s) { return white_prefix(s) == s.size(); }

std::string one_line(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * bytes.size(), '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace tw::text
