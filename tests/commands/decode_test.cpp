// Every decoder kind against absent, null, wrong type, out of range and integer-versus-float
// members, and the object and array forms of the records with their length errors.
#include "commands/decode.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace tw::cmd {
namespace {

// opt and to_value call each other, so this declaration must stand before the template. The
// recursion ends after one step, because opt passes on the bare held value, not another optional.
json::value to_value(const Decoded& d);

// An empty optional prints as null. A held value is put back into Decoded, so optional and
// required kinds share one rendering: an optional double of 2 becomes a plain double and prints
// 2.0. This relies on the variant choosing the alternative of the held type itself.
template <class T>
json::value opt(const std::optional<T>& o) {
  if (!o) return nullptr;
  return to_value(Decoded(*o));
}

json::value to_value(const Decoded& d) {
  // The visitor names json::value as its return type because the branches yield texts, arrays,
  // objects and numbers, and std::visit needs one common type. The type tests run at compile time,
  // so only the branch for the active alternative has to compile.
  return std::visit(
      [](const auto& x) -> json::value {
        using T = std::decay_t<decltype(x)>;
        // A Decoded that was never filled prints as the text monostate, which none of the tables
        // expect, so such a result fails its row. Floats in the next branch go through f32_value
        // because widening 0.3f to double would show extra digits where the table expects 0.3.
        if constexpr (std::is_same_v<T, std::monostate>) return "monostate";
        else if constexpr (std::is_same_v<T, float>) return json::f32_value(x);
        else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                           std::is_same_v<T, std::optional<bool>> ||
                           std::is_same_v<T, std::optional<double>> ||
                           std::is_same_v<T, std::optional<std::uint32_t>> ||
                           std::is_same_v<T, std::optional<std::int64_t>> ||
                           std::is_same_v<T, std::optional<std::vector<std::string>>>)
          return opt(x);
        else if constexpr (std::is_same_v<T, std::optional<json::value>>)
          return x ? *x : json::value("none");  // an optional JSON value never holds null
        else if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                           std::is_same_v<T, std::vector<std::int64_t>>) {
          json::array a;
          // Order and duplicates are carried over as decoded, so the row ["b","a","b"] would fail
          // if the decoder sorted or merged its elements.
          for (const auto& e : x) a.emplace_back(e);
          return a;
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
          json::object o;
          // std::map iterates in key order, so expected texts for this kind must list their keys
          // sorted, whatever the order in the input.
          for (const auto& [k, v] : x) o[k] = v;
          return o;
        } else if constexpr (std::is_same_v<T, std::vector<ParamSet>>) {
          json::array a;
          // Members are written as id, then value, even if the input had them the other way round
          // or used the array form. A null value is printed as null, not dropped.
          for (const auto& p : x) a.push_back(json::object{{"id", p.id}, {"value", p.value}});
          return a;
        } else if constexpr (std::is_same_v<T, SfxMetadata> || std::is_same_v<T, StartOpts>)
          return to_json(x);
        else
          return json::value(x);
      },
      d);
}

// One table row, filled by position. The comparison is on exact text, so expected must match in
// member order and number format too: =2 and =2.0 are different outcomes.
struct Case {
  Kind kind;
  const char* args;      // the whole argument object; the key is always k
  const char* expected;  // "=" and the decoded value as JSON, or the cause after the wrapper
};

// The cause for an absent key names the command and key again, so the whole message reads: invalid
// args `k` for command `c`: command c missing required key k. Only the part after the wrapper is
// kept here, since run strips the rest.
constexpr const char* kMissing = "command c missing required key k";

// Decodes parameter k of command c and renders the outcome for comparison.
std::string run(Kind kind, const char* args_text) {
  auto args = json::parse(args_text);
  // A row whose JSON does not parse yields its own text, so a typo in a table shows up as a
  // mismatch with the parser's message instead of an access to a missing value.
  if (!args) return "bad test input: " + args.error();
  // decode gets the whole argument object, not the value of k, because only then can it tell an
  // absent key from one that is null.
  auto d = decode(Param{"k", kind}, "c", *args);
  // The leading equals sign keeps results apart from errors: a decoded string comes back as ="x",
  // while an error cause has no such mark.
  if (d) return "=" + json::write(to_value(*d));
  const std::string prefix = "invalid args `k` for command `c`: ";
  // rfind with position 0 can match only at the start, so this is a prefix test. An error lacking
  // the wrapper is returned marked as unwrapped and matches no row, which means the error rows
  // check the wrapper as well as the cause.
  if (d.error().rfind(prefix, 0) != 0) return "unwrapped: " + d.error();
  return d.error().substr(prefix.size());
}

