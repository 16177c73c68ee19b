#include "effects/catalogue.h"

#include "fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw::effects {
namespace {

using test::TempHome;

struct FileCase {
  const char* what;
  const char* text;
  bool readable;
};

TEST(Catalogue, WholeFileIsReadStrictly) {
  const FileCase cases[] = {
      {"empty array", "[]", true},
      {"blank lines after it", "  \n[]\r\n\n\t", true},
      {"other character after it", "[] x", false},
      {"not an array", "{\"id\":\"a\"}", false},
      {"record that is not an object", "[1]", false},
      {"record without id", R"([{"name_ui":"A"}])", false},
      {"id of another type", R"([{"id":5}])", false},
      {"is_new null", R"([{"id":"a","is_new":null}])", false},
      {"is_new missing", R"([{"id":"a"}])", true},
      {"optional text null", R"([{"id":"a","name_ui":null,"category":null}])", true},
      {"optional text of another type", R"([{"id":"a","preview":1}])", false},
      {"known field twice", R"([{"id":"a","category":"x","category":"y"}])", false},
      {"score twice, a skipped key", R"([{"id":"a","score":1,"score":{"x":[2]}},{"id":"b"}])", true},
      {"a number beyond a double", R"([{"id":"a","extra":1e400}])", false},
      {"an integer beyond 64 bits", R"([{"id":"a","extra":18446744073709551616}])", true},
      {"unknown field twice", R"([{"id":"a","unit":1,"unit":2}])", true},
      {"unknown key with any value", R"([{"id":"a","extra":{"deep":[1,{"x":null}]}}])", true},
      {"trailing comma", R"([{"id":"a"},])", false},
      {"syntax error inside controls", R"([{"id":"a","controls":[{"label":"x",}]}])", false},
      {"byte-order mark", "\xEF\xBB\xBF[]", false},
  };
  for (auto& c : cases) {
    auto r = read_catalogue(c.text);
    EXPECT_EQ(r.has_value(), c.readable) << c.what;
  }
}

TEST(Catalogue, ARecordWithoutIdAmongGoodOnesSpoilsTheFile) {
  std::string text = "[";
  for (int i = 0; i < 100; ++i) text += "{\"id\":\"e" + std::to_string(i) + "\"},";
  text += "{\"name_ui\":\"no id\"}]";
  EXPECT_FALSE(read_catalogue(text));
}

struct ControlsCase {
  const char* what;
  const char* controls;
  int count;  // -1: no controls
};

TEST(Catalogue, ControlsAreLenient) {
  const ControlsCase cases[] = {
      {"two good", R"([{"label":"a"},{"label":"b"}])", 2},
      {"second without label", R"([{"label":"a"},{"id":"b"}])", -1},
      {"single object", R"({"label":"a"})", 1},
      {"single object without label", R"({"id":"a"})", -1},
      {"string", R"("x")", -1},
      {"number", "3", -1},
      {"null", "null", -1},
      {"empty array", "[]", 0},
      {"min is a string", R"([{"label":"a","min":"0"}])", -1},
      {"min is null", R"([{"label":"a","min":null}])", -1},
      {"label twice", R"([{"label":"a","label":"b"}])", -1},
      {"unknown key twice", R"([{"label":"a","unit":1,"unit":2}])", 1},
      {"options not texts", R"([{"label":"a","options":[1]}])", -1},
      {"options null", R"([{"label":"a","options":null}])", 1},
      {"multiline of another type", R"([{"label":"a","multiline":"yes"}])", -1},
      {"element not an object", R"([{"label":"a"},7])", -1},
  };
  for (auto& c : cases) {
    std::string text = std::string(R"([{"id":"fx","controls":)") + c.controls +
                       R"(},{"id":"next","controls":[{"label":"k"}]}])";
    auto r = read_catalogue(text);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    ASSERT_EQ(r->size(), 2u) << c.what;
    auto& fx = (*r)[0];
    if (c.count < 0)
      EXPECT_FALSE(fx.controls) << c.what;
    else
      EXPECT_EQ(fx.controls ? int(fx.controls->size()) : -1, c.count) << c.what;
    ASSERT_TRUE((*r)[1].controls) << c.what;
    EXPECT_EQ((*r)[1].controls->size(), 1u) << c.what;
  }
}

TEST(Catalogue, ReplyForm) {
  auto r = read_catalogue(R"([
    {"id":"glow","score":99,"is_new":true,"controls":[
      {"label":"Only"},
      {"id":"sz","label":"Size","type":"slider","min":-1,"max":1e39,"step":0.1,"default":0.5,
       "unit":"px","writes":null,"multiline":false,"placeholder":"p","styleId":"st",
       "options":["a"],"icons":["up"],"r":"R","g":"G","b":"B"},
      {"label":"W","writes":[[{"id":"x","value":1}]]}
    ]},
    {"id":"plain","controls":[]}
  ])");
  ASSERT_TRUE(r);
  EXPECT_EQ(catalogue_reply(*r),
            R"([{"id":"glow","name_ui":null,"category":null,"preview":null,"description":null,)"
            R"("is_new":true,"effect_type":null,"lua_setting":null,"controls":[)"
            R"({"id":"","label":"Only","type":null,"options":null,"icons":null,"min":0.0,)"
            R"("max":0.0,"step":0.0,"default":0.0,"r":null,"g":null,"b":null},)"
            R"({"id":"sz","label":"Size","type":"slider","options":["a"],"icons":["up"],)"
            R"("min":-1.0,"max":null,"step":0.10000000149011612,"default":0.5,"r":"R","g":"G",)"
            R"("b":"B","multiline":false,"placeholder":"p","styleId":"st"},)"
            R"({"id":"","label":"W","type":null,"options":null,"icons":null,)"
            R"("writes":[[{"id":"x","value":1}]],"min":0.0,"max":0.0,"step":0.0,"default":0.0,)"
            R"("r":null,"g":null,"b":null}],"score":0.0},)"
            R"({"id":"plain","name_ui":null,"category":null,"preview":null,"description":null,)"
            R"("is_new":false,"effect_type":null,"lua_setting":null,"controls":[],"score":0.0}])");
  std::vector<ServerEffect> nan(1);
  nan[0].id = "x";
  nan[0].score = std::nan("");
  EXPECT_NE(catalogue_reply(nan).find("\"score\":null"), std::string::npos);
}

