/*
 * Reads JSON text into Boost values, writes values back as text, and picks typed fields out of
 * them. Parsing drives Handler, whose callbacks fill a value stack while a parallel stack of
 * levels tracks the position, so repeated keys are reported with the path of their object. Writer
 * produces text piece by piece, and its separator step, run before each key and value, decides on
 * commas and line breaks from per-container state. The get_ readers fail with a message naming the
 * found and the expected type, while the _of readers fall back to an empty, false or zero result.
 * Number formatting is shared by the writer and the messages.
 */
#include "core/json.h"

#include "core/try.h"

#include <fmt/format.h>

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace tw::json {

namespace {

// Builds the value through Boost's value_stack and notes repeated keys per object. Numbers are
// collected as text and converted with from_chars, which is exact.
struct Handler {
  // Boost's parser requires these four limits of its handler. The largest size_t means no limit on
  // sizes, so of the two only nesting depth is bounded, through ParseOptions.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  boost::json::value_stack st;
  std::string num;
  // Collects a key that arrives in several parts; it must be empty again before the next key
  // starts, which on_key sees to.
  std::string key;
  struct Level {
    bool is_object;
    std::size_t index = 0;           // arrays: index of the next element
    std::string cur_key;             // objects: key of the member being read
    // The keys met so far in this object; stays empty for an array.
    std::unordered_set<std::string> keys;
  };
  // One entry for each open container, outermost first. Empty while a top-level scalar is read.
  std::vector<Level> levels;
  // One entry for each repetition, in text order: a key written three times in one object gives
  // two.
  std::vector<Duplicate> dups;

  // The path of the innermost open container, not of the member being read. In
  // {"a":[{},{"x":1,"x":2}]} the repeated x is noted with the path "/a/1": the outer object's
  // current key, then the array's index. For the outermost container the path is empty. Keys go in
  // as they are, without escaping.
  std::string path() const {
    std::string p;
    // levels.back() is the container being filled; its own path is made of the parents' slots.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
      p += '/';
      if (levels[i].is_object)
        p += levels[i].cur_key;
      else
        p += std::to_string(levels[i].index);
    }
    return p;
  }
  // Runs after each complete value, so that the index names the next element. Objects need no step
  // here, since on_key sets their position.
  void element_done() {
    if (!levels.empty() && !levels.back().is_object) ++levels.back().index;
  }

  // Must be set before parsing starts: on_document_begin hands it to the value stack, which then
  // builds the tree in that memory.
  boost::json::storage_ptr sp;
  bool on_document_begin(boost::json::error_code&) {
    st.reset(sp);
    return true;
  }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code&) {
    levels.push_back(Level{false, 0, {}, {}});
    return true;
  }
  bool on_array_end(std::size_t n, boost::json::error_code&) {
    st.push_array(n);
    // The level goes first, so that element_done advances the parent's index and not that of the
    // array just closed.
    levels.pop_back();
    element_done();
    return true;
  }
  bool on_object_begin(boost::json::error_code&) {
    levels.push_back(Level{true, 0, {}, {}});
    return true;
  }
  bool on_object_end(std::size_t n, boost::json::error_code&) {
    // Replaces the n keys and n values on top of the stack with one object, which relies on each
    // key having been pushed before its value.
    st.push_object(n);
    levels.pop_back();
    element_done();
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    // Parts of a long string gather on the stack until on_string pushes the last one and completes
    // it.
    st.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    st.push_string(s);
    element_done();
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    // The last part completes the key; only now can it be compared with the earlier ones.
    key.append(s.data(), s.size());
    auto& lv = levels.back();
    // insert reports false when the key is already in this object's set. The repetition is only
    // noted and parsing goes on; whether it is an error is left to the caller.
    if (!lv.keys.insert(key).second) {
      lv.cur_key = key;
      std::string p = path();
      dups.push_back({std::move(p), key});
    }
    lv.cur_key = key;
    st.push_key(key);
    key.clear();
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    num.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    // Boost's integer is already exact, so text collected from earlier parts is dropped, or it
    // would run into the next number.
    num.clear();
    st.push_int64(i);
    element_done();
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    num.clear();
    st.push_uint64(u);
    element_done();
    return true;
  }
  bool on_double(double d, boost::json::string_view s, boost::json::error_code& ec) {
    num.append(s.data(), s.size());
    // Starts from Boost's own result, which stays in place should the conversion write nothing.
    double exact = d;
    // The text "1e-400" is out of range here and keeps Boost's zero, while "1e400", infinite in
    // Boost's reading, stops the parse below.
    auto r = std::from_chars(num.data(), num.data() + num.size(), exact);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars leaves the value alone out of range. Too small is zero, as Boost computed
      // it; too large has no double, and a stored file that holds one is not readable.
      if (std::isinf(d)) {
        ec = boost::json::error::exponent_overflow;
        return false;
      }
      exact = d;
    }
    num.clear();
    st.push_double(exact);
    element_done();
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    st.push_bool(b);
    element_done();
    return true;
  }
  bool on_null(boost::json::error_code&) {
    st.push_null();
    element_done();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

std::pair<int, int> line_col(std::string_view text, std::size_t off) {
  int line = 1, col = 1;
  for (std::size_t i = 0; i < off && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return {line, col};
}

}  // namespace

std::expected<Parsed, std::string> parse_strict(std::string_view text, ParseOptions opts,
                                                boost::json::storage_ptr sp) {
  // A UTF-8 byte order mark is not JSON. When allowed it is cut off before parsing, so positions
  // in later messages count from the byte after it.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    if (!opts.allow_bom) return std::unexpected(std::string("expected value at line 1 column 1"));
    text.remove_prefix(3);
  }
  boost::json::parse_options po;
  po.max_depth = opts.max_depth;
  boost::json::basic_parser<Handler> p(po);
  p.handler().sp = std::move(sp);
  boost::json::error_code ec;
  // The false says that no more text follows, which makes a value broken off at the end an error
  // instead of a pause.
  std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  // The parser stops after one complete value without an error of its own, so leftover text as in
  // "{} x" has to be turned into one here.
  if (!ec && n < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    auto [l, c] = line_col(text, n);
    // Text that is empty or blank gets its own message, whatever error Boost gave for it.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
      return std::unexpected(fmt::format("EOF while parsing a value at line {} column {}", l, c));
    return std::unexpected(fmt::format("{} at line {} column {}", ec.message(), l, c));
  }
  // Built in place: assigning a value made in another memory resource would copy the tree.
  return Parsed{p.handler().st.release(), std::move(p.handler().dups)};
}

