#include "effects/catalogue.h"

#include "core/store.h"
#include "effects/text.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace tw::effects {

namespace {

using json::Res;

constexpr std::string_view kEffectFields[] = {"id",          "name_ui",   "category",
                                              "preview",     "description", "is_new",
                                              "effect_type", "lua_setting", "controls",
                                              "score"};
constexpr std::string_view kControlFields[] = {
    "id",  "label", "type", "options", "icons", "writes", "min",       "max",
    "step", "default", "r", "g",       "b",     "multiline", "placeholder", "styleId"};

template <std::size_t N>
bool one_of(std::string_view k, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), k) != std::end(list);
}

Res<std::optional<std::vector<std::string>>> opt_string_list(const json::value& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>{};
  auto l = json::get_string_list(v);
  if (!l) return std::unexpected(l.error());
  return std::optional<std::vector<std::string>>(std::move(*l));
}

Res<EffectControl> read_control(const json::value& v, bool has_duplicate) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct EffectControl"));
  if (has_duplicate) return std::unexpected(std::string("duplicate field"));
  EffectControl c;
  bool have_label = false;
  for (auto& m : v.get_object()) {
    std::string_view k = m.key();
    const json::value& x = m.value();
    auto fail = [](const std::string& e) { return std::unexpected(e); };
    if (k == "id") {
      auto s = json::get_string(x);
      if (!s) return fail(s.error());
      c.id = *s;
    } else if (k == "label") {
      auto s = json::get_string(x);
      if (!s) return fail(s.error());
      c.label = *s;
      have_label = true;
    } else if (k == "type" || k == "r" || k == "g" || k == "b" || k == "placeholder" ||
               k == "styleId") {
      auto s = json::get_opt_string(x);
      if (!s) return fail(s.error());
      auto& slot = k == "type" ? c.type : k == "r" ? c.r : k == "g" ? c.g : k == "b" ? c.b
                   : k == "placeholder" ? c.placeholder : c.styleId;
      slot = std::move(*s);
    } else if (k == "options" || k == "icons") {
      auto l = opt_string_list(x);
      if (!l) return fail(l.error());
      (k == "options" ? c.options : c.icons) = std::move(*l);
    } else if (k == "writes") {
      if (!x.is_null()) c.writes = x;
    } else if (k == "multiline") {
      if (!x.is_null()) {
        auto b = json::get_bool(x);
        if (!b) return fail(b.error());
        c.multiline = *b;
      }
    } else if (k == "min" || k == "max" || k == "step" || k == "default") {
      auto f = json::get_f32(x);
      if (!f) return fail(f.error());
      (k == "min" ? c.min : k == "max" ? c.max : k == "step" ? c.step : c.default_) = *f;
    }
  }
  if (!have_label) return std::unexpected(json::missing_field("label"));
  return c;
}

// Controls are lenient: any fault leaves the effect without controls.
std::optional<std::vector<EffectControl>> read_controls(
    const json::value& v, const std::string& path, const std::set<std::string>& dup_paths) {
  if (v.is_object()) {
    auto c = read_control(v, dup_paths.count(path) > 0);
    if (!c) return std::nullopt;
    return std::vector<EffectControl>{std::move(*c)};
  }
  if (!v.is_array()) return std::nullopt;
  std::vector<EffectControl> out;
  std::size_t j = 0;
  for (auto& e : v.get_array()) {
    auto c = read_control(e, dup_paths.count(path + "/" + std::to_string(j++)) > 0);
    if (!c) return std::nullopt;
    out.push_back(std::move(*c));
  }
  return out;
}

Res<ServerEffect> read_effect(const json::value& v, const std::string& path,
                              const std::set<std::string>& control_dups) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct ServerEffect"));
  ServerEffect e;
  bool have_id = false;
  for (auto& m : v.get_object()) {
    std::string_view k = m.key();
    const json::value& x = m.value();
    if (k == "id") {
      auto s = json::get_string(x);
      if (!s) return std::unexpected(s.error());
      e.id = *s;
      have_id = true;
    } else if (k == "name_ui" || k == "category" || k == "preview" || k == "description" ||
               k == "effect_type" || k == "lua_setting") {
      auto s = json::get_opt_string(x);
      if (!s) return std::unexpected(s.error());
      auto& slot = k == "name_ui" ? e.name_ui : k == "category" ? e.category
                   : k == "preview" ? e.preview : k == "description" ? e.description
                   : k == "effect_type" ? e.effect_type : e.lua_setting;
      slot = std::move(*s);
    } else if (k == "is_new") {
      auto b = json::get_bool(x);
      if (!b) return std::unexpected(b.error());
      e.is_new = *b;
    } else if (k == "controls") {
      e.controls = read_controls(x, path + "/controls", control_dups);
    }
    // Every other key, a score included, is skipped.
  }
  if (!have_id) return std::unexpected(json::missing_field("id"));
  e.score = 0;
  return e;
}

