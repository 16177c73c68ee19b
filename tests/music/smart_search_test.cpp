// The smart search's request body and the reading of the server's reply lines.
#include "music/smart_search.h"

#include <gtest/gtest.h>

namespace {

using tw::music::parse_smart_reply;

// Covers the text of a smart search in both directions. smart_search_body writes the ask as JSON
// with a fixed key order, parse_smart_reply turns the reply into hits or an error text, and
// decode_body turns raw bytes into UTF-8 by the charset named in the content type. The tests share
// no state.
TEST(SmartSearch, BodyKeysInOrder) {
  tw::music::SmartAsk ask;
  ask.mode = "text";
  // Unset fields are still sent, as empty strings, and deep goes out as 0 or 1, not as false or
  // true.
  EXPECT_EQ(tw::music::smart_search_body(ask),
            R"({"mode":"text","v":")" TW_VERSION R"(","q":"","deep":0,"file":""})");
  ask.q = "спокойный лоу-фай";
  ask.deep = true;
  ask.file = "a.mp3";
  EXPECT_EQ(tw::music::smart_search_body(ask),
            R"({"mode":"text","v":")" TW_VERSION R"(","q":"спокойный лоу-фай","deep":1,"file":"a.mp3"})");
  ask.deep = false;
  EXPECT_NE(tw::music::smart_search_body(ask).find(R"("deep":0)"), std::string::npos);
}

TEST(SmartSearch, Replies) {
  struct Case {
    std::string text;
    std::string hits;  // the result's JSON, or "error:<text>"
  };
  // Only a first line of exactly OK gives hits; any other first line becomes the error, less a
  // leading "ERR|". A score that is no number reads as 0, but NaN, infinities and the overflowing
  // 1e999 end as null. Lines with an empty path are skipped, and repeated paths stay.
  const Case cases[] = {
      {"OK", "[]"},
      {"OK\n", "[]"},
      {"OK\r\n", "[]"},
      {"OK\r\n\r\n\n", "[]"},
      {"ok\nx\t1", "error:ok"},
      {" OK\nx\t1", "error: OK"},
      {"ERR|", "error:"},
      {"ERR|нет доступа\nx", "error:нет доступа"},
      {"ERR", "error:ERR"},
      {"", "error:"},
      {"\n", "error:"},
      {"<html>502 Bad Gateway</html>\n", "error:<html>502 Bad Gateway</html>"},
      {"OK\na.mp3\t0.5\tмягкие клавиши\r\nb.mp3", R"([["a.mp3",5E-1,"мягкие клавиши"],["b.mp3",0E0,""]])"},
      {"OK\na.mp3\tlots", R"([["a.mp3",0E0,""]])"},
      {"OK\na.mp3\t1e2\t\tfourth", R"([["a.mp3",1E2,""]])"},
      {"OK\na.mp3\t+2.5\tr\tfourth", R"([["a.mp3",2.5E0,"r"]])"},
      {"OK\na.mp3\t-.5", R"([["a.mp3",-5E-1,""]])"},
      {"OK\na.mp3\tNaN\nb.mp3\tinf\nc.mp3\t-Infinity", R"([["a.mp3",null,""],["b.mp3",null,""],["c.mp3",null,""]])"},
      {"OK\na.mp3\t1e999", R"([["a.mp3",null,""]])"},
      {"OK\na.mp3\t 1\nb.mp3\t0x10\nc.mp3\tnan(1)", R"([["a.mp3",0E0,""],["b.mp3",0E0,""],["c.mp3",0E0,""]])"},
      {"OK\n\tskipped\t1\n\nkept\t1\t", R"([["kept",1E0,""]])"},
      {"OK\na.mp3\t1\na.mp3\t2", R"([["a.mp3",1E0,""],["a.mp3",2E0,""]])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_smart_reply(c.text);
    if (c.hits.starts_with("error:")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.hits.substr(6));
    } else {
      ASSERT_TRUE(r) << r.error();
      // The exponent form in the table matters: Boost.JSON reads 0E0 as a double but 0 as an
      // integer, and the two do not compare equal.
      EXPECT_EQ(tw::json::value(*r), boost::json::parse(c.hits));
    }
  }
}

TEST(SmartSearch, BodyCharsets) {
  using tw::music::decode_body;
  EXPECT_EQ(decode_body("OK\n\xd0\xb4", "text/plain"), "OK\nд");
  // The literal is split because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(decode_body("a\xff" "b", "text/plain; charset=UTF-8"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(decode_body("\xe4\xe0", "text/plain; charset=windows-1251"), "да");
  EXPECT_EQ(decode_body("\xe4\xe0", "text/plain; Charset=\"koi8-r\""), "ДЮ");
  // An unknown charset falls back to UTF-8, where the lone 0xff becomes U+FFFD.
  EXPECT_EQ(decode_body("x\xff", "text/plain; charset=no-such-set"), "x\xef\xbf\xbd");
}

}  // namespace