// As parse_strict, but a repeated key is an error. The message names the first one found and
// leaves out its path.
std::expected<value, std::string> parse(std::string_view text, ParseOptions opts, boost::json::storage_ptr sp) {
  auto r = TW_TRY(parse_strict(text, opts, std::move(sp)));
  if (!r.duplicates.empty()) return std::unexpected(duplicate_field(r.duplicates.front().key));
  return std::move(r.v);
}

// ---- numbers ----

namespace {

// Appends the shortest text that reads back as `v`, in the program's form: plain decimal for a
// magnitude in [lo, hi), else d.ddde±X. Nothing is allocated but the output's own growth.
template <class F>
void append_float(std::string& out, F v, double lo, double hi) {
  // JSON has no text for infinity or NaN. Writer sets its non_finite_ mark before it gets here, so
  // the replacement can be noticed.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Zero lies below `lo` and would otherwise come out as "0e+0". The sign is asked for with
  // signbit because -0.0 compares equal to 0.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // The significant digits without the point, and the decimal exponent of the first digit.
  char sci[64];
  // The sign is taken off here and written once further down, so that the digits and the range
  // test deal with the magnitude alone.
  const F a = std::fabs(v);
  const char* end = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(sci), end, 'e');
  char digits[64];
  // For 1234.5 to_chars gives "1.2345e+03", from which come the digits "12345", nd = 5 and exp =
  // 3.
  std::size_t nd = 0;
  for (const char* q = sci; q < e; ++q)
    if (*q >= '0' && *q <= '9') digits[nd++] = *q;
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  int exp = 0;
  const char* q = e + 1;
  const bool neg_exp = q < end && *q == '-';
  if (q < end && (*q == '-' || *q == '+')) ++q;
  for (; q < end; ++q) exp = exp * 10 + (*q - '0');
  if (neg_exp) exp = -exp;