void write_control(json::Writer& w, const EffectControl& c) {
  auto list = [&](const std::optional<std::vector<std::string>>& l) {
    if (l) w.str_list(*l); else w.null();
  };
  w.begin_object();
  w.key("id").str(c.id);
  w.key("label").str(c.label);
  w.key("type").opt_str(c.type);
  w.key("options"); list(c.options);
  w.key("icons"); list(c.icons);
  if (c.writes) w.key("writes").val(*c.writes);
  // The 32-bit values widened to 64 bits, as the page has always received them.
  w.key("min").f64(c.min);
  w.key("max").f64(c.max);
  w.key("step").f64(c.step);
  w.key("default").f64(c.default_);
  w.key("r").opt_str(c.r);
  w.key("g").opt_str(c.g);
  w.key("b").opt_str(c.b);
  if (c.multiline) w.key("multiline").boolean(*c.multiline);
  if (c.placeholder) w.key("placeholder").str(*c.placeholder);
  if (c.styleId) w.key("styleId").str(*c.styleId);
  w.end_object();
}

}  // namespace

std::expected<std::vector<ServerEffect>, std::string> read_catalogue(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json::value& root = parsed->v;
  if (!root.is_array()) return std::unexpected(json::invalid_type(root, "a sequence"));

  // Repeated keys: a field of an effect record given twice fails the file; a field of a
  // control given twice fails that control.
  std::set<std::string> control_dups;
  for (auto& d : parsed->duplicates) {
    auto slash = d.path.find('/', 1);
    if (slash == std::string::npos) {
      if (one_of(d.key, kEffectFields)) return std::unexpected(json::duplicate_field(d.key));
      continue;
    }
    std::string_view rest = std::string_view(d.path).substr(slash);
    bool control_level = rest == "/controls" ||
                         (rest.starts_with("/controls/") &&
                          rest.find('/', 10) == std::string_view::npos);
    if (control_level && one_of(d.key, kControlFields)) control_dups.insert(d.path);
  }

  std::vector<ServerEffect> out;
  out.reserve(root.get_array().size());
  std::size_t i = 0;
  for (auto& v : root.get_array()) {
    auto e = read_effect(v, "/" + std::to_string(i++), control_dups);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

void write_catalogue(json::Writer& w, const std::vector<ServerEffect>& list) {
  w.begin_array();
  for (auto& e : list) {
    w.begin_object();
    w.key("id").str(e.id);
    w.key("name_ui").opt_str(e.name_ui);
    w.key("category").opt_str(e.category);
    w.key("preview").opt_str(e.preview);
    w.key("description").opt_str(e.description);
    w.key("is_new").boolean(e.is_new);
    w.key("effect_type").opt_str(e.effect_type);
    w.key("lua_setting").opt_str(e.lua_setting);
    w.key("controls");
    if (e.controls) {
      w.begin_array();
      for (auto& c : *e.controls) write_control(w, c);
      w.end_array();
    } else {
      w.null();
    }
    w.key("score").f64(e.score);
    w.end_object();
  }
  w.end_array();
}

std::string catalogue_reply(const std::vector<ServerEffect>& list) {
  std::string out;
  json::Writer w(out);
  write_catalogue(w, list);
  return out;
}

// ---- statistics ----

namespace {

bool is_plain_uint(const json::value& v) { return v.is_uint64() || (v.is_int64() && v.get_int64() >= 0); }

}  // namespace

Stats read_stats(std::string_view text) {
  Stats none;
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->v.is_object()) return none;
  // A member named twice in an entry, in ai_config or at the top makes the file invalid; a key
  // named twice in stats keeps the later entry.
  for (auto& d : parsed->duplicates)
    if (d.path != "/stats") return none;
  auto& top = parsed->v.get_object();
  auto st = top.find("stats");
  if (st == top.end() || !st->value().is_object()) return none;
  Stats out;
  for (auto& m : st->value().get_object()) {
    if (!m.value().is_object()) return none;
    auto& o = m.value().get_object();
    auto sc = o.find("score");
    auto lu = o.find("last_used");
    auto ty = o.find("type");
    if (sc == o.end() || lu == o.end()) return none;
    auto s = json::get_f64(sc->value());
    if (!s || !is_plain_uint(lu->value())) return none;
    if (ty != o.end() && !ty->value().is_string()) return none;
    out.entries[std::string(m.key())] = StatEntry{*s, *json::get_u64(lu->value())};
  }
  auto ai = top.find("ai_config");
  if (ai != top.end()) {
    if (!ai->value().is_object()) return none;
    auto& o = ai->value().get_object();
    for (std::string_view k : {"hover", "play_short", "play_long", "drag", "favorite", "apply",
                               "copy", "decay_days"}) {
      auto f = o.find(k);
      if (f == o.end() || !json::get_f64(f->value())) return none;
    }
    if (auto f = o.find("impression"); f != o.end() && !json::get_f64(f->value())) return none;
    out.decay_days = *json::get_f64(o.find("decay_days")->value());
  }
  return out;
}

Stats load_stats(const fs::path& file) {
  auto r = store::read(file);
  if (!r || !*r) return {};
  return read_stats(**r);
}

double decayed_score(double score, std::uint64_t last_used, std::uint64_t now, double tau_days) {
  double tau = tau_days > 0 ? tau_days : 14.0;
  double factor = 1.0;
  if (now > last_used) factor = std::exp((static_cast<double>(now - last_used) / -86400.0) / tau);
  double base = std::log1p(score > 0 ? score : 0.0);  // NaN counts as 0 too
  return base * factor;
}

int frecency_compare(double score_a, std::uint64_t last_a, std::string_view name_a, double score_b,
                     std::uint64_t last_b, std::string_view name_b, std::uint64_t now,
                     double tau_days) {
  double sa = decayed_score(score_a, last_a, now, tau_days);
  double sb = decayed_score(score_b, last_b, now, tau_days);
  if (sa > sb) return -1;
  if (sa < sb) return 1;
  if (last_a != last_b) return last_a > last_b ? -1 : 1;
  int c = lower(name_a).compare(lower(name_b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void order_by_name(std::vector<ServerEffect>& list) {
  if (list.size() < 2) return;
  std::vector<std::pair<std::string, ServerEffect>> keyed;
  keyed.reserve(list.size());
  for (auto& e : list) keyed.emplace_back(lower(e.display_name()), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

void order_by_use(std::vector<ServerEffect>& list, const Stats& stats, std::uint64_t now) {
  auto entry = [&](const ServerEffect& e) {
    auto it = stats.entries.find(e.id);
    return it == stats.entries.end() ? StatEntry{} : it->second;
  };
  for (auto& e : list) {
    auto it = stats.entries.find(e.id);
    e.score = it == stats.entries.end()
                  ? 0.0
                  : decayed_score(it->second.score, it->second.last_used, now, stats.decay_days);
  }
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), [&](const ServerEffect& a, const ServerEffect& b) {
    StatEntry ea = entry(a), eb = entry(b);
    return frecency_compare(ea.score, ea.last_used, a.display_name(), eb.score, eb.last_used,
                            b.display_name(), now, stats.decay_days) < 0;
  });
}

std::expected<std::vector<ServerEffect>, std::string> library(const fs::path& cache_file,
                                                              bool ai_enabled,
                                                              const fs::path& stats_file,
                                                              std::uint64_t now) {
  std::error_code ec;
  auto st = fs::status(cache_file, ec);
  if (ec || !fs::exists(st)) return std::vector<ServerEffect>{};
  auto bytes = store::read(cache_file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::vector<ServerEffect>{};
  auto list = read_catalogue(**bytes);
  if (!list) {
    fs::remove(cache_file, ec);
    return std::vector<ServerEffect>{};
  }
  if (ai_enabled)
    order_by_use(*list, load_stats(stats_file), now);
  else
    order_by_name(*list);
  return list;
}

}  // namespace tw::effects
