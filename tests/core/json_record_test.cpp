#include "core/json_record.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rec {

using namespace tw;

struct Inner {
  double a = 0;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (a, note))
constexpr auto json_rules(const Inner*) { return json::Rules<Inner>{}.required(&Inner::a); }

struct Plain {
  std::string name = "n";
  bool on = true;
  std::int32_t i = 0;
  std::uint32_t u = 0;
  std::uint64_t big = 0;
  float f = 0.5f;
  double d = 0;
  std::vector<std::string> list;
  std::set<std::string> set;
  std::map<std::string, bool> flags;
  std::optional<Inner> inner;
  std::vector<Inner> inners;
  json::value any;
  float default_ = 0;
};
BOOST_DESCRIBE_STRUCT(Plain, (), (name, on, i, u, big, f, d, list, set, flags, inner, inners, any, default_))

// A record with every special rule.
struct Special {
  std::string id;
  std::optional<std::string> shown;
  std::optional<std::vector<Inner>> parts;
  double score = 0;
  float wide = 0;
  json::object extra;
};
BOOST_DESCRIBE_STRUCT(Special, (), (id, shown, parts, score, wide))
constexpr auto json_rules(const Special*) {
  return json::Rules<Special>{}
      .required(&Special::id)
      .omit_when_absent(&Special::shown)
      .lenient(&Special::parts)
      .one_as_list(&Special::parts)
      .write_only(&Special::score)
      .wide_floats()
      .keep_unknown(&Special::extra);
}

struct Strict {
  std::string a;
  std::uint32_t b = 0;
};
BOOST_DESCRIBE_STRUCT(Strict, (), (a, b))
constexpr auto json_rules(const Strict*) {
  return json::Rules<Strict>{}.required(&Strict::a).unknown(json::Unknown::refuse).array_form().keyed_errors();
}

}  // namespace rec

namespace tw {
namespace {

using rec::Plain;
using rec::Special;
using rec::Strict;

// Every case is read both ways: from text (the fast reader) and from a parsed value.
template <class T>
std::pair<json::Res<T>, json::Res<T>> both(std::string_view text) {
  auto v = json::parse_strict(text);
  json::Res<T> from_value = v ? json::from_value<T>(v->v) : json::Res<T>(std::unexpected(v.error()));
  return {json::read<T>(text), std::move(from_value)};
}

// Fields left out at their initial values, and a record that is an array of its fields.
struct Quiet {
  std::string name;
  std::string cover;
  bool err = false;
  std::uint32_t n = 7;
};
BOOST_DESCRIBE_STRUCT(Quiet, (), (name, cover, err, n))
constexpr auto json_rules(const Quiet*) {
  return json::Rules<Quiet>{}.omit_when_default(&Quiet::cover, &Quiet::err, &Quiet::n);
}

struct Triple {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  double secs = 0;
};
BOOST_DESCRIBE_STRUCT(Triple, (), (size, mtime, secs))
constexpr auto json_rules(const Triple*) { return json::Rules<Triple>{}.array_only(); }

TEST(Records, WrittenInDeclarationOrderWithTheProgramsNumberForms) {
  Plain p;
  p.name = "a\"b\n";
  p.i = -3;
  p.u = 4294967295u;
  p.big = 18446744073709551615ull;
  p.f = 0.3f;
  p.d = 1336;
  p.list = {"x", "ё"};
  p.set = {"b", "a", "b"};
  p.flags = {{"z", false}, {"a", true}};
  p.inner = rec::Inner{0.1, std::nullopt};
  p.inners = {{1e16, "n"}};
  p.any = json::object{{"k", json::array{1, 2.5, nullptr}}};
  p.default_ = 2;
  const char* text =
      R"({"name":"a\"b\n","on":true,"i":-3,"u":4294967295,"big":18446744073709551615,"f":0.3,)"
      R"("d":1336.0,"list":["x","ё"],"set":["a","b"],"flags":{"a":true,"z":false},)"
      R"("inner":{"a":0.1,"note":null},"inners":[{"a":1e+16,"note":"n"}],"any":{"k":[1,2.5,null]},"default":2.0})";
  EXPECT_EQ(json::to_text(p), text);
  auto back = json::read<Plain>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json::to_text(*back), text);
  EXPECT_EQ(json::write(json::to_value(p)), text);
  EXPECT_EQ(json::to_text(Plain{}, 2).substr(0, 22), "{\n  \"name\": \"n\",\n  \"on");
  EXPECT_EQ(json::to_text(std::vector<Plain>{}, 2), "[]");
}

TEST(Records, StrictReading) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: readable
  } cases[] = {
      {"{}", nullptr},
      {R"({"other":[1,{"deep":true}],"other":2})", nullptr},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","name":"a"})", "duplicate field `name`"},
      {R"({"on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"i":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"u":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"u":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"big":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"d":18446744073709551616})", nullptr},
      {R"({"f":"1"})", "invalid type: string \"1\", expected f32"},
      {R"({"list":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"list":null})", "invalid type: null, expected a sequence"},
      {R"({"flags":[]})", "invalid type: sequence, expected a map"},
      {R"({"flags":{"a":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"inner":{}})", "missing field `a`"},
      {R"({"inner":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"({"inners":[{"a":1},5]})", "invalid type: integer `5`, expected struct Inner"},
      {"[]", "invalid type: sequence, expected struct Plain"},
  };
  for (auto& c : cases) {
    auto [t, v] = both<Plain>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(t) << c.text << ": " << t.error();
    } else {
      ASSERT_FALSE(t) << c.text;
      EXPECT_EQ(t.error(), c.error) << c.text;
    }
    // A parsed value has merged its repeated keys already.
    if (std::string_view(c.text).find("duplicate") == std::string_view::npos &&
        (c.error == nullptr || std::string_view(c.error).find("duplicate") == std::string_view::npos)) {
      EXPECT_EQ(bool(v), bool(t)) << c.text;
      if (!v && !t) {
        EXPECT_EQ(v.error(), t.error()) << c.text;
      }
    }
  }
  auto p = json::read<Plain>(R"({"flags":{"f":true,"f":false},"set":["x","x"],"f":1,"default":1e39})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->flags.at("f"));
  EXPECT_EQ(p->set.size(), 1u);
  EXPECT_EQ(p->f, 1.0f);
  EXPECT_TRUE(std::isinf(p->default_));
  EXPECT_EQ(p->name, "n");  // a missing key keeps the initial value
}

