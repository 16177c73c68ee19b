// The stored forms of footage.json and footage_index.json: what reads, what makes a file
// unreadable, and the bytes written.
#include "footage/records.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::footage;

// Most of these break a single rule: a number out of range or fractional, null where a list, text,
// object or flag belongs, one field given twice, a pair of the wrong length or shape, or text
// after the end. The last is the positional form with one value too many: Conf has seven fields
// and the array has eight values.
TEST(FootageRecords, SettingsThatDoNotRead) {
  const char* bad[] = {
      R"({"cache_limit": -1})",
      R"({"cache_limit": 1.5})",
      R"({"sources": null})",
      R"({"sources": ["a"], "sources": ["b"]})",
      R"({"stock_route": null})",
      R"({"inbox": null})",
      R"({"inbox": {"clip_off": null}})",
      R"({"inbox": {"picked": [["a", -1]]}})",
      R"({"inbox": {"picked": [["a", 1.5]]}})",
      R"({"inbox": {"hidden": [["a"]]}})",
      R"({"inbox": {"hidden": [["a", 1, 2]]}})",
      R"({"inbox": {"hidden": [{"a": 1}]}})",
      R"({"inbox": {"dirs": [], "dirs": []}})",
      R"({"inbox": {"orders": {"p": 1}}})",
      R"({"sources": []} x)",
      R"([[], null, 0, false, "", {}, {}, 1])",
  };
  for (const char* t : bad) EXPECT_FALSE(json::read<Conf>(t).has_value()) << t;
}

// Unknown names such as "future" and "extra" are skipped. A repeated key inside a map is not an
// error, unlike a repeated field: the later "p" wins. Null is fine for data, which holds any JSON
// value.
TEST(FootageRecords, SettingsThatRead) {
  auto c = json::read<Conf>(R"({"future": [1, {"x": null}], "data": null, "inbox": {"orders": {"p": "a", "p": "b"},
      "picked": [["/x/a.png", 17]], "extra": 1}, "exclude": {"k": ["/k/a"]}})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->sources.empty());
  EXPECT_TRUE(c->data.is_null());
  EXPECT_EQ(c->inbox.orders.at("p"), "b");
  ASSERT_EQ(c->inbox.picked.size(), 1u);
  EXPECT_EQ(c->inbox.picked[0], (std::pair<std::string, std::uint64_t>{"/x/a.png", 17}));
  EXPECT_EQ(c->exclude.at("k"), std::vector<std::string>{"/k/a"});
  // The positional form: missing values at the end keep their defaults.
  auto a = json::read<Conf>(R"([["/v"], 5, 7])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->sources, std::vector<std::string>{"/v"});
  EXPECT_EQ(a->data, json::value(5));
  EXPECT_EQ(a->cache_limit, 7u);
  // Positional values follow the order in which the fields are written, so true is clip_off and
  // the list after it is dirs.
  auto i = json::read<InboxConf>(R"([true, ["/d"]])");
  ASSERT_TRUE(i);
  EXPECT_TRUE(i->clip_off);
}

TEST(FootageRecords, SettingsBytes) {
  Conf c;
  c.sources = {"/v/a", "/v/b"};
  c.cache_limit = kDefaultCacheLimit;
  c.inbox.hidden = {{"0123456789abcdef", 5}};
  c.inbox.orders["Проект"] = "";
  // The whole text is compared, so the field order, the indent, empty containers kept on one line
  // and unescaped Cyrillic are all part of the stored form. The default limit is 5 * 2^30 =
  // 5368709120.
  EXPECT_EQ(json::to_text(c, store::document_rules_of<Conf>().indent),
            "{\n"
            "  \"sources\": [\n    \"/v/a\",\n    \"/v/b\"\n  ],\n"
            "  \"data\": null,\n"
            "  \"cache_limit\": 5368709120,\n"
            "  \"all\": false,\n"
            "  \"stock_route\": \"\",\n"
            "  \"exclude\": {},\n"
            "  \"inbox\": {\n"
            "    \"clip_off\": false,\n"
            "    \"dirs\": [],\n"
            "    \"orders\": {\n      \"Проект\": \"\"\n    },\n"
            "    \"picked\": [],\n"
            "    \"off\": [],\n"
            "    \"hidden\": [\n      [\n        \"0123456789abcdef\",\n        5\n      ]\n    ]\n"
            "  }\n"
            "}");
  auto back = json::read<Conf>(json::to_text(c, 2));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->inbox.hidden, c.inbox.hidden);
}

// 4294967296 is 2^32, one more than a 32-bit width can hold, so it must fail and not wrap to 0.
TEST(FootageRecords, Index) {
  const char* bad[] = {
      R"({"items": [{"w": -1}]})",
      R"({"items": [{"w": 4294967296}]})",
      R"({"items": [{"size": "5"}]})",
      R"({"items": [{"size": 1.5}]})",
      R"({"items": [{"codec": null}]})",
      R"({"items": [{"id": "a", "id": "b"}]})",
      R"({"used": {"a": -1}})",
      R"({"items": []} {})",
  };
  for (const char* t : bad) EXPECT_FALSE(json::read<IndexFile>(t).has_value()) << t;
  auto f = json::read<IndexFile>(R"({"v": 2, "items": [{"id": "a", "path": "/p/a.mp4", "other": [1]}]})");
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->items.size(), 1u);
  EXPECT_EQ(f->items[0].path, "/p/a.mp4");
  EXPECT_FALSE(f->items[0].scrub);
  EXPECT_EQ(json::to_text(IndexFile{}), R"({"items":[],"used":{}})");
  FootItem it;
  it.id = "a";
  it.fps = 25;
  it.scrub = Scrub{"/s.jpg", 4, 2, 8, 6, 1.5};
  std::string text = json::to_text(it);
  // A whole number in a floating-point field keeps its ".0".
  EXPECT_NE(text.find(R"("fps":25.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("scrub":{"sheet":"/s.jpg","n":4,"cols":2,"fw":8,"fh":6,"dur":1.5},)"), std::string::npos) << text;
  // The closing brace in the pattern pins these as the last fields of an item. An absent loop is
  // written as null, not left out.
  EXPECT_NE(text.find(R"("loop":null,"inbox":"","at":0})"), std::string::npos) << text;
}
