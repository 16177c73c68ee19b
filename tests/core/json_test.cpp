#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tw;

TEST(JsonWriter, FloatFormsAtBothWidths) {
  struct Case {
    double v;
    const char* f64;
  } cases[] = {
      {0.0, "0.0"},        {1.0, "1.0"},         {1336.0, "1336.0"},     {0.5, "0.5"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"},  {2.5e-7, "2.5e-7"},     {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"}, {-1.5, "-1.5"},       {1.25e20, "1.25e+20"},
      {0.3, "0.3"},        {123.456, "123.456"}, {-0.0, "-0.0"},
  };
  for (auto& c : cases) EXPECT_EQ(json::format_f64(c.v), c.f64) << c.v;

  struct FCase {
    float v;
    const char* f32;
  } fcases[] = {
      {0.3f, "0.3"}, {0.5f, "0.5"}, {1.0f, "1.0"}, {0.000001f, "0.000001"}, {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {-2.5f, "-2.5"},
  };
  for (auto& c : fcases) EXPECT_EQ(json::format_f32(c.v), c.f32) << c.v;

  EXPECT_EQ(json::format_f64(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json::format_f64(std::nan("")), "null");
  EXPECT_EQ(json::write(json::value(json::f32_value(0.3f))), "0.3");
}

TEST(JsonWriter, Escapes) {
  std::string in = "q\"b\\s/\b\t\n\f\r";
  in += '\0';
  in += "\x01\x1f" "ё€😀";
  json::value v = json::string(in);
  EXPECT_EQ(json::write(v), "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0000\\u0001\\u001fё€😀\"");
}

TEST(JsonWriter, EscapesAtEveryPlaceOfALongText) {
  const std::pair<char, std::string> escapes[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
  for (const auto& [c, e] : escapes)
    for (std::size_t at = 0; at < 20; ++at) {
      std::string in(20, 'a');
      in[at] = c;
      std::string out;
      json::escape_string(out, in);
      EXPECT_EQ(out, '"' + std::string(at, 'a') + e + std::string(19 - at, 'a') + '"') << int(c) << " at " << at;
    }
  // Every other byte from 0x20 up goes out as it is, those above 0x7f too.
  std::string plain;
  for (int b = 0x20; b < 0x100; ++b)
    if (b != '"' && b != '\\') plain += static_cast<char>(b);
  std::string out;
  json::escape_string(out, plain);
  EXPECT_EQ(out, '"' + plain + '"');
}

TEST(JsonWriter, TextWrittenAlreadyGoesInAsItIs) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("a").raw("[1, 2]").key("b").begin_array().raw("{}").raw("3").end_array().end_object();
  EXPECT_EQ(out, R"({"a":[1, 2],"b":[{},3]})");
}

TEST(JsonWriter, CompactOrderedContainers) {
  auto v = json::parse(R"( { "b" : [1, -2, 3.5, true, null], "a" : {"z":"x", "y":{}} } )");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write(*v), R"({"b":[1,-2,3.5,true,null],"a":{"z":"x","y":{}}})");
}

TEST(JsonReader, RoundTrips) {
  const char* texts[] = {
      R"({"a":1,"b":[true,false,null],"c":"ü\"\\"})",
      R"([18446744073709551615,-9223372036854775808,0.1,1e+300])",
      R"({"nested":{"deep":[[[[{"k":[]}]]]]}})",
  };
  for (auto t : texts) {
    auto v = json::parse(t);
    ASSERT_TRUE(v) << t << ": " << v.error();
    EXPECT_EQ(json::write(*v), t);
  }
}

TEST(JsonReader, IntegersStayApartFromFloats) {
  auto v = json::parse(R"([1, 1.0, 1e3, -7, 18446744073709551615, 18446744073709551616, 0.1])");
  ASSERT_TRUE(v);
  auto& a = v->get_array();
  EXPECT_TRUE(a[0].is_int64());
  EXPECT_TRUE(a[1].is_double());
  EXPECT_TRUE(a[2].is_double());
  EXPECT_TRUE(a[3].is_int64());
  EXPECT_TRUE(a[4].is_uint64());
  EXPECT_TRUE(a[5].is_double());
  EXPECT_EQ(a[6].get_double(), 0.1);  // exact reading
}

TEST(JsonReader, RefusesWhatIsNotStrictJson) {
  const char* bad[] = {
      "", "   ", "{", "{\"a\":1,}", "[1,]", "// c\n1", "{\"a\":1} x", "{'a':1}", "\"\xff\"",
      "\xEF\xBB\xBF{}", "NaN", "01",
  };
  for (auto t : bad) EXPECT_FALSE(json::parse(t)) << t;
  json::ParseOptions o;
  o.allow_bom = true;
  EXPECT_TRUE(json::parse("\xEF\xBB\xBF{}", o));
}

