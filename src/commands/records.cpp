#include "commands/records.h"

#include <span>

namespace tw::cmd {

namespace {

using json::Res;
using std::unexpected;

constexpr std::string_view kFewer = "fewer elements in array";

// Lists and maps inside the records.
Res<std::vector<CategorySettings>> category_list(const json::value& v) {
  if (!v.is_array()) return unexpected(json::invalid_type(v, "a sequence"));
  std::vector<CategorySettings> out;
  out.reserve(v.get_array().size());
  for (const auto& e : v.get_array()) {
    auto c = category_settings_from_json(e);
    if (!c) return unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

Res<std::map<std::string, std::vector<std::string>>> list_map(const json::value& v) {
  if (!v.is_object()) return unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& m : v.get_object()) {
    auto l = json::get_string_list(m.value());
    if (!l) return unexpected(l.error());
    out[std::string(m.key())] = std::move(*l);
  }
  return out;
}

Res<std::map<std::string, std::string>> text_map(const json::value& v) {
  if (!v.is_object()) return unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& m : v.get_object()) {
    if (!m.value().is_string()) return unexpected(json::invalid_type(m.value(), "a string"));
    out[std::string(m.key())] = std::string(m.value().get_string());
  }
  return out;
}

Res<std::optional<double>> opt_f64(const json::value& v) {
  if (v.is_null()) return std::optional<double>{};
  auto d = json::get_f64(v);
  if (!d) return unexpected(d.error());
  return std::optional<double>(*d);
}

template <class T, class F>
std::optional<std::string> put(T& field, const json::value& v, F read) {
  auto r = read(v);
  if (!r) return r.error();
  field = std::move(*r);
  return std::nullopt;
}

// Reads field `i` of a record from `v`; a record type gives its field readers by position.
using FieldReader = std::optional<std::string> (*)(void* rec, const json::value& v);

// The object form: members in their order, known names read, others skipped.
std::optional<std::string> read_object(void* rec, const json::object& o,
                                       std::span<const std::string_view> names,
                                       std::span<const FieldReader> readers, bool* seen) {
  for (const auto& m : o) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (m.key() != names[i]) continue;
      if (auto e = readers[i](rec, m.value())) return e;
      seen[i] = true;
      break;
    }
  }
  return std::nullopt;
}

// The array form: elements in field order; `required` leading fields must be there.
std::optional<std::string> read_array(void* rec, const json::array& a,
                                      std::span<const FieldReader> readers, std::size_t required,
                                      std::string_view short_what) {
  std::size_t n = a.size();
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (i >= n) {
      if (i < required) return json::invalid_length(n, short_what);
      break;
    }
    if (auto e = readers[i](rec, a[i])) return e;
  }
  if (n > readers.size()) return json::invalid_length(n, kFewer);
  return std::nullopt;
}

// ---- the field readers of each record ----

template <class R>
R& as(void* p) { return *static_cast<R*>(p); }

constexpr std::string_view kParamSetNames[] = {"id", "value"};
const FieldReader kParamSetReaders[] = {
    [](void* r, const json::value& v) { return put(as<ParamSet>(r).id, v, json::get_string); },
    [](void* r, const json::value& v) -> std::optional<std::string> {
      as<ParamSet>(r).value = v;
      return std::nullopt;
    },
};

constexpr std::string_view kCategoryNames[] = {"name", "color", "icon", "cover"};
const FieldReader kCategoryReaders[] = {
    [](void* r, const json::value& v) { return put(as<CategorySettings>(r).name, v, json::get_string); },
    [](void* r, const json::value& v) { return put(as<CategorySettings>(r).color, v, json::get_string); },
    [](void* r, const json::value& v) { return put(as<CategorySettings>(r).icon, v, json::get_string); },
    [](void* r, const json::value& v) { return put(as<CategorySettings>(r).cover, v, json::get_string); },
};

constexpr std::string_view kSfxNames[] = {"folders",     "tags",           "folder_associations",
                                          "tag_associations", "kind_hidden", "kind_overrides",
                                          "disk_covers"};
const FieldReader kSfxReaders[] = {
    [](void* r, const json::value& v) { return put(as<SfxMetadata>(r).folders, v, category_list); },
    [](void* r, const json::value& v) { return put(as<SfxMetadata>(r).tags, v, category_list); },
    [](void* r, const json::value& v) { return put(as<SfxMetadata>(r).folder_associations, v, list_map); },
    [](void* r, const json::value& v) { return put(as<SfxMetadata>(r).tag_associations, v, list_map); },
    [](void* r, const json::value& v) { return put(as<SfxMetadata>(r).kind_hidden, v, json::get_string_list); },
    [](void* r, const json::value& v) { return put(as<SfxMetadata>(r).kind_overrides, v, text_map); },
    [](void* r, const json::value& v) { return put(as<SfxMetadata>(r).disk_covers, v, text_map); },
};

