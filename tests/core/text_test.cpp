// The shared text helpers: which white space each trim takes, UTF-8 that is not valid, one line.
#include "core/text.h"

#include <gtest/gtest.h>

using namespace tw;

TEST(Text, TrimsAsciiWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""}, {" \t\n\v\f\r", ""}, {"  a b  ", "a b"}, {"\ta\r\n", "a"},
      // Unicode white space and NUL are not ASCII white space.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
  };
  for (auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(Text, TrimsUnicodeWhiteSpaceAndKeepsInvalidBytes) {
  struct Case {
    std::string_view in, both, start;
    bool blank;
  } cases[] = {
      {"", "", "", true},
      {" \xE3\x80\x80\xC2\x85 ", "", "", true},                        // ideographic space, NEL
      {"\xE2\x80\x80" "a b\xE2\x80\xA8", "a b", "a b\xE2\x80\xA8", false},  // en quad, line separator
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a", false},  // zero width space is not white
      // A cut or stray sequence is not white space, and what follows it stays.
      {" \xE3\x80", "\xE3\x80", "\xE3\x80", false},
      {"\x80\xE3\x80\x80", "\x80", "\x80\xE3\x80\x80", false},
      {"\xC0\xA0 x", "\xC0\xA0 x", "\xC0\xA0 x", false},               // an overlong blank
  };
  for (auto& c : cases) {
    EXPECT_EQ(text::trim_white_space(c.in), c.both) << c.in;
    EXPECT_EQ(text::trim_white_space_start(c.in), c.start) << c.in;
    EXPECT_EQ(text::is_blank(c.in), c.blank) << c.in;
  }
}

TEST(Text, OneLineCaseAndHex) {
  EXPECT_EQ(text::one_line("a\r\nb\tc\n"), "a  b\tc ");
  EXPECT_EQ(text::lower_ascii("AbZ\xC3\x89-9"), "abz\xC3\x89-9");
  EXPECT_TRUE(text::starts_with_nocase("HTTPS://x", "https://"));
  EXPECT_FALSE(text::starts_with_nocase("http", "https://"));
  EXPECT_FALSE(text::starts_with_nocase("HTTPS://x", "HTTPS://"));  // the prefix is given lower-case
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(text::hex(bytes), "000fa5ff");
  EXPECT_EQ(text::hex({}), "");
}