TEST(JsonReader, ReportsDuplicatesWithTheirPlace) {
  auto r = json::parse_strict(R"({"a":1,"a":2,"o":{"x":true,"x":false},"l":[{"k":1,"k":2}]})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->duplicates.size(), 3u);
  EXPECT_EQ(r->duplicates[0].path, "");
  EXPECT_EQ(r->duplicates[0].key, "a");
  EXPECT_EQ(r->duplicates[1].path, "/o");
  EXPECT_EQ(r->duplicates[2].path, "/l/0");
  // The last member wins.
  EXPECT_EQ(r->v.at("a").as_int64(), 2);
  EXPECT_EQ(r->v.at("o").at("x").as_bool(), false);
  EXPECT_EQ(json::parse(R"({"a":1,"a":1})").error(), "duplicate field `a`");
}

TEST(JsonReader, Descriptions) {
  struct Case {
    const char* text;
    const char* desc;
  } cases[] = {
      {"null", "null"},         {"true", "boolean `true`"}, {"5", "integer `5`"},
      {"-5", "integer `-5`"},   {"2.0", "floating point `2.0`"}, {"\"x\"", "string \"x\""},
      {"[1]", "sequence"},      {"{}", "map"},
  };
  for (auto& c : cases) EXPECT_EQ(json::describe(*json::parse(c.text)), c.desc);
  EXPECT_EQ(json::get_u32(*json::parse("-1")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::get_u32(*json::parse("2.0")).error(),
            "invalid type: floating point `2.0`, expected u32");
  EXPECT_EQ(json::get_i32(*json::parse("2147483648")).error(),
            "invalid value: integer `2147483648`, expected i32");
}

TEST(JsonReader, LargeObjectsStayFast) {
  // 100,000 keys: hashed look-up keeps reading and finding linear.
  std::string t = "{";
  for (int i = 0; i < 100000; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  t += "}";
  auto v = json::parse(t);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->at("k99999").as_int64(), 99999);
  EXPECT_EQ(json::write(*v), t);
}

TEST(JsonMembers, ReadLenientlyWithTheEmptyValueForAnyOther) {
  const json::value rec = *json::parse(
      R"({"t":"x","e":"","b":true,"f":false,"i":5,"n":-3,"u":18446744073709551615,"d":2.5,)"
      R"("big":4294967297,"z":null,"a":[1],"o":{"t":"y"},"s1":"1","s0":"true"})");
  const json::object& o = rec.get_object();
  struct Case {
    const char* key;
    const char* text;
    bool flag;
    double number;
    std::optional<double> opt;
    std::uint32_t low;
  } cases[] = {
      {"t", "x", false, 0, {}, 0},
      {"e", "", false, 0, {}, 0},
      {"b", "", true, 0, {}, 0},
      {"f", "", false, 0, {}, 0},
      {"i", "", false, 5, 5, 5},
      {"n", "", false, -3, -3, 0},
      {"u", "", false, 18446744073709551615.0, 18446744073709551615.0, 0xFFFFFFFFu},
      {"d", "", false, 2.5, 2.5, 0},
      {"big", "", false, 4294967297.0, 4294967297.0, 1},
      {"z", "", false, 0, {}, 0},
      {"a", "", false, 0, {}, 0},
      {"o", "", false, 0, {}, 0},
      {"s1", "1", false, 0, {}, 0},
      {"s0", "true", false, 0, {}, 0},
      {"missing", "", false, 0, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::text_of(o, c.key), c.text) << c.key;
    EXPECT_EQ(json::text_of(rec, c.key), c.text) << c.key;
    EXPECT_EQ(json::text_view_of(o, c.key), c.text) << c.key;
    EXPECT_EQ(json::text_view_of(rec, c.key), c.text) << c.key;
    EXPECT_EQ(json::flag_of(o, c.key), c.flag) << c.key;
    EXPECT_EQ(json::flag_of(rec, c.key), c.flag) << c.key;
    EXPECT_EQ(json::number_of(o, c.key), c.number) << c.key;
    EXPECT_EQ(json::number_of(rec, c.key), c.number) << c.key;
    EXPECT_EQ(json::opt_number_of(o, c.key), c.opt) << c.key;
    EXPECT_EQ(json::low_u32_of(o, c.key), c.low) << c.key;
    EXPECT_EQ(json::low_u32_of(rec, c.key), c.low) << c.key;
  }
  // A record that is no object has no members.
  for (const char* text : {R"(["t"])", R"("t")", "null", "7"}) {
    const json::value v = *json::parse(text);
    EXPECT_EQ(json::text_of(v, "t"), "") << text;
    EXPECT_FALSE(json::flag_of(v, "t")) << text;
    EXPECT_EQ(json::number_of(v, "t"), 0) << text;
    EXPECT_EQ(json::low_u32_of(v, "t"), 0u) << text;
  }
  // The view points into the record.
  EXPECT_EQ(json::text_view_of(o, "t").data(), o.at("t").get_string().data());
}