// EXPECT_EQ does not stop the loop, so one run reports all failing rows. They share a single
// source line, hence the kind and arguments in the message to identify the row. run returns a
// std::string, so the text is compared and not the pointers.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(run(c.kind, c.args), c.expected) << "kind " << kind_token(c.kind) << ", args " << c.args;
}

// Key lookup is case-sensitive, so K does not satisfy k, and unrelated keys are ignored. Nothing
// is coerced: "true", 1 and 0 are not booleans. Optional kinds take absent and null as empty, but
// a wrong type is still an error, with the same wording as the required kind.
TEST(Decode, TextsAndBooleans) {
  check({
      {Kind::Str, "{}", kMissing},
      {Kind::Str, R"({"K":"a"})", kMissing},
      {Kind::Str, R"({"k":null})", "invalid type: null, expected a string"},
      {Kind::Str, R"({"k":5})", "invalid type: integer `5`, expected a string"},
      {Kind::Str, R"({"k":true})", "invalid type: boolean `true`, expected a string"},
      {Kind::Str, R"({"k":"a\"b"})", R"(="a\"b")"},
      {Kind::Str, R"({"k":"","other":1})", R"(="")"},
      {Kind::OptStr, "{}", "=null"},
      {Kind::OptStr, R"({"k":null})", "=null"},
      {Kind::OptStr, R"({"k":"x"})", R"(="x")"},
      {Kind::OptStr, R"({"k":[]})", "invalid type: sequence, expected a string"},
      {Kind::Bool, "{}", kMissing},
      {Kind::Bool, R"({"k":null})", "invalid type: null, expected a boolean"},
      {Kind::Bool, R"({"k":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {Kind::Bool, R"({"k":1})", "invalid type: integer `1`, expected a boolean"},
      {Kind::Bool, R"({"k":false})", "=false"},
      {Kind::OptBool, "{}", "=null"},
      {Kind::OptBool, R"({"k":null})", "=null"},
      {Kind::OptBool, R"({"k":true})", "=true"},
      {Kind::OptBool, R"({"k":0})", "invalid type: integer `0`, expected a boolean"},
  });
}

// Float kinds accept JSON integers, so 1 decodes to 1.0. The largest unsigned 64-bit integer has
// no exact double; it rounds to 2^64, which prints as 1.8446744073709552e+19.
TEST(Decode, Floats) {
  check({
      {Kind::F32, "{}", kMissing},
      {Kind::F32, R"({"k":null})", "invalid type: null, expected f32"},
      {Kind::F32, R"({"k":"x"})", R"(invalid type: string "x", expected f32)"},
      {Kind::F32, R"({"k":1})", "=1.0"},
      {Kind::F32, R"({"k":0.3})", "=0.3"},
      {Kind::F32, R"({"k":-2})", "=-2.0"},
      {Kind::F64, "{}", kMissing},
      {Kind::F64, R"({"k":null})", "invalid type: null, expected f64"},
      {Kind::F64, R"({"k":true})", "invalid type: boolean `true`, expected f64"},
      {Kind::F64, R"({"k":1.25})", "=1.25"},
      {Kind::F64, R"({"k":-7})", "=-7.0"},
      {Kind::F64, R"({"k":18446744073709551615})", "=1.8446744073709552e+19"},
      {Kind::OptF64, "{}", "=null"},
      {Kind::OptF64, R"({"k":null})", "=null"},
      {Kind::OptF64, R"({"k":2})", "=2.0"},
      {Kind::OptF64, R"({"k":"2"})", R"(invalid type: string "2", expected f64)"},
  });
}

