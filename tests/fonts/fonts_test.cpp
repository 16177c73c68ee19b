/*
 * Runs the font helpers through small tables of inputs and expected results, from a font's address
 * to its local file name, bytes, checksum and folder. Refusals are told apart by short codes such
 * as bad_sha or no_in_zip, compared as text. The tests share no data, so their order does not
 * matter. The font check reads files under /usr/share/fonts, so those fonts must be installed.
 */
#include "fonts/catalog.h"
#include "fonts/download.h"
#include "fonts/state.h"
#include "fonts/system.h"
#include "platform/fonts.h"
#include "support/files.h"
#include "support/zip.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tw;
using namespace tw::fonts;

// The name is family, dash and style without spaces, and the extension comes from the address in
// lower case. A query or fragment does not count: a.ttf.woff2?x.ttf is a woff2 file and gets no
// name. Slashes and dots in family or style are dropped, so the name stays one path component.
TEST(FontLocalName, Cases) {
  struct Case {
    std::string family, style, address;
    std::optional<std::string> want;
  };
  // Two parts of 60 letters with the dash and .ttf would make 125 characters; such a name is
  // refused, not cut.
  const std::string long60(60, 'A');
  const Case cases[] = {
      {"Open Sans", "Bold Italic", "https://h/x/OpenSans-BoldItalic.ttf?raw=1", "OpenSans-BoldItalic.ttf"},
      {"Open Sans", "", "https://h/x/OpenSans.ttf", "OpenSans.ttf"},
      {"Open Sans", "Bold", "https://h/x/FILE.TTF#frag", "OpenSans-Bold.ttf"},
      {"Lobster Two", "Bold Italic", "lobster/lobster.otf", "LobsterTwo-BoldItalic.otf"},
      {"Open Sans", "Bold", "https://h/x/OpenSans.woff2", std::nullopt},
      {"Open Sans", "Bold", "https://h/x/a.ttf.woff2?x.ttf", std::nullopt},
      {"Open Sans/../x", "Bold/..", "https://h/a.ttf", "OpenSansx-Bold.ttf"},
      {long60, long60, "https://h/a.ttf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(font_local_name(c.family, c.style, c.address), c.want) << c.address;
  // A name with no Latin letters gets a name made from the address.
  auto cyr = font_local_name("Шрифт", "", "https://h/a.ttf");
  ASSERT_TRUE(cyr);
  // Eight hex digits of the address's hash give one address the same name each time and set
  // different addresses apart.
  EXPECT_EQ(*cyr, "TarnwickFont" + sha256_hex("https://h/a.ttf").substr(0, 8) + ".ttf");
}

TEST(FontSha, Cases) {
  const std::string bytes = "font bytes";
  const std::string hex = sha256_hex(bytes);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check_font_sha256(bytes, ""));
  EXPECT_TRUE(check_font_sha256(bytes, hex));
  EXPECT_TRUE(check_font_sha256(bytes, upper));
  // The whole text must be the hash: a space after it, a prefix, or 63 digits instead of 64 give
  // the same code as a wrong hash.
  for (std::string bad : {hex + " ", "sha256:" + hex, hex.substr(1), std::string(64, '0')})
    EXPECT_EQ(check_font_sha256(bytes, bad).error(), "bad_sha") << bad;
}

using test::make_zip;

// Backslashes in the wanted path count as slashes, a leading one is dropped and letter case is
// ignored.
TEST(FontZip, EntriesByPathAndCase) {
  const std::string a = make_zip({{"fonts/inter-bold.TTF", "bold"}, {"fonts/Inter.ttf", "regular"}});
  EXPECT_EQ(*extract_zip_entry(a, "\\fonts\\Inter-Bold.ttf"), "bold");
  EXPECT_EQ(*extract_zip_entry(a, "/fonts/Inter.ttf"), "regular");
  EXPECT_EQ(extract_zip_entry(a, "fonts/none.ttf").error(), "no_in_zip");
  EXPECT_EQ(extract_zip_entry("not an archive at all, not even close to one", "a").error(), "bad_zip");
}

TEST(FontZip, AnEntryOverFortyMebibytesIsRefused) {
  // One byte over the limit, beside an entry of exactly the limit: the bound itself is allowed,
  // and the refused entry does not spoil the other.
  const std::string big(kMaxFontBytes + 1, 'x');
  const std::string z = make_zip({{"big.ttf", big}, {"ok.ttf", std::string(kMaxFontBytes, 'y')}});
  EXPECT_EQ(extract_zip_entry(z, "big.ttf").error(), "bad_file");
  EXPECT_EQ(extract_zip_entry(z, "ok.ttf")->size(), kMaxFontBytes);
}

TEST(FontDownload, AddressesAndRecords) {
  // Nothing is sent for an address that is not https, nor for a record without a full source.
  EXPECT_EQ(fetch_font_bytes("http://127.0.0.1:1/a.ttf", kMaxFontBytes).error(), "bad_url");
  EXPECT_EQ(download_font_file(json::object{{"url", "http://127.0.0.1:1/a.ttf"}}).error(), "bad_url");
  EXPECT_EQ(download_font_file(json::object{{"zip_url", "https://127.0.0.1:1/a.zip"}}).error(), "bad_url");
  EXPECT_EQ(download_font_file(json::object{}).error(), "bad_url");
}

// What loads as a font: Debian's own files whole; text, pictures, cut files and a table
// directory that points past the end do not.
TEST(FontCheck, WholeFontsLoadAndOthersDoNot) {
  const std::string sans = test::get("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // The lines below write to bytes 4, 5 and 20 and take 100 from the size, so a tiny file must end
  // the test here.
  ASSERT_GT(sans.size(), 100'000u);
  std::string many = sans;
  // The table count is the big-endian 16-bit number at bytes 4 and 5; the directory alone would
  // now take 12 + 65,535 × 16 = 1,048,572 bytes.
  many[4] = '\xff', many[5] = '\xff';  // 65,535 tables claimed
  std::string past = sans;
  // After the 12-byte header come records of tag, checksum, offset and length, four bytes each, so
  // byte 20 is the offset's high byte and 0x7f makes it at least 2,130,706,432.
  past[12 + 8] = '\x7f';  // the first table's offset far beyond the end
  const struct {
    const char* what;
    std::string bytes;
    bool font;
  } cases[] = {
      {"TrueType", sans, true},
      {"TrueType, another maker", test::get("/usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf"), true},
      {"OpenType (CFF)", test::get("/usr/share/fonts/opentype/lobster/lobster.otf"), true},
      {"an error page", "<html><body>404 Not Found</body></html>" + std::string(200, ' '), false},
      {"a picture", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(400, '\0'), false},
      {"nothing", "", false},
      {"the first half", sans.substr(0, sans.size() / 2), false},
      {"the last bytes cut off", sans.substr(0, sans.size() - 100), false},
      {"more tables than the file holds", many, false},
      {"a table past the end", past, false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::check_font_bytes(c.bytes).has_value(), c.font) << c.what;
}

TEST(FontWrite, IntoAMissingFolderCreatesNothing) {
  test::TempDir dir("tw-fonts-write");
  EXPECT_FALSE(write_file_atomic(dir.root / "missing" / "a.ttf", "x"));
  EXPECT_FALSE(fs::exists(dir.root / "missing"));
  ASSERT_TRUE(write_file_atomic(dir.root / "a.ttf", "bytes"));
  EXPECT_EQ(test::get(dir.root / "a.ttf"), "bytes");
}

TEST(FontCatalogVersions, Newer) {
  auto doc = [](json::value v) { return json::value(json::object{{"v", std::move(v)}}); };
  struct Case {
    json::value a, b;
    bool want;
  };
  // Numbers compare as numbers and strings as bytes: in 2026-9-01 the 9 beats the first 1 of the
  // month 11. A number against a string is not newer, and neither is a left side without a v.
  const Case cases[] = {
      {doc("2026-12-01"), doc("2026-11-07"), true},
      {doc("2026-11-07"), doc("2026-11-07"), false},
      {doc("2026-10-30"), doc("2026-11-07"), false},
      {doc("2026-9-01"), doc("2026-11-07"), true},  // byte by byte
      {doc(3), doc(2.5), true},
      {doc(2), doc("2026-11-07"), false},
      {doc(nullptr), json::object{}, true},  // null counts as present
      {json::object{}, doc(1), false},
      {json::array{}, doc(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(fonts_catalog_newer(c.a, c.b), c.want) << json::write(c.a) << " " << json::write(c.b);
}

TEST(FontIds, Rule) {
  for (const char* ok : {"roboto", "open-sans", "A_1", "x"}) EXPECT_TRUE(valid_family_id(ok)) << ok;
  for (const char* bad : {"", "../x", "a/b", "a b", "ё", "."}) EXPECT_FALSE(valid_family_id(bad)) << bad;
  EXPECT_TRUE(valid_family_id(std::string(100, 'a')));
  EXPECT_FALSE(valid_family_id(std::string(101, 'a')));
}

TEST(FontNames, Normalised) {
  // The hyphen is dropped, not turned into a space, while the space between words stays.
  EXPECT_EQ(normalize_font_name("Open-Sans Regular"), "opensans regular");
  EXPECT_EQ(normalize_font_name("Ёлка & Co."), "ёлка & co");
  EXPECT_EQ(normalize_font_name("A\tB"), "ab");
}

TEST(FontStyles, Normalised) {
  // Each word is mapped by itself, so Demi Bold becomes SemiBold Bold. Regular gives way to
  // another word: Book Oblique is first Regular Italic, then Italic.
  const std::pair<const char*, const char*> cases[] = {
      {"Обычный", "Regular"},          {"Полужирный Курсив", "Bold Italic"}, {"Book Oblique", "Italic"},
      {"Demi Bold", "SemiBold Bold"},  {"Condensed Bold", "Condensed Bold"}, {"Normal Regular", "Regular"},
      {"", "Regular"},                 {" \t ", "Regular"},                  {"BOLD", "Bold"},
      {"ЧЁРНЫЙ", "Black"},             {"Regular Italic", "Italic"},        {"Book", "Regular"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_style_name(in), want) << in;
}

TEST(FontDirs, DirectlyIn) {
  EXPECT_TRUE(directly_in("/h/fonts/a.ttf", "/h/fonts"));
  EXPECT_TRUE(directly_in("/h/fonts/a.ttf", "/h/fonts/"));
  EXPECT_FALSE(directly_in("/h/fonts/sub/a.ttf", "/h/fonts"));
  EXPECT_FALSE(directly_in("/h/other/a.ttf", "/h/fonts"));
  // The text begins with the folder and has no further slash, yet it names the parent, so a plain
  // prefix test would be wrong here.
  EXPECT_FALSE(directly_in("/h/fonts/..", "/h/fonts"));
  EXPECT_FALSE(directly_in("a.ttf", "/h/fonts"));
}

}  // namespace
