// The fast strict reader behind json::read: simdjson's DOM parser checks the whole text (UTF-8
// once over the buffer, every value, also those that are skipped) and keeps every member of an
// object in order, repeated keys included, so the record reader sees them as they were written.
#include "core/json_record.h"
#include "core/try.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>

namespace tw::json::detail {

namespace sj = simdjson::dom;

static_assert(sizeof(sj::element) == sizeof(TextNode::raw));
static_assert(std::is_trivially_copyable_v<sj::element>);
static_assert(kPadding >= simdjson::SIMDJSON_PADDING);

namespace {

constexpr std::size_t kMaxDepth = 512;           // as parse_strict
constexpr std::size_t kKeptCapacity = 8u << 20;  // a parser grown beyond this is let go after use

sj::element el(const TextNode& n) {
  sj::element e;
  std::memcpy(static_cast<void*>(&e), n.raw, sizeof e);
  return e;
}

TextNode node(const sj::element& e) {
  TextNode n;
  std::memcpy(n.raw, static_cast<const void*>(&e), sizeof e);
  return n;
}

value convert(const sj::element& e) {
  switch (e.type()) {
    case sj::element_type::ARRAY: {
      sj::array list = e.get_array().value_unsafe();
      array a;
      for (sj::element x : list) a.push_back(convert(x));
      return a;
    }
    case sj::element_type::OBJECT: {
      sj::object members = e.get_object().value_unsafe();
      object o;
      // A repeated key keeps its first place and its last value, as parse_strict does.
      for (sj::key_value_pair kv : members) o[kv.key] = convert(kv.value);
      return o;
    }
    case sj::element_type::INT64: return value(e.get_int64().value_unsafe());
    case sj::element_type::UINT64: return value(e.get_uint64().value_unsafe());
    case sj::element_type::DOUBLE: return value(e.get_double().value_unsafe());
    case sj::element_type::STRING: return value(string(e.get_string().value_unsafe()));
    case sj::element_type::BOOL: return value(e.get_bool().value_unsafe());
    case sj::element_type::NULL_VALUE: return value(nullptr);
  }
  return value(nullptr);
}

sj::parser& thread_parser() {
  thread_local sj::parser p;
  return p;
}

// The text with every integer beyond 64 bits written as a float ("…616" -> "…616.0"): the fast
// reader refuses such integers, the exact reader reads them as floats. `t` is valid JSON.
std::string widen_big_integers(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 64);
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, t.size());
      out.append(t, i, j - i);
      i = j;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i + (c == '-' ? 1 : 0);
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      bool integer = !(j < t.size() && (t[j] == '.' || t[j] == 'e' || t[j] == 'E'));
      out.append(t, i, j - i);
      if (integer) {
        std::int64_t s;
        std::uint64_t u;
        bool fits = std::from_chars(t.data() + i, t.data() + j, s).ec == std::errc{} ||
                    (c != '-' && std::from_chars(t.data() + i, t.data() + j, u).ec == std::errc{});
        if (!fits) out += ".0";
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

Kind TextNode::kind() const {
  switch (el(*this).type()) {
    case sj::element_type::ARRAY: return Kind::array;
    case sj::element_type::OBJECT: return Kind::object;
    case sj::element_type::INT64: return Kind::i64;
    case sj::element_type::UINT64: return Kind::u64;
    case sj::element_type::DOUBLE: return Kind::f64;
    case sj::element_type::STRING: return Kind::string;
    case sj::element_type::BOOL: return Kind::boolean;
    case sj::element_type::NULL_VALUE: return Kind::null;
  }
  return Kind::null;
}
bool TextNode::boolean() const { return el(*this).get_bool().value_unsafe(); }
std::int64_t TextNode::i64() const { return el(*this).get_int64().value_unsafe(); }
std::uint64_t TextNode::u64() const { return el(*this).get_uint64().value_unsafe(); }
double TextNode::f64() const { return el(*this).get_double().value_unsafe(); }
std::string_view TextNode::str() const { return el(*this).get_string().value_unsafe(); }

namespace {
// The count of a container, which simdjson saturates at 0xFFFFFF: counted for a longer one.
template <class C>
std::size_t count(const C& c) {
  std::size_t n = c.size();
  if (n < 0xFFFFFF) return n;
  n = 0;
  for ([[maybe_unused]] auto x : c) ++n;
  return n;
}
}  // namespace

std::size_t TextNode::size() const {
  sj::element e = el(*this);
  if (e.type() == sj::element_type::ARRAY) return count(e.get_array().value_unsafe());
  return count(e.get_object().value_unsafe());
}

void TextNode::each_element(FnRef<bool(const TextNode&)> f) const {
  sj::array a = el(*this).get_array().value_unsafe();
  for (sj::element x : a)
    if (!f(node(x))) return;
}

void TextNode::each_member(FnRef<bool(std::string_view, const TextNode&)> f) const {
  sj::object o = el(*this).get_object().value_unsafe();
  for (sj::key_value_pair kv : o)
    if (!f(kv.key, node(kv.value))) return;
}

value TextNode::to_value() const { return convert(el(*this)); }

std::string TextNode::describe() const {
  switch (kind()) {
    case Kind::array: return "sequence";
    case Kind::object: return "map";
    default: return json::describe(to_value());
  }
}

bool TextNode::strings(std::vector<std::string>& out, std::string& err) const {
  sj::array a = el(*this).get_array().value_unsafe();
  out.clear();
  out.reserve(size());
  for (sj::element x : a) {
    std::string_view s;
    if (x.get_string().get(s) != simdjson::SUCCESS) {
      err = err_type(node(x), "a string");
      return false;
    }
    out.emplace_back(s);
  }
  return true;
}

Res<void> parse_text(std::string_view text, const ReadOptions& o, FnRef<void(const TextNode&)> use) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    if (!o.allow_bom) return std::unexpected(std::string("expected value at line 1 column 1"));
    text.remove_prefix(3);
  }
  sj::parser& p = thread_parser();
  auto attempt = [&](std::string_view t, bool padded) -> simdjson::error_code {
    if (p.capacity() < t.size())
      if (auto e = p.allocate(t.size(), kMaxDepth); e != simdjson::SUCCESS) return e;
    sj::element root;
    if (auto e = p.parse(t.data(), t.size(), !padded).get(root); e != simdjson::SUCCESS) return e;
    use(node(root));
    return simdjson::SUCCESS;
  };
  simdjson::error_code e = attempt(text, o.padded);
  if (e != simdjson::SUCCESS) {
    // The exact reader says where a text is wrong; where it finds nothing wrong, the text holds
    // integers beyond 64 bits, which it reads as floats.
    TW_TRY(parse_strict(text, ParseOptions{false, kMaxDepth}));
    std::string widened = widen_big_integers(text);
    e = widened == text ? e : attempt(widened, false);
  }
  if (p.capacity() > kKeptCapacity) p = sj::parser();
  if (e != simdjson::SUCCESS) return std::unexpected(std::string(simdjson::error_message(e)));
  return {};
}

}  // namespace tw::json::detail
