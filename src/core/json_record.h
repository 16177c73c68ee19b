// Records described once. A record is a plain struct with a BOOST_DESCRIBE_STRUCT beside it; the
// strict reader and the exact writer below work from that description alone:
//
//   struct Clip {
//     std::string id;                      // a key's name is the member's (a final _ is dropped:
//     std::optional<std::string> title;    //  `default_` is the key "default")
//     std::uint32_t uses = 0;              // a missing key keeps the member's initial value
//   };
//   BOOST_DESCRIBE_STRUCT(Clip, (), (id, title, uses))
//
//   json::Res<Clip> c = json::read<Clip>(text);          // strict text: see "Reading" below
//   json::Res<Clip> a = json::from_value<Clip>(value);   // a value parsed already (arguments)
//   std::string t = json::to_text(*c);                   // {"id":"…","title":null,"uses":0}
//   json::value v = json::to_value(*c);
//
// A record with a special rule says so in `json_rules`, found beside the record by argument-
// dependent look-up; it names members, never lists the fields again:
//
//   constexpr auto json_rules(const Clip*) {
//     return json::Rules<Clip>{}.required(&Clip::id).omit_when_absent(&Clip::title);
//   }
//
// Other rules: omit_when_default (a field equal to its initial value is not written: an empty
// text, a false), array_only (a record read and written as an array of exactly its fields).
//
// Members may be bool, integers (strict: a fraction or an exponent is a type error, a value out
// of range a value error), float (written at 32 bits: 0.3f is 0.3) and double, std::string,
// json::value, std::optional (null is absent), std::vector, std::set, std::map and
// std::unordered_map with text keys, std::pair (a list of exactly two values: ["a", 1]), and
// other described records.
//
// Reading: the value must be an object (or, for a record with array_form, an array of the fields
// in order); a field given twice fails with "duplicate field `k`"; other keys are skipped (or
// refused, or kept and written back, per record); a missing field keeps its initial value, a
// required one fails with "missing field `k`". Error texts are those of core/json ("invalid type:
// null, expected a string"). A map takes the last of a repeated key. The text reader is as strict
// as parse_strict (no byte-order mark, no text after the value, valid UTF-8, no number beyond a
// double's range) and gives its error texts.
#pragma once

#include "core/json.h"
#include "core/try.h"

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::json {

// ---- rules of one record ----

enum class Unknown {
  skip,    // a key the record does not have is read as any JSON value and dropped
  refuse,  // ... fails the record with "unknown field `k`"
  keep,    // ... is kept in the record's extra object and written back after the fields
};

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
inline constexpr std::size_t kFieldCount = boost::mp11::mp_size<Members<T>>::value;

// The position of a described member (a compile-time error for one that is not described).
template <class T, class M>
constexpr std::size_t field_index(M T::*p) {
  std::size_t i = 0, found = kFieldCount<T>;
  boost::mp11::mp_for_each<Members<T>>([&](auto d) {
    using D = decltype(d);
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(D::pointer)>, M T::*>)
      if (D::pointer == p) found = i;
    ++i;
  });
  if (found == kFieldCount<T>) throw "not a described member";
  return found;
}

template <class T>
struct Rules {
  static_assert(kFieldCount<T> <= 64, "a record has at most 64 fields");
  using Mask = std::uint64_t;

  Mask required_ = 0;     // a missing key fails the record
  Mask write_only_ = 0;   // written, never read: the key is skipped like an unknown one
  Mask omit_absent_ = 0;  // an absent optional is left out of the text instead of null
  Mask omit_default_ = 0;  // a field equal to its initial value is left out of the text
  Mask lenient_ = 0;      // a value that does not fit leaves the field at its initial value
  Mask one_as_list_ = 0;  // a list field also takes a single element in place of the list
  Unknown unknown_ = Unknown::skip;
  object T::*extra_ = nullptr;   // Unknown::keep: where the other keys go (a member not described)
  bool keyed_errors_ = false;    // a field's error ends with " (key `k`)"
  bool array_form_ = false;      // an array of the fields in order is read as the record too
  bool array_only_ = false;      // read and written only as an array of the fields in order
  bool wide_floats_ = false;     // 32-bit floats are written as their 64-bit widening
  T (*when_missing_)() = nullptr;  // the record that keys missing from the text leave (T{} when none)

