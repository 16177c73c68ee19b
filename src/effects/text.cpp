#include "effects/text.h"

#include "platform/platform.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace tw::effects {

std::string lower(std::string_view s) {
  if (s.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(s);
  std::vector<UChar> u16(static_cast<std::size_t>(n16) + 1);
  err = U_ZERO_ERROR;
  u_strFromUTF8(u16.data(), n16 + 1, nullptr, s.data(), static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return std::string(s);
  std::vector<UChar> low(static_cast<std::size_t>(n16) * 3 + 4);
  err = U_ZERO_ERROR;
  int32_t nl = u_strToLower(low.data(), static_cast<int32_t>(low.size()), u16.data(), n16, "", &err);
  if (U_FAILURE(err)) return std::string(s);
  std::string out(static_cast<std::size_t>(nl) * 3 + 4, '\0');
  int32_t n8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n8, low.data(), nl, &err);
  if (U_FAILURE(err)) return std::string(s);
  out.resize(static_cast<std::size_t>(n8));
  return out;
}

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

bool is_valid_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  int32_t i = 0, n = static_cast<int32_t>(name.size()), count = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(name.data(), i, n, c);
    if (c < 0) return false;  // not text at all
    if (++count > 120) return false;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '<': case '>': case '|': case '"':
        return false;
      default: break;
    }
  }
  return true;
}

std::string errno_text(int e) { return platform::os_error_text(e); }

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return platform::os_error_text(ec.value());
  return ec.message();
}

}  // namespace tw::effects