TEST(Decode, NarrowingToF32) {
  // C++ does not define a plain cast of a double outside the float range, so these lines pin down
  // what narrow_f32 gives there: an infinity that keeps the sign.
  EXPECT_EQ(narrow_f32(1e39), INFINITY);
  EXPECT_EQ(narrow_f32(-1e39), -INFINITY);
  EXPECT_EQ(narrow_f32(1e308), INFINITY);
  // Within half a unit above the largest float the nearest float is still the largest.
  EXPECT_EQ(narrow_f32(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 102)), FLT_MAX);
  // FLT_MAX is 2^128 - 2^104 and floats of that size are 2^104 apart. Adding 2^103 lands exactly
  // halfway to 2^128; the tie goes to the even neighbour, which is out of range, hence infinity.
  // Adding 2^102 stays below halfway and rounds back to FLT_MAX.
  EXPECT_EQ(narrow_f32(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103)), INFINITY);
  // The double 0.1 and the float 0.1f are different numbers, so this holds only if the result was
  // rounded to float precision.
  EXPECT_EQ(narrow_f32(0.1), 0.1f);
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this case.
  EXPECT_TRUE(std::isnan(narrow_f32(NAN)));
}

// Two causes are kept apart: invalid type for a value that is not an integer, invalid value for an
// integer out of range. Notation decides the first, so 2.0 and 1e3 count as floats although they
// are whole. For u32, 4294967295 passes and 4294967296 fails. 2^63 is still read as an integer, so
// i64 reports its value, while 2^64 arrives as a float, so u64 reports its type.
TEST(Decode, Integers) {
  check({
      {Kind::U32, "{}", kMissing},
      {Kind::U32, R"({"k":null})", "invalid type: null, expected u32"},
      {Kind::U32, R"({"k":2})", "=2"},
      {Kind::U32, R"({"k":0})", "=0"},
      {Kind::U32, R"({"k":4294967295})", "=4294967295"},
      {Kind::U32, R"({"k":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {Kind::U32, R"({"k":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {Kind::U32, R"({"k":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {Kind::U32, R"({"k":-1})", "invalid value: integer `-1`, expected u32"},
      {Kind::U32, R"({"k":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {Kind::U32, R"({"k":"2"})", R"(invalid type: string "2", expected u32)"},
      {Kind::OptU32, "{}", "=null"},
      {Kind::OptU32, R"({"k":null})", "=null"},
      {Kind::OptU32, R"({"k":20})", "=20"},
      {Kind::OptU32, R"({"k":20.5})", "invalid type: floating point `20.5`, expected u32"},
      {Kind::OptU32, R"({"k":-3})", "invalid value: integer `-3`, expected u32"},
      {Kind::U64, "{}", kMissing},
      {Kind::U64, R"({"k":0})", "=0"},
      {Kind::U64, R"({"k":18446744073709551615})", "=18446744073709551615"},
      {Kind::U64, R"({"k":-7})", "invalid value: integer `-7`, expected u64"},
      {Kind::U64, R"({"k":1.5})", "invalid type: floating point `1.5`, expected u64"},
      // Beyond 64 bits the reader holds a float.
      {Kind::U64, R"({"k":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {Kind::I64, "{}", kMissing},
      {Kind::I64, R"({"k":null})", "invalid type: null, expected i64"},
      {Kind::I64, R"({"k":-7})", "=-7"},
      {Kind::I64, R"({"k":-9223372036854775808})", "=-9223372036854775808"},
      {Kind::I64, R"({"k":9223372036854775807})", "=9223372036854775807"},
      {Kind::I64, R"({"k":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {Kind::I64, R"({"k":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {Kind::OptI64, "{}", "=null"},
      {Kind::OptI64, R"({"k":null})", "=null"},
      {Kind::OptI64, R"({"k":3})", "=3"},
      {Kind::OptI64, R"({"k":"3"})", R"(invalid type: string "3", expected i64)"},
  });
}

// One bad element fails the whole list or map, and the cause describes that element without its
// position or key. A required Json accepts null, since null is itself a JSON value, and fails only
// when the key is absent; OptJson turns both cases into none.
TEST(Decode, ListsMapsAndJson) {
  check({
      {Kind::StrList, "{}", kMissing},
      {Kind::StrList, R"({"k":null})", "invalid type: null, expected a sequence"},
      {Kind::StrList, R"({"k":[]})", "=[]"},
      {Kind::StrList, R"({"k":["b","a","b"]})", R"(=["b","a","b"])"},
      {Kind::StrList, R"({"k":["a",1]})", "invalid type: integer `1`, expected a string"},
      {Kind::StrList, R"({"k":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {Kind::OptStrList, "{}", "=null"},
      {Kind::OptStrList, R"({"k":null})", "=null"},
      {Kind::OptStrList, R"({"k":["x"]})", R"(=["x"])"},
      {Kind::OptStrList, R"({"k":[null]})", "invalid type: null, expected a string"},
      {Kind::I64List, "{}", kMissing},
      {Kind::I64List, R"({"k":[]})", "=[]"},
      {Kind::I64List, R"({"k":[1,-2]})", "=[1,-2]"},
      {Kind::I64List, R"({"k":[1,2.5]})", "invalid type: floating point `2.5`, expected i64"},
      {Kind::I64List, R"({"k":[9223372036854775808]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {Kind::I64List, R"({"k":{}})", "invalid type: map, expected a sequence"},
      {Kind::TextMap, "{}", kMissing},
      {Kind::TextMap, R"({"k":null})", "invalid type: null, expected a map"},
      {Kind::TextMap, R"({"k":{}})", "={}"},
      {Kind::TextMap, R"({"k":{"a":"1","b":"2"}})", R"(={"a":"1","b":"2"})"},
      {Kind::TextMap, R"({"k":{"a":"1","b":2}})", "invalid type: integer `2`, expected a string"},
      {Kind::TextMap, R"({"k":[]})", "invalid type: sequence, expected a map"},
      {Kind::Json, "{}", kMissing},
      {Kind::Json, R"({"k":null})", "=null"},
      {Kind::Json, R"({"k":{"z":1,"a":[2,"x"]}})", R"(={"z":1,"a":[2,"x"]})"},
      {Kind::OptJson, "{}", R"(="none")"},
      {Kind::OptJson, R"({"k":null})", R"(="none")"},
      {Kind::OptJson, R"({"k":5})", "=5"},
  });
}

// Arguments that are not an object act as if they had no keys: a required kind reports the key
// missing and an optional one is empty. Even the JSON string "k" does not count as having the key.
TEST(Decode, ArgumentsThatAreNotAnObject) {
  for (const char* args : {"null", "[1]", R"("k")", "3"}) {
    EXPECT_EQ(run(Kind::Str, args), kMissing) << args;
    EXPECT_EQ(run(Kind::OptU32, args), "=null") << args;
  }
}

// A record may be an object or an array of its fields in order. Elements are checked before the
// length, so [5] fails on its type while ["a"] fails with length 1. Surplus array elements are an
// error, but surplus object keys are ignored. A null value is accepted, a missing one is not, and
// {} reports id first.
TEST(Decode, ParamSetList) {
  check({
      {Kind::ParamSets, "{}", kMissing},
      {Kind::ParamSets, R"({"k":null})", "invalid type: null, expected a sequence"},
      {Kind::ParamSets, R"({"k":{"id":"a","value":1}})", "invalid type: map, expected a sequence"},
      {Kind::ParamSets, R"({"k":[{"id":"a","value":1,"extra":0},["b",[1,2]]]})",
       R"(=[{"id":"a","value":1},{"id":"b","value":[1,2]}])"},
      {Kind::ParamSets, R"({"k":[{"id":"a","value":null}]})", R"(=[{"id":"a","value":null}])"},
      {Kind::ParamSets, R"({"k":[{"value":1}]})", "missing field `id`"},
      {Kind::ParamSets, R"({"k":[{"id":"a"}]})", "missing field `value`"},
      {Kind::ParamSets, R"({"k":[{}]})", "missing field `id`"},
      {Kind::ParamSets, R"({"k":[{"id":5,"value":1}]})", "invalid type: integer `5`, expected a string"},
      {Kind::ParamSets, R"({"k":[["a"]]})", "invalid length 1, expected struct ParamSet with 2 elements"},
      {Kind::ParamSets, R"({"k":[[]]})", "invalid length 0, expected struct ParamSet with 2 elements"},
      {Kind::ParamSets, R"({"k":[[5]]})", "invalid type: integer `5`, expected a string"},
      {Kind::ParamSets, R"({"k":[["a",1,2]]})", "invalid length 3, expected fewer elements in array"},
      {Kind::ParamSets, R"({"k":["a"]})", R"(invalid type: string "a", expected struct ParamSet)"},
      {Kind::ParamSets, R"({"k":[{"id":"a","value":1},7]})",
       "invalid type: integer `7`, expected struct ParamSet"},
  });
}

// Begins with the equals sign because it is compared with the output of run. All eight members are
// printed even when empty, so a new member in the JSON output, or a change of order, also changes
// this text.
constexpr const char* kEmptyMeta =
    R"(={"folders":[],"tags":[],"folder_associations":{},"tag_associations":{},"kind_hidden":[],"kind_overrides":{},"disk_covers":{},"names":{}})";

// All fields may be left out, in both forms, so {} and [] give the empty record, unlike ParamSet,
// where a short array fails. Null does not stand for a default: a null folders or disk_covers is a
// type error. Array positions follow the printed order, with eight places, so a ninth element
// gives invalid length 9. Output order does not depend on the input: disk_covers comes first in
// one row and is still printed after kind_overrides.
TEST(Decode, SfxMetadataRecord) {
  check({
      {Kind::SfxMeta, "{}", kMissing},
      {Kind::SfxMeta, R"({"k":null})", "invalid type: null, expected struct SfxMetadata"},
      {Kind::SfxMeta, R"({"k":"x"})", R"(invalid type: string "x", expected struct SfxMetadata)"},
      {Kind::SfxMeta, R"({"k":{}})", kEmptyMeta},
      {Kind::SfxMeta, R"({"k":{"unknown":1}})", kEmptyMeta},
      {Kind::SfxMeta, R"({"k":[]})", kEmptyMeta},
      {Kind::SfxMeta,
       R"({"k":{"disk_covers":{"d":"c.png"},"folders":[{"name":"n","color":"#fff","icon":"i"}],"tags":[["t","red","x","cv"]],"folder_associations":{"a.wav":["n"]},"kind_hidden":["loop"],"kind_overrides":{"a.wav":"sfx"}}})",
       R"(={"folders":[{"name":"n","color":"#fff","icon":"i"}],"tags":[{"name":"t","color":"red","icon":"x","cover":"cv"}],"folder_associations":{"a.wav":["n"]},"tag_associations":{},"kind_hidden":["loop"],"kind_overrides":{"a.wav":"sfx"},"disk_covers":{"d":"c.png"},"names":{}})"},
      {Kind::SfxMeta, R"({"k":[[["n","c","i"]],[],{"f":["a"]}]})",
       R"(={"folders":[{"name":"n","color":"c","icon":"i"}],"tags":[],"folder_associations":{"f":["a"]},"tag_associations":{},"kind_hidden":[],"kind_overrides":{},"disk_covers":{},"names":{}})"},
      {Kind::SfxMeta, R"({"k":{"names":{"a.wav":"Гром"}}})",
       R"(={"folders":[],"tags":[],"folder_associations":{},"tag_associations":{},"kind_hidden":[],"kind_overrides":{},"disk_covers":{},"names":{"a.wav":"Гром"}})"},
      {Kind::SfxMeta, R"({"k":{"names":{"a.wav":null}}})", "invalid type: null, expected a string"},
      {Kind::SfxMeta, R"({"k":[[],[],{},{},[],{},{},{},1]})", "invalid length 9, expected fewer elements in array"},
      {Kind::SfxMeta, R"({"k":[null]})", "invalid type: null, expected a sequence"},
      {Kind::SfxMeta, R"({"k":{"folders":null}})", "invalid type: null, expected a sequence"},
      {Kind::SfxMeta, R"({"k":{"kind_hidden":[1]}})", "invalid type: integer `1`, expected a string"},
      {Kind::SfxMeta, R"({"k":{"folder_associations":{"a":"b"}}})",
       R"(invalid type: string "b", expected a sequence)"},
      {Kind::SfxMeta, R"({"k":{"tag_associations":[]}})", "invalid type: sequence, expected a map"},
      {Kind::SfxMeta, R"({"k":{"kind_overrides":{"a":1}}})", "invalid type: integer `1`, expected a string"},
      {Kind::SfxMeta, R"({"k":{"disk_covers":null}})", "invalid type: null, expected a map"},
  });
}

// These records are reached through the folders list of SfxMetadata. name, color and icon are
// required; cover may be absent but not null. An array may therefore stop after three elements, as
// ["n","c","i"] does in the test above, yet the error for two elements speaks of 4, the full field
// count.
TEST(Decode, CategorySettingsInsideSfxMetadata) {
  // Wraps one folder entry into complete arguments: ["n","c"] becomes
  // {"k":{"folders":[["n","c"]]}}. The closing text ends the list, the metadata record and the
  // argument object, in that order.
  auto folder = [](const char* one) { return std::string(R"({"k":{"folders":[)") + one + "]}}"; };
  struct C {
    const char* folder;
    const char* expected;
  };
  for (const C& c : std::vector<C>{
           {R"({"name":"n","color":"c"})", "missing field `icon`"},
           {R"({"icon":"i","color":"c"})", "missing field `name`"},
           {R"({"name":"n","icon":"i"})", "missing field `color`"},
           // A present field of the wrong type fails during the scan, before missing fields.
           {R"({"color":5})", "invalid type: integer `5`, expected a string"},
           {R"({"name":"n","color":"c","icon":"i","cover":null})", "invalid type: null, expected a string"},
           {R"(["n","c"])", "invalid length 2, expected struct CategorySettings with 4 elements"},
           {R"([])", "invalid length 0, expected struct CategorySettings with 4 elements"},
           {R"(["n","c","i","v","x"])", "invalid length 5, expected fewer elements in array"},
           {R"(["n",1,"i"])", "invalid type: integer `1`, expected a string"},
           {R"("x")", R"(invalid type: string "x", expected struct CategorySettings)"},
           {R"(null)", "invalid type: null, expected struct CategorySettings"},
       }) {
    // The built string is kept in a variable because run takes a bare pointer, which must stay
    // valid while the text is parsed.
    std::string args = folder(c.folder);
    EXPECT_EQ(run(Kind::SfxMeta, args.c_str()), c.expected) << c.folder;
  }
}

// Missing fields take defaults: quality 0, audio_only false, the other three null. An explicit
// null is accepted only for from, to and name; for quality and audio_only it is a type error. The
// array form fills fields in printed order, so [1080,false,1.5] sets from to 1.5 and leaves to and
// name null, and a sixth element is refused. An integer from, such as 3, becomes 3.0.
TEST(Decode, StartOptsRecord) {
  check({
      {Kind::StartOpts, "{}", kMissing},
      {Kind::StartOpts, R"({"k":null})", "invalid type: null, expected struct StartOpts"},
      {Kind::StartOpts, R"({"k":7})", "invalid type: integer `7`, expected struct StartOpts"},
      {Kind::StartOpts, R"({"k":{}})", R"(={"quality":0,"audio_only":false,"from":null,"to":null,"name":null})"},
      {Kind::StartOpts, R"({"k":[]})", R"(={"quality":0,"audio_only":false,"from":null,"to":null,"name":null})"},
      {Kind::StartOpts, R"({"k":{"name":"clip","to":null,"from":3,"audio_only":true,"quality":720,"x":1}})",
       R"(={"quality":720,"audio_only":true,"from":3.0,"to":null,"name":"clip"})"},
      {Kind::StartOpts, R"({"k":[1080,false,1.5]})",
       R"(={"quality":1080,"audio_only":false,"from":1.5,"to":null,"name":null})"},
      {Kind::StartOpts, R"({"k":[1,false,null,null,null,6]})", "invalid length 6, expected fewer elements in array"},
      {Kind::StartOpts, R"({"k":{"quality":null}})", "invalid type: null, expected u32"},
      {Kind::StartOpts, R"({"k":{"quality":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {Kind::StartOpts, R"({"k":{"quality":-1}})", "invalid value: integer `-1`, expected u32"},
      {Kind::StartOpts, R"({"k":{"quality":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {Kind::StartOpts, R"({"k":{"audio_only":null}})", "invalid type: null, expected a boolean"},
      {Kind::StartOpts, R"({"k":{"from":"1"}})", R"(invalid type: string "1", expected f64)"},
      {Kind::StartOpts, R"({"k":{"name":5}})", "invalid type: integer `5`, expected a string"},
  });
}

}  // namespace
}  // namespace tw::cmd