  template <class... P>
  constexpr Rules required(P... p) const { return with(&Rules::required_, p...); }
  // Every field but the ones named is required.
  template <class... P>
  constexpr Rules required_all_but(P... p) const {
    Rules r = with(&Rules::required_, p...);
    r.required_ = ~r.required_ & all();
    return r;
  }
  template <class... P>
  constexpr Rules write_only(P... p) const { return with(&Rules::write_only_, p...); }
  template <class... P>
  constexpr Rules omit_when_absent(P... p) const { return with(&Rules::omit_absent_, p...); }
  template <class... P>
  constexpr Rules omit_when_default(P... p) const { return with(&Rules::omit_default_, p...); }
  template <class... P>
  constexpr Rules lenient(P... p) const { return with(&Rules::lenient_, p...); }
  template <class... P>
  constexpr Rules one_as_list(P... p) const { return with(&Rules::one_as_list_, p...); }
  constexpr Rules unknown(Unknown u) const { Rules r = *this; r.unknown_ = u; return r; }
  constexpr Rules keep_unknown(object T::*extra) const {
    Rules r = *this;
    r.unknown_ = Unknown::keep;
    r.extra_ = extra;
    return r;
  }
  constexpr Rules keyed_errors() const { Rules r = *this; r.keyed_errors_ = true; return r; }
  constexpr Rules array_form() const { Rules r = *this; r.array_form_ = true; return r; }
  // An array of exactly the fields: missing or extra elements and an object are refused.
  constexpr Rules array_only() const {
    Rules r = *this;
    r.array_form_ = r.array_only_ = true;
    return r;
  }
  constexpr Rules wide_floats() const { Rules r = *this; r.wide_floats_ = true; return r; }
  constexpr Rules when_missing(T (*f)()) const { Rules r = *this; r.when_missing_ = f; return r; }

  constexpr bool has(Mask m, std::size_t i) const { return (m >> i) & 1u; }

 private:
  static constexpr Mask all() {
    return kFieldCount<T> == 64 ? ~Mask{0} : (Mask{1} << kFieldCount<T>) - 1;
  }
  template <class... P>
  constexpr Rules with(Mask Rules::*m, P... p) const {
    Rules r = *this;
    ((r.*m |= Mask{1} << field_index<T>(p)), ...);
    return r;
  }
};

void json_rules() = delete;  // the name for look-up; records give their own

template <class T>
constexpr Rules<T> rules_of() {
  if constexpr (requires { json_rules(static_cast<const T*>(nullptr)); })
    return json_rules(static_cast<const T*>(nullptr));
  else
    return Rules<T>{};
}

// ---- options of the text reader ----

struct ReadOptions {
  bool allow_bom = false;  // a leading U+FEFF is refused unless this is set
  bool padded = false;     // at least kPadding readable bytes follow the text (saves a copy)
};
inline constexpr std::size_t kPadding = 64;

// ---- what the reader and writer know of a record ----

namespace detail {

template <class T>
constexpr std::string_view raw_type_name() { return __PRETTY_FUNCTION__; }

// The type's own name without its namespaces: "MyPreset".
template <class T>
constexpr std::string_view short_type_name() {
  std::string_view s = raw_type_name<T>();
  auto at = s.find("T = ") + 4;
  auto end = s.find_first_of(";]", at);
  s = s.substr(at, end - at);
  auto colon = s.rfind("::");
  return colon == std::string_view::npos ? s : s.substr(colon + 2);
}

template <class T>
struct Shape {
  static constexpr std::size_t N = kFieldCount<T>;
  static constexpr Rules<T> rules = rules_of<T>();
  static constexpr std::array<std::string_view, N> names = [] {
    std::array<std::string_view, N> a{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto d) {
      std::string_view n = decltype(d)::name;
      if (n.size() > 1 && n.back() == '_') n.remove_suffix(1);
      a[i++] = n;
    });
    return a;
  }();
  // The field of a key: N for a key the record does not have, N + 1 for a write-only one.
  static constexpr std::size_t find(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == key) return rules.has(rules.write_only_, i) ? N + 1 : i;
    return N;
  }
  static const std::string& what() {
    static const std::string w = "struct " + std::string(short_type_name<T>());
    return w;
  }
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_list : std::false_type {};
template <class T, class A> struct is_list<std::vector<T, A>> : std::true_type {};
template <class T, class C, class A> struct is_list<std::set<T, C, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class T, class C, class A> struct is_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct is_map<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};

template <class T> struct is_pair : std::false_type {};
template <class A, class B> struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
inline constexpr bool is_record = boost::describe::has_describe_members<T>::value;

