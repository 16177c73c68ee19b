/*
 * Turns one member of a call's argument object into the variant alternative that its kind calls
 * for. decode finds the member and wraps a failure in the full reply text, while decode_member
 * picks the JSON reader and returns the bare cause. The kind alone fixes which alternative is
 * held, and the dispatcher's getters rely on that when they take the value out by type. No state
 * is kept between calls.
 */
#include "commands/decode.h"

#include "core/try.h"

#include <fmt/format.h>

namespace tw::cmd {

namespace {

using json::Res;
using std::unexpected;

// The reader's return type picks the alternative of Decoded, so a reader of another number type
// would store an alternative that the getter for that kind cannot take out.
template <class T>
std::expected<Decoded, std::string> lift(Res<T> r) {
  return Decoded(TW_TRY(std::move(r)));
}

// An optional kind: null gives none, anything else is read by the required reader.
template <class T>
std::expected<Decoded, std::string> lift_opt(const json::value& v, Res<T> (*read)(const json::value&)) {
  // An empty optional of the right type, not monostate: the getter asks for std::optional<T> and
  // would throw on anything else.
  if (v.is_null()) return Decoded(std::optional<T>{});
  auto r = TW_TRY(read(v));
  return Decoded(std::optional<T>(std::move(r)));
}

Res<std::vector<ParamSet>> get_param_sets(const json::value& v) {
  return json::from_value<std::vector<ParamSet>>(v);
}

// A copy in memory of its own: the call's arguments may live in memory that goes with the call.
Res<json::value> get_json(const json::value& v) { return json::value(v, boost::json::storage_ptr()); }

}  // namespace

float narrow_f32(double d) { return json::narrow_f32(d); }

std::expected<Decoded, std::string> decode_member(Kind k, const json::value& v) {
  switch (k) {
    case Kind::App:
    case Kind::Window: return Decoded{};
    case Kind::Str: return lift(json::get_string(v));
    case Kind::OptStr: return lift_opt<std::string>(v, json::get_string);
    case Kind::Bool: return lift(json::get_bool(v));
    case Kind::OptBool: return lift_opt<bool>(v, json::get_bool);
    case Kind::F32: return lift(json::get_f32(v));
    case Kind::F64: return lift(json::get_f64(v));
    case Kind::OptF64: return lift_opt<double>(v, json::get_f64);
    case Kind::U32: return lift(json::get_u32(v));
    case Kind::OptU32: return lift_opt<std::uint32_t>(v, json::get_u32);
    case Kind::U64: return lift(json::get_u64(v));
    case Kind::I64: return lift(json::get_i64(v));
    case Kind::OptI64: return lift_opt<std::int64_t>(v, json::get_i64);
    case Kind::StrList: return lift(json::get_string_list(v));
    case Kind::OptStrList: return lift_opt<std::vector<std::string>>(v, json::get_string_list);
    case Kind::I64List: return lift(json::get_i64_list(v));
    case Kind::TextMap: return lift(text_map_from_json(v));
    case Kind::Json: return lift(get_json(v));
    case Kind::OptJson: return lift_opt<json::value>(v, get_json);
    case Kind::ParamSets: return lift(get_param_sets(v));
    case Kind::SfxMeta: return lift(sfx_metadata_from_json(v));
    case Kind::StartOpts: return lift(start_opts_from_json(v));
  }
  // The switch has no default, so a compiler can warn of a kind left out; only a value outside the
  // cases gets here.
  return unexpected(std::string("unknown decoder kind"));
}

namespace {
// Must name the same kinds that decode_member reads through lift_opt. An optional kind missing
// here would accept an explicit null but refuse an absent key.
bool is_optional(Kind k) {
  switch (k) {
    case Kind::OptStr: case Kind::OptBool: case Kind::OptF64: case Kind::OptU32:
    case Kind::OptI64: case Kind::OptStrList: case Kind::OptJson: return true;
    default: return false;
  }
}
}  // namespace

std::expected<Decoded, std::string> decode(const Param& p, std::string_view command,
                                           const json::value& args) {
  if (p.kind == Kind::App || p.kind == Kind::Window) return Decoded{};
  const json::value* member = nullptr;
  // Arguments that are not an object leave member null, which is handled like an absent key.
  if (const json::object* o = args.if_object()) member = o->if_contains(p.key);
  if (member == nullptr) {
    // An absent optional key takes the same path as an explicit null, so a body cannot tell the
    // two apart.
    if (is_optional(p.kind)) return decode_member(p.kind, json::value(nullptr));
    // For key value of set_delay: "invalid args `value` for command `set_delay`: command set_delay
    // missing required key value".
    return unexpected(fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                                  p.key, command));
  }
  auto r = decode_member(p.kind, *member);
  if (!r) return unexpected(fmt::format("invalid args `{}` for command `{}`: {}", p.key, command, r.error()));
  return r;
}

}  // namespace tw::cmd