constexpr std::string_view kStartNames[] = {"quality", "audio_only", "from", "to", "name"};
const FieldReader kStartReaders[] = {
    [](void* r, const json::value& v) { return put(as<StartOpts>(r).quality, v, json::get_u32); },
    [](void* r, const json::value& v) { return put(as<StartOpts>(r).audio_only, v, json::get_bool); },
    [](void* r, const json::value& v) { return put(as<StartOpts>(r).from, v, opt_f64); },
    [](void* r, const json::value& v) { return put(as<StartOpts>(r).to, v, opt_f64); },
    [](void* r, const json::value& v) { return put(as<StartOpts>(r).name, v, json::get_opt_string); },
};

// One record read by the rules shared by all four: object or array, else a type error.
// `required`: the leading fields without a default, tested in order after an object's scan.
template <class R, std::size_t N>
Res<R> read_record(const json::value& v, const std::string_view (&names)[N],
                   const FieldReader (&readers)[N], std::size_t required,
                   std::string_view what, std::string_view short_what) {
  R rec{};
  if (v.is_object()) {
    bool seen[N] = {};
    if (auto e = read_object(&rec, v.get_object(), names, readers, seen)) return unexpected(*e);
    for (std::size_t i = 0; i < required; ++i)
      if (!seen[i]) return unexpected(json::missing_field(names[i]));
    return rec;
  }
  if (v.is_array()) {
    if (auto e = read_array(&rec, v.get_array(), readers, required, short_what)) return unexpected(*e);
    return rec;
  }
  return unexpected(json::invalid_type(v, what));
}

}  // namespace

Res<ParamSet> param_set_from_json(const json::value& v) {
  return read_record<ParamSet>(v, kParamSetNames, kParamSetReaders, 2, "struct ParamSet",
                               "struct ParamSet with 2 elements");
}

Res<CategorySettings> category_settings_from_json(const json::value& v) {
  return read_record<CategorySettings>(v, kCategoryNames, kCategoryReaders, 3,
                                       "struct CategorySettings",
                                       "struct CategorySettings with 4 elements");
}

Res<SfxMetadata> sfx_metadata_from_json(const json::value& v) {
  return read_record<SfxMetadata>(v, kSfxNames, kSfxReaders, 0, "struct SfxMetadata", "");
}

Res<StartOpts> start_opts_from_json(const json::value& v) {
  return read_record<StartOpts>(v, kStartNames, kStartReaders, 0, "struct StartOpts", "");
}

// ---- JSON forms ----

namespace {
json::array strings(const std::vector<std::string>& l) {
  json::array a;
  a.reserve(l.size());
  for (const auto& s : l) a.emplace_back(s);
  return a;
}
template <class M, class F>
json::object map_of(const M& m, F f) {
  json::object o;
  for (const auto& [k, v] : m) o.emplace(k, f(v));
  return o;
}
json::array categories(const std::vector<CategorySettings>& l) {
  json::array a;
  for (const auto& c : l) a.push_back(to_json(c));
  return a;
}
json::value opt_num(const std::optional<double>& d) { return d ? json::value(*d) : json::value(nullptr); }
}  // namespace

json::value to_json(const CategorySettings& c) {
  return json::object{{"name", c.name}, {"color", c.color}, {"icon", c.icon}, {"cover", c.cover}};
}

json::value to_json(const SfxMetadata& m) {
  json::object o;
  o["folders"] = categories(m.folders);
  o["tags"] = categories(m.tags);
  o["folder_associations"] = map_of(m.folder_associations, strings);
  o["tag_associations"] = map_of(m.tag_associations, strings);
  o["kind_hidden"] = strings(m.kind_hidden);
  o["kind_overrides"] = map_of(m.kind_overrides, [](const std::string& s) { return json::value(s); });
  o["disk_covers"] = map_of(m.disk_covers, [](const std::string& s) { return json::value(s); });
  return o;
}

json::value to_json(const StartOpts& s) {
  json::object o;
  o["quality"] = s.quality;
  o["audio_only"] = s.audio_only;
  o["from"] = opt_num(s.from);
  o["to"] = opt_num(s.to);
  o["name"] = s.name ? json::value(*s.name) : json::value(nullptr);
  return o;
}

}  // namespace tw::cmd