template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// ---- the values the reader walks ----

enum class Kind { null, boolean, i64, u64, f64, string, array, object };

// A value of a parsed boost::json tree.
struct ValueNode {
  const value* v;
  Kind kind() const {
    switch (v->kind()) {
      case boost::json::kind::null: return Kind::null;
      case boost::json::kind::bool_: return Kind::boolean;
      case boost::json::kind::int64: return Kind::i64;
      case boost::json::kind::uint64: return Kind::u64;
      case boost::json::kind::double_: return Kind::f64;
      case boost::json::kind::string: return Kind::string;
      case boost::json::kind::array: return Kind::array;
      case boost::json::kind::object: return Kind::object;
    }
    return Kind::null;
  }
  bool boolean() const { return v->get_bool(); }
  std::int64_t i64() const { return v->get_int64(); }
  std::uint64_t u64() const { return v->get_uint64(); }
  double f64() const { return v->get_double(); }
  std::string_view str() const { return v->get_string(); }
  std::size_t size() const { return v->is_array() ? v->get_array().size() : v->get_object().size(); }
  template <class F>
  void elements(F&& f) const {
    for (const auto& e : v->get_array())
      if (!f(ValueNode{&e})) return;
  }
  template <class F>
  void members(F&& f) const {
    for (const auto& m : v->get_object())
      if (!f(std::string_view(m.key()), ValueNode{&m.value()})) return;
  }
  value to_value() const { return *v; }
  std::string describe() const { return json::describe(*v); }
};

// A callable passed down without owning it.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, FnRef>)
  FnRef(F& f)  // takes any callable by reference
      : obj_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// A value of a text parsed by the fast reader (simdjson); valid while the read that made it runs.
struct TextNode {
  alignas(8) unsigned char raw[16];
  Kind kind() const;
  bool boolean() const;
  std::int64_t i64() const;
  std::uint64_t u64() const;
  double f64() const;
  std::string_view str() const;
  std::size_t size() const;
  void each_element(FnRef<bool(const TextNode&)> f) const;
  void each_member(FnRef<bool(std::string_view, const TextNode&)> f) const;
  template <class F>
  void elements(F&& f) const { each_element(FnRef<bool(const TextNode&)>(f)); }
  template <class F>
  void members(F&& f) const { each_member(FnRef<bool(std::string_view, const TextNode&)>(f)); }
  value to_value() const;
  std::string describe() const;
  // A list of texts read in one go (the common large case); false with `err` set on a fault.
  bool strings(std::vector<std::string>& out, std::string& err) const;
};


// Parses strictly and hands the root to `use`; fails with the reader's text for a text that is
// not JSON (the same texts as parse_strict).
Res<void> parse_text(std::string_view text, const ReadOptions& o, FnRef<void(const TextNode&)> use);

inline Err err_type(const auto& n, std::string_view what) {
  return "invalid type: " + n.describe() + ", expected " + std::string(what);
}
inline Err err_value(const auto& n, std::string_view what) {
  return "invalid value: " + n.describe() + ", expected " + std::string(what);
}

template <class T, class N>
Res<void> read_into(T& out, const N& n);

template <class T, class N>
Res<T> read_record(const N& n);

template <class X, class N>
Res<void> read_list(X& out, const N& n) {
  using E = typename X::value_type;
  if (n.kind() != Kind::array) return std::unexpected(err_type(n, "a sequence"));
  if constexpr (std::is_same_v<X, std::vector<std::string>> && std::is_same_v<N, TextNode>) {
    std::string err;
    if (!n.strings(out, err)) return std::unexpected(std::move(err));
    return {};
  } else {
    out.clear();
    if constexpr (requires { out.reserve(1); }) out.reserve(n.size());
    Res<void> r;
    n.elements([&](const N& e) {
      E x{};
      r = read_into(x, e);
      if (!r) return false;
      if constexpr (requires { out.push_back(std::move(x)); }) out.push_back(std::move(x));
      else out.insert(std::move(x));
      return true;
    });
    return r;
  }
}