  if (std::signbit(v)) out += '-';
  // The range is compared at the value's own width.
  if (a >= static_cast<F>(lo) && a < static_cast<F>(hi)) {
    if (exp >= 0) {
      // The first digit stands at 10^exp, so exp + 1 digits come before the point. 1500 has the
      // digits "15" and int_len 4: two zeros fill it up to "1500.0". 1234.5 is split after four
      // digits instead.
      const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
        // The ".0" keeps a whole number a floating point one when it is read back.
        out += ".0";
      } else {
        out.append(digits, int_len);
        out += '.';
        out.append(digits + int_len, nd - int_len);
      }
    } else {
      out += "0.";
      // The exponent counts the places after the point up to the first digit: 0.00012 has exp =
      // -4, hence three zeros before "12".
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
  } else {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, nd - 1);
    }
    out += 'e';
    // The exponent is signed and has no padding: 1e16 gives "1e+16" and 1e-7 gives "1e-7".
    out += exp < 0 ? '-' : '+';
    char buf[16];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, exp < 0 ? -exp : exp).ptr);
  }
}

template <class I>
void append_int(std::string& out, I v) {
  // Large enough for any 64-bit integer, whose longest text is 20 characters with its sign.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

std::string format_f64(double v) {
  std::string out;
  append_float(out, v, 1e-5, 1e16);
  return out;
}
// The bounds are narrowed to float before the comparison. As a double, 1e-6f is slightly less than
// 1e-6, yet it still counts as in range and prints as "0.000001".
std::string format_f32(float v) {
  std::string out;
  append_float(out, v, 1e-6, 1e13);
  return out;
}

// The double that has the float's shortest decimal text: 0.1f gives 0.1, where a plain cast would
// give 0.10000000149011612.
double f32_value(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// ---- writer ----

namespace {

// A mark in the high bit of each of the eight bytes of `v` that must be escaped (a control
// character, '"' or '\'). Marks above the first may be false; the first is exact.
inline std::uint64_t escape_marks(std::uint64_t v) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  // Subtracting 0x20 sets the high bit of a byte below it (0x0A becomes 0xEA), and ~v drops bytes
  // that had that bit already, so UTF-8 bytes are not marked. The XORs turn a quote or backslash
  // into a zero byte. A borrow only travels to higher bytes, which is why the lowest mark can be
  // relied on.
  return ((v - 0x20 * ones) & ~v & highs) | zero_bytes(v ^ (0x22 * ones)) | zero_bytes(v ^ (0x5C * ones));
}

void append_escape(std::string& out, unsigned char c) {
  static const char* hex = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(u, 6);
    }
  }
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

// Appends `s` in quotes. Stretches without special bytes are copied in one piece, and bytes from
// 0x80 up pass through unchanged.
void escape_string(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // the start of the bytes not yet copied
  // Eight bytes at a time while none needs an escape; the first that does is found exactly.
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // The first character has to be in the lowest byte, because the marks are exact, and searched,
    // from that end.
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    const std::uint64_t m = escape_marks(v);
    if (m == 0) {
      p += 8;
      continue;
    }
    // A mark is the top bit of its byte: one in the third byte is bit 23, and 23 / 8 moves p on by
    // 2. The count of zeros is undefined for 0, which the test above has ruled out.
    p += __builtin_ctzll(m) / 8;
    out.append(run, static_cast<std::size_t>(p - run));
    append_escape(out, static_cast<unsigned char>(*p));
    run = ++p;
  }
  // The last bytes, fewer than eight, are tested one by one. `run` may still start well before p.
  for (; p < end; ++p) {
    if (!needs_escape(static_cast<unsigned char>(*p))) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    append_escape(out, static_cast<unsigned char>(*p));
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

void Writer::newline(std::size_t level) {
  out_ += '\n';
  out_.append(level * static_cast<std::size_t>(indent_), ' ');
}
// Must run before anything is written for a key or value. A value right after its key takes no
// comma or line break; otherwise all but the first entry of a container get a comma. first_ holds
// one flag for each open container, so its size is also the indent level.
void Writer::sep() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    if (indent_ > 0) newline(first_.size());
  }
}
// Needs an open container. The flag is popped before the line break, so the bracket lines up with
// the parent's level; an empty container stays on one line as {} or [].
void Writer::end(char close) {
  bool empty = first_.back();
  first_.pop_back();
  if (indent_ > 0 && !empty) newline(first_.size());
  out_ += close;
}
Writer& Writer::begin_object() {
  // The separator belongs to the parent, so it comes before the new container's flag is pushed.
  sep();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_object() {
  end('}');
  return *this;
}
Writer& Writer::begin_array() {
  sep();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_array() {
  end(']');
  return *this;
}
Writer& Writer::key(std::string_view k) {
  sep();
  escape_string(out_, k);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
  return *this;
}
// Copies the key without escaping, so it must hold no quote, backslash or control character.
Writer& Writer::plain_key(std::string_view k) {
  sep();
  out_ += '"';
  out_ += k;
  out_ += indent_ > 0 ? "\": " : "\":";
  after_key_ = true;
  return *this;
}
Writer& Writer::str(std::string_view s) {
  sep();
  escape_string(out_, s);
  return *this;
}
Writer& Writer::opt_str(const std::optional<std::string>& s) { return s ? str(*s) : null(); }
Writer& Writer::boolean(bool b) {
  sep();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  sep();
  out_ += "null";
  return *this;
}
Writer& Writer::i64(std::int64_t v) {
  sep();
  append_int(out_, v);
  return *this;
}
Writer& Writer::u64(std::uint64_t v) {
  sep();
  append_int(out_, v);
  return *this;
}
Writer& Writer::f64(double v) {
  sep();
  // The output stays valid JSON with a null in this place; the mark records that a number was
  // lost.
  if (!std::isfinite(v)) non_finite_ = true;
  append_float(out_, v, 1e-5, 1e16);
  return *this;
}
Writer& Writer::f32(float v) {
  sep();
  if (!std::isfinite(v)) non_finite_ = true;
  append_float(out_, v, 1e-6, 1e13);
  return *this;
}
Writer& Writer::str_list(const std::vector<std::string>& l) {
  begin_array();
  for (auto& s : l) str(s);
  return end_array();
}
// Inserts the text unchecked and without new indentation, so it must be exactly one complete JSON
// value.
Writer& Writer::raw(std::string_view json) {
  sep();
  out_ += json;
  return *this;
}
// Calls itself for nested values, so the stack depth grows with the nesting of the tree.
Writer& Writer::val(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return null();
    case boost::json::kind::bool_: return boolean(v.get_bool());
    case boost::json::kind::int64: return i64(v.get_int64());
    case boost::json::kind::uint64: return u64(v.get_uint64());
    case boost::json::kind::double_: return f64(v.get_double());
    case boost::json::kind::string: return str(std::string_view(v.get_string()));
    case boost::json::kind::array:
      begin_array();
      for (auto& e : v.get_array()) val(e);
      return end_array();
    case boost::json::kind::object:
      begin_object();
      for (auto& m : v.get_object()) {
        key(std::string_view(m.key()));
        val(m.value());
      }
      return end_object();
  }
  return *this;
}

std::string write(const value& v) {
  std::string out;
  Writer(out).val(v);
  return out;
}

// ---- record reading ----

std::string describe(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return fmt::format("boolean `{}`", v.get_bool());
    case boost::json::kind::int64: return fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64: return fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_: {
      std::string t = format_f64(v.get_double());
      return fmt::format("floating point `{}`", t);
    }
    case boost::json::kind::string: {
      std::string s;
      escape_string(s, std::string_view(v.get_string()));
      return "string " + s;
    }
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "value";
}

std::string invalid_type(const value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}
std::string invalid_value(const value& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

Res<std::string> get_string(const value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return std::string(v.get_string());
}
Res<bool> get_bool(const value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get_bool();
}
// Integers are accepted too, since a whole number may be stored without a point. Beyond 2^53 they
// round to a nearby double.
Res<double> get_f64(const value& v) {
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return std::unexpected(invalid_type(v, "f64"));
}
Res<float> get_f32(const value& v) {
  auto d = get_f64(v);
  // Builds the message anew, so that it names f32 and not the f64 of the inner call.
  if (!d) return std::unexpected(invalid_type(v, "f32"));
  return narrow_f32(*d);
}

// Handles magnitudes beyond float's range itself, because a plain cast is undefined for them.
// 3.4028235e38 lies just above the largest float and becomes that float; 1e39 becomes infinity.
float narrow_f32(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  double a = std::fabs(d);
  if (a > static_cast<double>(std::numeric_limits<float>::max())) {
    // Round to nearest: up to half a unit above the largest float still rounds down to it.
    const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
    // Neighbouring floats at the top of the range are 2^104 apart, so 2^103 is half a step. An
    // exact tie goes to infinity, as rounding to even does.
    float r = a >= limit ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return d < 0 ? -r : r;
  }
  return static_cast<float>(d);
}

namespace {
template <class T>
Res<T> get_int(const value& v, std::string_view what) {
  if (v.is_int64()) {
    std::int64_t x = v.get_int64();
    if constexpr (std::is_signed_v<T>) {
      if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max())
        return std::unexpected(invalid_value(v, what));
    } else {
      // The negative test comes first, since -1 cast to unsigned would be the largest 64-bit
      // number and pass as a u64.
      if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<T>::max())
        return std::unexpected(invalid_value(v, what));
    }
    return static_cast<T>(x);
  }
  if (v.is_uint64()) {
    std::uint64_t x = v.get_uint64();
    if (x > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(v, what));
    return static_cast<T>(x);
  }
  return std::unexpected(invalid_type(v, what));
}
}  // namespace