std::vector<std::string> ids(const std::vector<ServerEffect>& l) {
  std::vector<std::string> out;
  for (auto& e : l) out.push_back(e.id);
  return out;
}

ServerEffect fx(std::string id, std::optional<std::string> name = std::nullopt) {
  ServerEffect e;
  e.id = std::move(id);
  e.name_ui = std::move(name);
  return e;
}

TEST(Catalogue, NameOrderIsStableOnLowerCasedBytes) {
  std::vector<ServerEffect> l{fx("1", "beta"), fx("2", "Alpha"), fx("3", "alpha"),
                              fx("zz"), fx("5", "яблоко"), fx("6", "Ёлка"), fx("7", "ab"),
                              fx("8", "abc"), fx("9", "Zeta")};
  order_by_name(l);
  EXPECT_EQ(ids(l), (std::vector<std::string>{"7", "8", "2", "3", "1", "9", "zz", "5", "6"}));
}

TEST(Catalogue, UseOrder) {
  const std::uint64_t now = 1'700'000'000;
  const std::uint64_t day = 86400;
  tw::library::SfxStatsDB s;
  s.stats["two_now"] = {2, now};
  s.stats["five_7d"] = {5, now - 7 * day};
  s.stats["ten_14d"] = {10, now - 14 * day, "effect"};
  s.stats["one_now"] = {1, now};
  s.stats["twenty_30d"] = {20, now - 30 * day};
  s.stats["future"] = {1, now + 1000};
  s.stats["zero_used"] = {0, now - day};
  std::vector<ServerEffect> l{fx("never_b", "b"), fx("ten_14d"), fx("never_a", "a"),
                              fx("twenty_30d"), fx("one_now"), fx("zero_used"), fx("five_7d"),
                              fx("two_now"), fx("future")};
  order_by_use(l, s, now);
  EXPECT_EQ(ids(l), (std::vector<std::string>{"two_now", "five_7d", "ten_14d", "future", "one_now",
                                              "twenty_30d", "zero_used", "never_a", "never_b"}));
  EXPECT_NEAR(l[0].score, std::log(3.0), 1e-9);
  EXPECT_NEAR(l[2].score, 0.88214, 1e-5);
  EXPECT_NEAR(l[3].score, std::log(2.0), 1e-9);  // a last use in the future is not decayed
  EXPECT_EQ(l[7].score, 0.0);
}

class Library : public TempHome {};

TEST_F(Library, NoFileGivesAnEmptyListForBothOrders) {
  for (bool ai : {false, true}) {
    auto r = library(data() / "effects_cache.json", ai, data() / "sfx_stats.json", 1000);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
}

TEST_F(Library, AnUnreadableFileIsDeleted) {
  auto file = data() / "effects_cache.json";
  put(file, R"([{"id":"a"},])");
  auto r = library(file, false, data() / "sfx_stats.json", 1000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(library(file, false, data() / "sfx_stats.json", 1000)->empty());
}

TEST_F(Library, ARepeatedScoreKeyIsSkippedNotAFault) {
  auto file = data() / "effects_cache.json";
  put(file, R"([{"id":"a","score":3,"score":4},{"id":"b"}])");
  auto r = library(file, false, data() / "sfx_stats.json", 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*r)[0].score, 0);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Library, AFileThatCannotBeOpenedFails) {
  // A folder in the file's place exists but cannot be read as a file.
  auto file = data() / "effects_cache.json";
  fs::create_directories(file);
  auto r = library(file, false, data() / "sfx_stats.json", 1000);
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Library, UseOrderWithoutStatisticsIsNameOrder) {
  auto file = data() / "effects_cache.json";
  put(file, R"([{"id":"b"},{"id":"A"},{"id":"c","name_ui":"a2"}])");
  auto r = library(file, true, data() / "sfx_stats.json", 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"A", "c", "b"}));
  for (auto& e : *r) EXPECT_EQ(e.score, 0);
}

}  // namespace
}  // namespace tw::effects
