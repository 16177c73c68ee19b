/*
 * Checks a strict base64 decoder, the rule for cover file names, and covers saved to and deleted
 * from disk. The disk tests turn raw picture bytes into text with encode, pass that to save_cover,
 * and look at the result in the covers folder under the fixture's data(). Refusals are told apart
 * by their exact error text, so a changed message fails here too.
 */
#include "library/covers.h"

#include "fixture.h"

namespace tw::library {
namespace {

using test::get;
using test::put;

// Standard base64 of bytes, for the fixtures.
std::string encode(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap on an empty string; it stops with zero,
  // one or two bytes left over.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the unsigned casts a byte such as 0xD8 could be sign-extended and overwrite the bits
    // of the byte before it.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += a[(v >> 18) & 63], out += a[(v >> 12) & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += a[(v >> 18) & 63], out += a[(v >> 12) & 63], out += a[(v >> 6) & 63], out += '=';
  }
  return out;
}

TEST(Base64, StrictStandardForm) {
  EXPECT_EQ(*decode_base64("aGk="), "hi");
  EXPECT_EQ(*decode_base64("aGkh"), "hi!");
  EXPECT_EQ(*decode_base64(""), "");
  struct C {
    const char* text;
    const char* error;
  };
  // In the last case 'l' is 37, binary 100101: its low two bits belong to no byte and must be
  // zero, as they are in 'k' (36).
  for (const C& c : std::vector<C>{{"aGk", "Invalid padding"},
                                   {"aGk==", "Invalid padding"},
                                   {"aGkh=", "Invalid padding"},
                                   {"a", "Invalid input length."},
                                   {"data:image/jpeg;base64,aGk=", "Invalid symbol 58, offset 4."},
                                   {"aG k=", "Invalid symbol 32, offset 2."},
                                   {"aG\nk=", "Invalid symbol 10, offset 2."},
                                   {"aGl=", "Invalid last symbol 108, offset 2."}})
    EXPECT_EQ(decode_base64(c.text).error(), c.error) << c.text;
}

TEST(Covers, Names) {
  for (const char* ok : {"1718000000000.jpg", "abcdef.jpg", "A.jpg", "0123456789abcdef0123456789AB.jpg"})
    EXPECT_TRUE(is_cover_name(ok)) << ok;
  // The longest accepted stem above has 28 characters; the numeric one here has 29.
  for (const char* bad : {"../x.jpg", "123.JPG", "123.png", ".jpg", "12345678901234567890123456789.jpg", "1 2.jpg", "g.jpg"})
    EXPECT_FALSE(is_cover_name(bad)) << bad;
}

class CoverFiles : public test::Home {};

TEST_F(CoverFiles, SavedByteForByteAndDeleted) {
  std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
  auto name = save_cover(encode(jpeg));
  ASSERT_TRUE(name) << name.error();
  EXPECT_TRUE(is_cover_name(*name));
  // 13 characters and ".jpg".
  EXPECT_EQ(name->size(), 17u);
  const fs::path file = data() / "covers" / *name;
  EXPECT_EQ(get(file), jpeg);
  // Two saves in one moment get names of their own.
  auto second = save_cover(encode(jpeg));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *name);

  ASSERT_TRUE(delete_cover(*name));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(delete_cover(*name));  // already gone: no failure
  EXPECT_EQ(delete_cover("../config.json").error(), "Неверное имя");
  EXPECT_EQ(*covers_dir(), data() / "covers");
}

TEST_F(CoverFiles, OnlyJpegPicturesWithinTheLimit) {
  const std::string png = "\x89PNG\r\n\x1A\n rest";
  EXPECT_EQ(save_cover(encode(png)).error(), "Не удалось сохранить картинку");
  EXPECT_EQ(save_cover("").error(), "Не удалось сохранить картинку");
  // Exactly 3,000,000 decoded bytes pass and one more fails; the encoded text is longer, 4,000,000
  // characters.
  std::string big(3'000'000, 'x');
  big[0] = '\xFF', big[1] = '\xD8';
  EXPECT_TRUE(save_cover(encode(big)));
  big.push_back('x');
  EXPECT_EQ(save_cover(encode(big)).error(), "Не удалось сохранить картинку");
  // Only the picture at the limit left a file; the refused ones left nothing behind.
  EXPECT_EQ(tw::test::names_in(data() / "covers").size(), 1u);
}

}  // namespace
}  // namespace tw::library