TEST(Records, TextsThatAreNotJson) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", nullptr},
      {"{\"d\":1e400}", nullptr},
      {"{\"a\":[1,}", nullptr},
      {"{\"name\":\"\xff\"}", nullptr},
      {"{\"name\":\"a\x01\"}", nullptr},
  };
  for (auto& c : cases) {
    auto r = json::read<Plain>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), json::parse_strict(c.text).error()) << c.text;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  json::ReadOptions bom;
  bom.allow_bom = true;
  EXPECT_TRUE(json::read<Plain>("\xEF\xBB\xBF{}", bom));
}

TEST(Records, SpecialRules) {
  auto s = json::read<Special>(
      R"({"id":"x","score":1,"score":{"any":[1]},"parts":{"a":2},"wide":0.1,"u":[1],"u":2,"w":{"k":1}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->score, 0);                  // never read, and its repetition is no fault
  ASSERT_TRUE(s->parts);
  EXPECT_EQ(s->parts->size(), 1u);         // one element in place of the list
  EXPECT_EQ(json::to_text(*s),
            R"({"id":"x","parts":[{"a":2.0,"note":null}],"score":0.0,"wide":0.10000000149011612,)"
            R"("u":2,"w":{"k":1}})");
  // A part that does not fit leaves the list out; a fault elsewhere still fails.
  auto lenient = json::read<Special>(R"({"id":"x","parts":[{"a":1},{"note":"no a"}]})");
  ASSERT_TRUE(lenient);
  EXPECT_FALSE(lenient->parts);
  EXPECT_FALSE(json::read<Special>(R"({"id":"x","parts":[{"a":1},]})"));
  EXPECT_EQ(json::read<Special>(R"({"shown":"s"})").error(), "missing field `id`");
  EXPECT_EQ(json::read<Special>(R"({"id":"x","id":"y"})").error(), "duplicate field `id`");
}

TEST(Records, RefusedKeysArraysAndKeyedErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":"x","b":1})", nullptr},
      {R"({"a":"x","c":1})", "unknown field `c`"},
      {R"({"a":1})", "invalid type: integer `1`, expected a string (key `a`)"},
      {R"(["x",1])", nullptr},
      {R"(["x"])", nullptr},
      {R"([])", "invalid length 0, expected struct Strict with 2 elements"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["x",1,2])", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Strict"},
  };
  for (auto& c : cases) {
    auto [t, v] = both<Strict>(c.text);
    ASSERT_EQ(bool(t), c.error == nullptr) << c.text;
    ASSERT_EQ(bool(v), c.error == nullptr) << c.text;
    if (c.error) {
      EXPECT_EQ(t.error(), c.error) << c.text;
      EXPECT_EQ(v.error(), c.error) << c.text;
    }
  }
}

TEST(Records, NonFiniteFloats) {
  Plain p;
  p.d = std::nan("");
  EXPECT_NE(json::to_text(p).find("\"d\":null"), std::string::npos);
  EXPECT_EQ(json::to_text_finite(p).error(), json::kNotFinite);
  p.d = 0;
  p.inner = rec::Inner{INFINITY, {}};
  EXPECT_FALSE(json::to_text_finite(p));
}

}  // namespace
}  // namespace tw

namespace rec {

TEST(Records, DefaultsLeftOutAndArrayRecords) {
  EXPECT_EQ(json::to_text(Quiet{"a", "", false, 7}), R"({"name":"a"})");
  EXPECT_EQ(json::to_text(Quiet{"a", "c", true, 1}), R"({"name":"a","cover":"c","err":true,"n":1})");
  EXPECT_EQ(json::write(json::to_value(Quiet{"a", "", false, 3})), R"({"name":"a","n":3})");
  EXPECT_EQ(json::read<Quiet>(R"({"name":"a","err":false})")->err, false);

  EXPECT_EQ(json::to_text(Triple{1, 2, 12.0}), "[1,2,12.0]");
  EXPECT_EQ(json::write(json::to_value(Triple{1, 2, 0.5})), "[1,2,0.5]");
  auto t = json::read<Triple>("[3,4,1e1]");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->secs, 10.0);
  EXPECT_EQ(json::read<Triple>("[1,2]").error(), "invalid length 2, expected struct Triple with 3 elements");
  EXPECT_EQ(json::read<Triple>("[1,2,3,4]").error(), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(json::read<Triple>("[1.0,2,3]").error(), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(json::read<Triple>(R"({"size":1,"mtime":2,"secs":3})").error(),
            "invalid type: map, expected struct Triple");
}

}  // namespace rec