template <class I, class N>
Res<void> read_int(I& out, const N& n) {
  constexpr std::string_view what = int_name<I>();
  switch (n.kind()) {
    case Kind::i64: {
      std::int64_t x = n.i64();
      bool fits;
      if constexpr (std::is_signed_v<I>)
        fits = x >= std::numeric_limits<I>::min() && x <= std::numeric_limits<I>::max();
      else
        fits = x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<I>::max();
      if (!fits) return std::unexpected(err_value(n, what));
      out = static_cast<I>(x);
      return {};
    }
    case Kind::u64: {
      std::uint64_t x = n.u64();
      if (x > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(err_value(n, what));
      out = static_cast<I>(x);
      return {};
    }
    default: return std::unexpected(err_type(n, what));
  }
}

template <class N>
std::optional<double> number(const N& n) {
  switch (n.kind()) {
    case Kind::f64: return n.f64();
    case Kind::i64: return static_cast<double>(n.i64());
    case Kind::u64: return static_cast<double>(n.u64());
    default: return std::nullopt;
  }
}

template <class T, class N>
Res<void> read_into(T& out, const N& n) {
  if constexpr (std::is_same_v<T, bool>) {
    if (n.kind() != Kind::boolean) return std::unexpected(err_type(n, "a boolean"));
    out = n.boolean();
  } else if constexpr (std::is_integral_v<T>) {
    return read_int(out, n);
  } else if constexpr (std::is_same_v<T, float>) {
    auto d = number(n);
    if (!d) return std::unexpected(err_type(n, "f32"));
    out = narrow_f32(*d);
  } else if constexpr (std::is_same_v<T, double>) {
    auto d = number(n);
    if (!d) return std::unexpected(err_type(n, "f64"));
    out = *d;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (n.kind() != Kind::string) return std::unexpected(err_type(n, "a string"));
    out.assign(n.str());
  } else if constexpr (std::is_same_v<T, value>) {
    out = n.to_value();
  } else if constexpr (is_optional<T>::value) {
    if (n.kind() == Kind::null) {
      out.reset();
    } else {
      typename T::value_type x{};
      TW_TRY(read_into(x, n));
      out = std::move(x);
    }
  } else if constexpr (is_list<T>::value) {
    return read_list(out, n);
  } else if constexpr (is_pair<T>::value) {
    if (n.kind() != Kind::array) return std::unexpected(err_type(n, "a tuple of size 2"));
    if (n.size() != 2) return std::unexpected(invalid_length(n.size(), "a tuple of size 2"));
    std::size_t i = 0;
    Res<void> r;
    n.elements([&](const N& e) {
      r = i++ == 0 ? read_into(out.first, e) : read_into(out.second, e);
      return bool(r);
    });
    return r;
  } else if constexpr (is_map<T>::value) {
    if (n.kind() != Kind::object) return std::unexpected(err_type(n, "a map"));
    out.clear();
    Res<void> r;
    n.members([&](std::string_view k, const N& v) {
      typename T::mapped_type x{};
      r = read_into(x, v);
      if (!r) return false;
      out.insert_or_assign(std::string(k), std::move(x));
      return true;
    });
    return r;
  } else if constexpr (is_record<T>) {
    auto r = TW_TRY(read_record<T>(n));
    out = std::move(r);
  } else {
    static_assert(sizeof(T) == 0, "a member type the record reader does not know");
  }
  return {};
}

// A list of the one element `n`.
template <class L, class N>
Res<void> read_one(L& out, const N& n) {
  typename L::value_type x{};
  TW_TRY(read_into(x, n));
  out.clear();
  if constexpr (requires { out.push_back(std::move(x)); }) out.push_back(std::move(x));
  else out.insert(std::move(x));
  return {};
}

// Reads field `i` of `rec` from `n`, by the record's rules.
template <class T, class N>
Res<void> read_field(T& rec, std::size_t i, const N& n) {
  using S = Shape<T>;
  if constexpr (S::N == 0) return {};  // a record of kept keys alone has no field to read
  else return boost::mp11::mp_with_index<S::N>(i, [&](auto I) -> Res<void> {
    using D = boost::mp11::mp_at_c<Members<T>, I>;
    auto& field = rec.*D::pointer;
    using F = std::remove_reference_t<decltype(field)>;
    if constexpr (is_list<F>::value) {
      if (S::rules.has(S::rules.one_as_list_, I) && n.kind() == Kind::object) return read_one(field, n);
    } else if constexpr (is_optional<F>::value) {
      if constexpr (is_list<typename F::value_type>::value)
        if (S::rules.has(S::rules.one_as_list_, I) && n.kind() == Kind::object) {
          typename F::value_type list;
          TW_TRY(read_one(list, n));
          field = std::move(list);
          return {};
        }
    }
    return read_into(field, n);
  });
}

template <class T>
T start_record() {
  constexpr auto& R = Shape<T>::rules;
  if constexpr (R.when_missing_ != nullptr) return R.when_missing_();
  else return T{};
}

template <class T>
void reset_field(T& rec, std::size_t i) {
  if constexpr (Shape<T>::N > 0) {
    T fresh = start_record<T>();
    boost::mp11::mp_with_index<Shape<T>::N>(i, [&](auto I) {
      using D = boost::mp11::mp_at_c<Members<T>, I>;
      rec.*D::pointer = std::move(fresh.*D::pointer);
    });
  }
}

template <class T, class N>
Res<T> read_record(const N& n) {
  using S = Shape<T>;
  constexpr auto& R = S::rules;
  T out = start_record<T>();
  if (n.kind() == Kind::object && !R.array_only_) {
    std::uint64_t seen = 0;
    Err err;
    bool failed = false;
    n.members([&](std::string_view key, const N& v) {
      std::size_t i = S::find(key);
      if (i == S::N + 1) return true;
      if (i == S::N) {
        if constexpr (R.unknown_ == Unknown::refuse) {
          err = "unknown field `" + std::string(key) + "`";
          failed = true;
          return false;
        } else if constexpr (R.unknown_ == Unknown::keep) {
          (out.*R.extra_)[key] = v.to_value();
        }
        return true;
      }
      if (seen >> i & 1u) {
        err = duplicate_field(key);
        failed = true;
        return false;
      }
      seen |= std::uint64_t{1} << i;
      auto r = read_field(out, i, v);
      if (r) return true;
      if (R.has(R.lenient_, i)) {
        reset_field(out, i);
        return true;
      }
      err = R.keyed_errors_ ? r.error() + " (key `" + std::string(key) + "`)" : std::move(r.error());
      failed = true;
      return false;
    });
    if (failed) return std::unexpected(std::move(err));
    for (std::size_t i = 0; i < S::N; ++i)
      if (R.has(R.required_, i) && !(seen >> i & 1u)) return std::unexpected(missing_field(S::names[i]));
    return out;
  }
  if (R.array_form_ && n.kind() == Kind::array) {
    std::size_t len = n.size(), i = 0;
    Res<void> r;
    n.elements([&](const N& e) {
      if (i >= S::N) return false;
      r = read_field(out, i++, e);
      return bool(r);
    });
    TW_TRY(std::move(r));
    if (len > S::N) return std::unexpected(invalid_length(len, "fewer elements in array"));
    for (std::size_t k = len; k < S::N; ++k)
      if (R.array_only_ || R.has(R.required_, k))
        return std::unexpected(invalid_length(len, S::what() + " with " + std::to_string(S::N) + " elements"));
    return out;
  }
  return std::unexpected(err_type(n, S::what()));
}

// ---- writing ----

template <class T>
void write_value(Writer& w, const T& v, bool wide);

// Whether field `i` (the member D) is left out of the record's text.
template <class T, class D>
bool omitted(const T& rec, std::size_t i) {
  constexpr auto& R = Shape<T>::rules;
  const auto& field = rec.*D::pointer;
  using F = std::remove_cvref_t<decltype(field)>;
  if constexpr (is_optional<F>::value)
    if (R.has(R.omit_absent_, i) && !field) return true;
  if constexpr (R.omit_default_ != 0) {
    if (R.has(R.omit_default_, i)) {
      static const T fresh = start_record<T>();
      return field == fresh.*D::pointer;
    }
  }
  return false;
}

template <class T>
void write_record(Writer& w, const T& rec) {
  using S = Shape<T>;
  constexpr auto& R = S::rules;
  if constexpr (R.array_only_) {
    w.begin_array();
    boost::mp11::mp_for_each<Members<T>>([&](auto d) { write_value(w, rec.*decltype(d)::pointer, R.wide_floats_); });
    w.end_array();
    return;
  }
  w.begin_object();
  std::size_t i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto d) {
    using D = decltype(d);
    if (!omitted<T, D>(rec, i)) {
      w.plain_key(S::names[i]);  // a member's name: nothing to escape
      write_value(w, rec.*D::pointer, R.wide_floats_);
    }
    ++i;
  });
  if constexpr (R.unknown_ == Unknown::keep)
    for (const auto& m : rec.*R.extra_) w.key(std::string_view(m.key())).val(m.value());
  w.end_object();
}

