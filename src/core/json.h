// JSON for the whole program: the value type (Boost.JSON: ordered objects with hashed look-up,
// integers apart from floats), a strict reader that reports duplicate keys, and a writer that owns
// the exact number and escape forms of the files the program keeps.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw::json {

using value = boost::json::value;
using object = boost::json::object;
using array = boost::json::array;
using string = boost::json::string;

// A key that appeared more than once inside one object. `path` names the object: "" for the
// top-level value, "/key" and "/0" for members and elements below it ("/a/3/b").
struct Duplicate {
  std::string path;
  std::string key;
};

struct Parsed {
  value v;                          // for a repeated key the last member wins
  std::vector<Duplicate> duplicates;
};

struct ParseOptions {
  bool allow_bom = false;      // a leading U+FEFF is refused unless this is set
  std::size_t max_depth = 512;
};

// Strict RFC 8259 reading: no comments, no trailing commas, no text after the value, valid
// UTF-8. Floats are read exactly (shortest round trip); a number beyond the range of a double
// (1e400) is an error, not an infinity. Integers stay integers (int64, or uint64 above the
// int64 range); integers beyond 64 bits become floats.
// `sp` gives the memory of the value: a short-lived value read into a record is best made in a
// boost::json::monotonic_resource that the caller keeps for the duration.
std::expected<Parsed, std::string> parse_strict(std::string_view text, ParseOptions opts = {},
                                                boost::json::storage_ptr sp = {});

// parse_strict that refuses any duplicate key anywhere.
std::expected<value, std::string> parse(std::string_view text, ParseOptions opts = {},
                                        boost::json::storage_ptr sp = {});

// Shortest text that reads back as the same value at the given width, in the program's form:
// plain decimal in the middle range (1.0, 0.5, 1336.0), else d.ddde±X (1e+16, 2.5e-7).
std::string format_f64(double v);
std::string format_f32(float v);

// The double whose shortest text is the float's shortest text (0.3f -> 0.3), so that a 32-bit
// value placed in a JSON value is written as the user sees it.
double f32_value(float v);

// A number narrowed to the nearest 32-bit float; beyond the range, an infinity of its sign.
float narrow_f32(double d);

// The error of a record that holds a float that is not finite, where the text must hold a number.
inline constexpr std::string_view kNotFinite = "float must be finite";

// Appends JSON text. Compact (indent 0): no blanks, no line breaks. Indented: each member on a
// line of its own, `indent` spaces a level, a blank after each colon, empty containers as [] and {}.
class Writer {
 public:
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& str(std::string_view s);
  Writer& opt_str(const std::optional<std::string>& s);
  Writer& boolean(bool b);
  Writer& null();
  Writer& i64(std::int64_t v);
  Writer& u64(std::uint64_t v);
  Writer& f64(double v);   // non-finite -> null, noted in wrote_non_finite()
  Writer& f32(float v);    // non-finite -> null, noted in wrote_non_finite()
  Writer& val(const value& v);
  // A value given as JSON text written already, placed as it is.
  Writer& raw(std::string_view json);
  // A key known to need no escapes (a record's field name).
  Writer& plain_key(std::string_view k);
  Writer& str_list(const std::vector<std::string>& l);

  // A float that was not finite went out as null.
  bool wrote_non_finite() const { return non_finite_; }

 private:
  void sep();
  void end(char close);
  void newline(std::size_t level);
  std::string& out_;
  int indent_ = 0;
  std::vector<bool> first_;  // one entry per open container: no member written yet
  bool after_key_ = false;
  bool non_finite_ = false;
};

void escape_string(std::string& out, std::string_view s);
std::string write(const value& v);

// ---- Reading records: the descriptions a reader gives for a value that does not fit. ----

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const value& v);
std::string invalid_type(const value& v, std::string_view expected);
std::string invalid_value(const value& v, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);

using Err = std::string;
template <class T>
using Res = std::expected<T, Err>;

Res<std::string> get_string(const value& v);
Res<bool> get_bool(const value& v);
Res<double> get_f64(const value& v);   // any number
Res<float> get_f32(const value& v);    // any number, narrowed to the nearest float (narrow_f32)
Res<std::int32_t> get_i32(const value& v);
Res<std::uint32_t> get_u32(const value& v);
Res<std::int64_t> get_i64(const value& v);
Res<std::uint64_t> get_u64(const value& v);
Res<std::optional<std::string>> get_opt_string(const value& v);  // null -> none
Res<std::vector<std::string>> get_string_list(const value& v);
Res<std::vector<std::int64_t>> get_i64_list(const value& v);

// ---- One member of a record read leniently: a member that is absent or of another type gives
// "", false or 0. Given as a value, a record that is no object has no members. ----

std::string_view text_view_of(const object& o, std::string_view key);  // a view into `o`
std::string_view text_view_of(const value& o, std::string_view key);
std::string text_of(const object& o, std::string_view key);
std::string text_of(const value& o, std::string_view key);
bool flag_of(const object& o, std::string_view key);  // true only for `true`
bool flag_of(const value& o, std::string_view key);
// Any number, integer or float.
double number_of(const object& o, std::string_view key);
double number_of(const value& o, std::string_view key);
std::optional<double> opt_number_of(const object& o, std::string_view key);  // none for no number
// A non-negative integer's low 32 bits.
std::uint32_t low_u32_of(const object& o, std::string_view key);
std::uint32_t low_u32_of(const value& o, std::string_view key);

// Reads a whole file as text. Errors carry the system's message.
Res<std::string> read_file(const std::string& path);

}  // namespace tw::json