Res<std::int32_t> get_i32(const value& v) { return get_int<std::int32_t>(v, "i32"); }
Res<std::uint32_t> get_u32(const value& v) { return get_int<std::uint32_t>(v, "u32"); }
Res<std::int64_t> get_i64(const value& v) { return get_int<std::int64_t>(v, "i64"); }
Res<std::uint64_t> get_u64(const value& v) { return get_int<std::uint64_t>(v, "u64"); }

// Null gives an empty optional; any other type but a string is still an error.
Res<std::optional<std::string>> get_opt_string(const value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = TW_TRY(get_string(v));
  return std::optional<std::string>(std::move(s));
}

Res<std::vector<std::string>> get_string_list(const value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.get_array().size());
  // The first element of another type fails the whole list; no partial list is returned.
  for (auto& e : v.get_array()) {
    if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
    out.emplace_back(e.get_string());
  }
  return out;
}

Res<std::vector<std::int64_t>> get_i64_list(const value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::int64_t> out;
  for (auto& e : v.get_array()) {
    auto x = TW_TRY(get_i64(e));
    out.push_back(x);
  }
  return out;
}

namespace {
// Null both when `o` is not an object and when it has no such key, so the readers built on it need
// a single test.
const value* member_of(const value& o, std::string_view key) {
  const object* obj = o.if_object();
  return obj ? obj->if_contains(key) : nullptr;
}
// The view points into the value's own text, so it must not outlive or survive a change of that
// value. A missing field and an empty string look the same.
std::string_view text_view(const value* v) {
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}
bool flag(const value* v) { return v && v->is_bool() && v->get_bool(); }
std::optional<double> number(const value* v) {
  if (!v) return std::nullopt;
  if (auto d = get_f64(*v)) return *d;
  return std::nullopt;
}
// Keeps the low 32 bits of a larger integer, where get_u32 would refuse it: 4294967297 gives 1.
// Negative numbers, floating point ones and other types give 0.
std::uint32_t low_u32(const value* v) {
  if (!v) return 0;
  if (v->is_uint64()) return static_cast<std::uint32_t>(v->get_uint64());
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint32_t>(v->get_int64());
  return 0;
}
}  // namespace

