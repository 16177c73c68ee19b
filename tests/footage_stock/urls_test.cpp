// Which links the stock commands take, the CDN link of a relay link, the id rule, the final
// file's stem and the search's form, over tables of cases with the hosts set as the tests and
// the demo set them.
#include "footage/stock/clip_download.h"
#include "footage/stock/prep.h"
#include "footage/stock/search.h"
#include "footage/stock/stock.h"
#include "footage/stock/urls.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tw::footage;

namespace {

// Both host names come from the environment, so they are set before each test of this fixture and
// removed after it; tests outside the fixture run without them.
struct Hosts : ::testing::Test {
  void SetUp() override {
    ::setenv("TW_VENDOR_URL", "https://www.vendor.example", 1);
    ::setenv("TW_STOCK_CDN_URL", "https://cdn.stock.example", 1);
  }
  void TearDown() override {
    ::unsetenv("TW_VENDOR_URL");
    ::unsetenv("TW_STOCK_CDN_URL");
  }
};

}  // namespace

TEST_F(Hosts, StockLinks) {
  struct Case {
    const char* link;
    bool ok;
  } cases[] = {
      {"https://cdn.stock.example/video/a.mp4", true},
      {"https://CDN.Stock.Example/video/a.mp4", true},
      {"https://cdn.stock.example:8443/a.mp4", true},
      {"https://user@cdn.stock.example/a.mp4", true},
      {"http://cdn.stock.example/video/a.mp4", false},
      {"HTTPS://pixabay.com/videos/x/", true},
      {"https://vendor.example/corvel_stock_file.php?p=x", true},
      {"https://www.vendor.example/anything", true},
      {"https://api.vendor.example/corvel_stock_file.php", false},
      {"https://cdn.stock.example.evil.org/a.mp4", false},
      {"https://evil.org/cdn.stock.example/a.mp4", false},
      {"ftp://cdn.stock.example/a.mp4", false},
      {"not a link", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stock_url(c.link), c.ok) << c.link;
}

// For a relay link the first "p" parameter is percent-decoded, resolved as a path and put on the
// CDN host. So p=/video/../x/./c.mp4 ends as /x/c.mp4, and the "+" of a+b.mp4 is read as a space
// and written as %20. A "p" that is itself an address with a scheme gives no link, even if it
// names the CDN.
TEST_F(Hosts, DirectLinks) {
  struct Case {
    const char* link;
    std::optional<std::string> direct;
  } cases[] = {
      // A CDN link as it is, whatever its scheme.
      {"https://cdn.stock.example/video/a.mp4?x=1", "https://cdn.stock.example/video/a.mp4?x=1"},
      {"http://cdn.stock.example/a.mp4", "http://cdn.stock.example/a.mp4"},
      {"https://vendor.example/api/corvel_stock_file.php?p=%2Fvideo%2F2024%2Fclip.mp4",
       "https://cdn.stock.example/video/2024/clip.mp4"},
      {"https://www.vendor.example/corvel_stock_file.php?a=1&p=video/b.mp4&p=other", "https://cdn.stock.example/video/b.mp4"},
      {"https://vendor.example/corvel_stock_file.php?p=/video/a+b.mp4", "https://cdn.stock.example/video/a%20b.mp4"},
      {"https://vendor.example/corvel_stock_file.php?p=/video/../x/./c.mp4", "https://cdn.stock.example/x/c.mp4"},
      // Leading slashes go: a host name after them is a folder of the CDN.
      {"https://vendor.example/corvel_stock_file.php?p=%2F%2Fevil.org%2Fa.mp4", "https://cdn.stock.example/evil.org/a.mp4"},
      {"https://vendor.example/corvel_stock_file.php?p=https%3A%2F%2Fevil.org%2Fa.mp4", std::nullopt},
      {"https://vendor.example/corvel_stock_file.php?p=http%3A%2F%2Fcdn.stock.example%2Fa.mp4", std::nullopt},
      {"https://vendor.example/corvel_stock_file.php?q=/video/a.mp4", std::nullopt},
      {"https://vendor.example/other.php?p=/video/a.mp4", std::nullopt},
      {"https://vendor.example/orvel_stock_file.php?p=/a", std::nullopt},
      {"https://api.vendor.example/corvel_stock_file.php?p=/video/a.mp4", std::nullopt},
      {"https://pixabay.com/videos/x/", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(direct_stock_url(c.link), c.direct) << c.link;
  // This check takes http, which is_stock_url refuses for the same host. A relay link is not a CDN
  // link, even when direct_stock_url can turn it into one.
  EXPECT_TRUE(is_cdn_url("http://cdn.stock.example/a"));
  EXPECT_FALSE(is_cdn_url("https://vendor.example/corvel_stock_file.php?p=/a"));
}

TEST(StockIds, LettersDigitsDashAndUnderscore) {
  // The last id has 40 characters, the longest that passes; the last one below has 41. The bad
  // "пх1" is written in Cyrillic letters, so only ASCII letters count.
  for (const char* ok : {"px1", "px123_4k", "a-b", "A", "x234567890123456789012345678901234567890"})
    EXPECT_TRUE(valid_stock_id(ok)) << ok;
  for (const char* bad : {"", "px 1", "px.1", "px/1", "пх1", "x2345678901234567890123456789012345678901"})
    EXPECT_FALSE(valid_stock_id(bad)) << bad;
  // The cache's keys have no "_": such an id gets a key of its own.
  EXPECT_EQ(stock_cache_key("px12-a"), "px12-a");
  const std::string k = stock_cache_key("px12_4k");
  // The "_" becomes "-" and a suffix follows. Without the suffix "px12_4k" and "px12-4k" would
  // share one key, and one clip's cached files would stand for the other's.
  EXPECT_TRUE(k.starts_with("px12-4k-")) << k;
  EXPECT_NE(k, stock_cache_key("px12-4k"));
  EXPECT_EQ(k.find('_'), std::string::npos);
}

// Spaces are trimmed both before and after the extension goes, so "Fire .mp4" gives "Fire". Only
// ".mp4" and ".MP4" are dropped; "Sunset.Mp4" keeps its ending. A name that ends up empty or
// cannot be a file name is replaced by the id whole, not repaired.
TEST(StockNames, TheFinalFilesStem) {
  struct Case {
    const char* name;
    const char* base;
  } cases[] = {
      {"Sunset Beach.MP4", "Sunset Beach"},
      {"Sunset.Mp4", "Sunset.Mp4"},
      {"  Fire  ", "Fire"},
      {"  .mp4  ", "px1"},
      {"Fire .mp4", "Fire"},
      {"a/b", "px1"},
      {"a:b", "px1"},
      {"Ends with dot.", "px1"},
      {"Огонь и дым", "Огонь и дым"},
      {"\xe2\x80\xae" "evil", "px1"},
  };
  // The last case starts with U+202E, which reverses the direction of the text shown after it. Its
  // literal is split in two because the "e" of "evil" would otherwise be read as one more hex
  // digit of the escape.
  for (const auto& c : cases) EXPECT_EQ(stock_base_name(c.name, "px1"), c.base) << c.name;
  // A name over 120 characters is not shortened: the id takes its place.
  EXPECT_EQ(stock_base_name(std::string(121, 'a'), "px1"), "px1");
  EXPECT_EQ(stock_base_name(std::string(120, 'a'), "px1"), std::string(120, 'a'));
}

TEST(StockSearch, TheForm) {
  // The page is held between 1 and 13, and an order other than the exact lower-case "latest"
  // becomes "popular".
  EXPECT_EQ(stock_search_form("огонь", 99, "LATEST", "tok"),
            "q=%D0%BE%D0%B3%D0%BE%D0%BD%D1%8C&page=13&order=popular&token=tok");
  EXPECT_EQ(stock_search_form(" a b", 0, "latest", ""), "q=+a+b&page=1&order=latest&token=");
  // This page number does not fit a signed 32-bit integer. It must be clamped before any
  // narrowing, or it would turn negative and come out as page 1.
  EXPECT_EQ(stock_search_form("x", 4'000'000'000u, "", ""), "q=x&page=13&order=popular&token=");
  EXPECT_EQ(stock_search_form("x", 13, "popular", "t"), "q=x&page=13&order=popular&token=t");
  // 150 Cyrillic letters: the first 100 go (200 bytes of UTF-8, 600 once encoded).
  std::string q;
  for (int i = 0; i < 150; ++i) q += "ж";
  const std::string form = stock_search_form(q, 1, "", "");
  // The value lies between "q=" and the first "&", which cannot occur inside it because it is
  // encoded. Each letter is two bytes and each byte three characters, so 100 letters make 600; a
  // cut at 100 bytes would give 300.
  EXPECT_EQ(form.substr(2, form.find('&') - 2).size(), 600u);
}