template <class T>
void write_value(Writer& w, const T& v, bool wide) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) w.i64(v);
    else w.u64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    if (wide) w.f64(static_cast<double>(v));
    else w.f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.str(v);
  } else if constexpr (std::is_same_v<T, value>) {
    w.val(v);
  } else if constexpr (is_optional<T>::value) {
    if (v) write_value(w, *v, wide);
    else w.null();
  } else if constexpr (is_list<T>::value) {
    w.begin_array();
    for (const auto& e : v) write_value(w, e, wide);
    w.end_array();
  } else if constexpr (is_pair<T>::value) {
    w.begin_array();
    write_value(w, v.first, wide);
    write_value(w, v.second, wide);
    w.end_array();
  } else if constexpr (is_map<T>::value) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      write_value(w, x, wide);
    }
    w.end_object();
  } else if constexpr (is_record<T>) {
    write_record(w, v);
  } else {
    static_assert(sizeof(T) == 0, "a member type the record writer does not know");
  }
}

template <class T>
value make_value(const T& v, const boost::json::storage_ptr& sp) {
  if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, double>) {
    return value(v, sp);
  } else if constexpr (std::is_same_v<T, float>) {
    return value(f32_value(v), sp);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value(string(v, sp));
  } else if constexpr (std::is_same_v<T, value>) {
    return value(v, sp);
  } else if constexpr (is_optional<T>::value) {
    return v ? make_value(*v, sp) : value(nullptr, sp);
  } else if constexpr (is_list<T>::value) {
    array a(sp);
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(make_value(e, sp));
    return a;
  } else if constexpr (is_pair<T>::value) {
    return array{make_value(v.first), make_value(v.second)};
  } else if constexpr (is_map<T>::value) {
    object o(v.size(), sp);
    for (const auto& [k, x] : v) o[k] = make_value(x, sp);
    return o;
  } else if constexpr (is_record<T>) {
    using S = Shape<T>;
    constexpr auto& R = S::rules;
    if constexpr (R.array_only_) {
      array a(sp);
      a.reserve(S::N);
      boost::mp11::mp_for_each<Members<T>>([&](auto d) { a.push_back(make_value(v.*decltype(d)::pointer, sp)); });
      return a;
    }
    object o(S::N, sp);
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto d) {
      using D = decltype(d);
      if (!omitted<T, D>(v, i)) o.emplace(S::names[i], make_value(v.*D::pointer, sp));
      ++i;
    });
    if constexpr (R.unknown_ == Unknown::keep)
      for (const auto& m : v.*R.extra_) o[m.key()] = value(m.value(), sp);
    return o;
  } else {
    static_assert(sizeof(T) == 0, "a member type the record writer does not know");
  }
}

}  // namespace detail