std::string_view text_view_of(const object& o, std::string_view key) { return text_view(o.if_contains(key)); }
std::string_view text_view_of(const value& o, std::string_view key) { return text_view(member_of(o, key)); }
std::string text_of(const object& o, std::string_view key) { return std::string(text_view_of(o, key)); }
std::string text_of(const value& o, std::string_view key) { return std::string(text_view_of(o, key)); }
bool flag_of(const object& o, std::string_view key) { return flag(o.if_contains(key)); }
bool flag_of(const value& o, std::string_view key) { return flag(member_of(o, key)); }
double number_of(const object& o, std::string_view key) { return number(o.if_contains(key)).value_or(0); }
double number_of(const value& o, std::string_view key) { return number(member_of(o, key)).value_or(0); }
// Tells a missing or non-numeric field from a stored 0, which number_of cannot.
std::optional<double> opt_number_of(const object& o, std::string_view key) { return number(o.if_contains(key)); }
std::uint32_t low_u32_of(const object& o, std::string_view key) { return low_u32(o.if_contains(key)); }
std::uint32_t low_u32_of(const value& o, std::string_view key) { return low_u32(member_of(o, key)); }

Res<std::string> read_file(const std::string& path) {
  // Binary mode keeps line ends as stored, so byte offsets in the text match the file.
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::unexpected(fmt::format("{} (os error {})", std::strerror(errno), errno));
  std::ostringstream ss;
  // An empty file sets the fail bit of `ss`, not of `f`; it is not tested, so the result is an
  // empty text and not an error.
  ss << f.rdbuf();
  if (f.bad()) return std::unexpected(std::string("read failed"));
  return ss.str();
}

}  // namespace tw::json
