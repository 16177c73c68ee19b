#include "effects/text.h"

#include "core/paths.h"
#include "platform/platform.h"

#include <unicode/utf8.h>


namespace tw::effects {

std::string lower(std::string_view s) { return paths::lower_full(s); }

namespace {

bool is_white(UChar32 c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length in bytes of the white space at the start of s.
std::size_t white_prefix(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !is_white(c)) return static_cast<std::size_t>(at);
  }
  return s.size();
}

std::size_t white_suffix(std::string_view s) {
  int32_t i = static_cast<int32_t>(s.size());
  while (i > 0) {
    int32_t at = i;
    UChar32 c;
    U8_PREV(s.data(), 0, i, c);
    if (c < 0 || !is_white(c)) return s.size() - static_cast<std::size_t>(at);
  }
  return s.size();
}

}  // namespace

std::string_view trim_start(std::string_view s) { return s.substr(white_prefix(s)); }

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  return s.substr(0, s.size() - white_suffix(s));
}

bool is_blank(std::string_view s) { return white_prefix(s) == s.size(); }

bool is_valid_file_name(std::string_view name) { return paths::sanitize_file_name(name); }

std::string errno_text(int e) { return platform::os_error_text(e); }

std::string error_text(const std::error_code& ec) { return paths::format_error_text(ec); }

}  // namespace tw::effects