// ---- the interface ----

// Strict reading of a whole text as T (a record, or a list or map of them, or any member type).
template <class T>
Res<T> read(std::string_view text, ReadOptions o = {}) {
  Res<T> out = std::unexpected(Err());
  auto use = [&](const detail::TextNode& root) {
    if constexpr (detail::is_record<T>) {
      out = detail::read_record<T>(root);
    } else {
      T v{};
      if (auto r = detail::read_into(v, root); r) out = std::move(v);
      else out = std::unexpected(std::move(r.error()));
    }
  };
  TW_TRY(detail::parse_text(text, o, detail::FnRef<void(const detail::TextNode&)>(use)));
  return out;
}

// Reading from a value parsed already. Repeated keys were merged by the parser.
template <class T>
Res<T> from_value(const value& v) {
  detail::ValueNode n{&v};
  if constexpr (detail::is_record<T>) {
    return detail::read_record<T>(n);
  } else {
    T out{};
    TW_TRY(detail::read_into(out, n));
    return out;
  }
}

template <class T>
void write(Writer& w, const T& v) { detail::write_value(w, v, false); }

// The text of a value; a float that is not finite is written as null.
template <class T>
std::string to_text(const T& v, int indent = 0) {
  std::string out;
  Writer w(out, indent);
  write(w, v);
  return out;
}

// The text of a value that must read back: fails with kNotFinite for a float that is not finite.
template <class T>
Res<std::string> to_text_finite(const T& v, int indent = 0) {
  std::string out;
  Writer w(out, indent);
  write(w, v);
  if (w.wrote_non_finite()) return std::unexpected(Err(kNotFinite));
  return out;
}

// The value of a record. `sp` gives its memory: a large value made once and sent away is best
// made in a boost::json::monotonic_resource it shares (make_shared_resource).
template <class T>
value to_value(const T& v, const boost::json::storage_ptr& sp = {}) { return detail::make_value(v, sp); }

}  // namespace tw::json
