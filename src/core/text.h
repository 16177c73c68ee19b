// Small text helpers every feature uses: trimming (ASCII or Unicode white space), keeping a value
// on one line, ASCII letter case, hexadecimal.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tw::text {

// The C locale's white space: blank, \t, \n, \v, \f, \r.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII white space at both ends removed.
std::string_view trim(std::string_view s);

// Unicode White_Space at both ends, or at the start only, removed. A byte sequence that is not
// valid UTF-8 is not white space.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
// Empty, or Unicode white space only.
bool is_blank(std::string_view s);

// CR and LF become blanks, so the value stays on the one line of a line-based file.
std::string one_line(std::string_view s);

// ASCII letters lower-cased; every other byte as it is.
std::string lower_ascii(std::string_view s);
// Whether `s` begins with `lower_prefix` (lower-case ASCII), the letters of `s` in any case.
bool starts_with_nocase(std::string_view s, std::string_view lower_prefix);

// Lower-case hexadecimal, two digits a byte.
std::string hex(std::span<const unsigned char> bytes);

}  // namespace tw::text
