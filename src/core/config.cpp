#include "core/config.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/store.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace tw {

// ---- SfxAiWeights ----

namespace {
struct WeightField {
  const char* name;
  double SfxAiWeights::*field;
  bool required;
};
const WeightField kWeightFields[] = {
    {"hover", &SfxAiWeights::hover, true},       {"play_short", &SfxAiWeights::play_short, true},
    {"play_long", &SfxAiWeights::play_long, true}, {"drag", &SfxAiWeights::drag, true},
    {"favorite", &SfxAiWeights::favorite, true}, {"apply", &SfxAiWeights::apply, true},
    {"copy", &SfxAiWeights::copy, true},         {"decay_days", &SfxAiWeights::decay_days, true},
    {"impression", &SfxAiWeights::impression, false},
};
}  // namespace

void write_json(json::Writer& w, const SfxAiWeights& a) {
  w.begin_object();
  for (auto& f : kWeightFields) w.key(f.name).f64(a.*(f.field));
  w.end_object();
}

json::Res<SfxAiWeights> sfx_ai_weights_from_json(const json::value& v,
                                                 const std::vector<std::string>& dup_keys) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct SfxAiWeights"));
  for (auto& f : kWeightFields)
    for (auto& d : dup_keys)
      if (d == f.name) return std::unexpected(json::duplicate_field(d));
  SfxAiWeights out;
  const auto& o = v.get_object();
  for (auto& f : kWeightFields) {
    auto it = o.find(f.name);
    if (it == o.end()) {
      if (f.required) return std::unexpected(json::missing_field(f.name));
      continue;
    }
    auto d = json::get_f64(it->value());
    if (!d) return std::unexpected(d.error());
    out.*(f.field) = *d;
  }
  return out;
}

// ---- Config ----

Config config_defaults() { return Config{}; }

namespace {

using Reader = std::function<json::Res<void>(Config&, const json::value&)>;

template <class T, class Get>
Reader field(T Config::*m, Get get) {
  return [m, get](Config& c, const json::value& v) -> json::Res<void> {
    auto r = get(v);
    if (!r) return std::unexpected(r.error());
    c.*m = std::move(*r);
    return {};
  };
}

// The value of each key when the file lacks it (differs from the defaults for three keys).
Config missing_key_values() {
  Config c;
  c.shortcut = "";
  c.delay = 0.0f;
  c.sfx_volume = 0.0f;
  return c;
}

const std::vector<std::pair<std::string, Reader>>& readers() {
  static const std::vector<std::pair<std::string, Reader>> r = {
      {"shortcut", field(&Config::shortcut, json::get_string)},
      {"user_email", field(&Config::user_email, json::get_opt_string)},
      {"nickname", field(&Config::nickname, json::get_opt_string)},
      {"delay", field(&Config::delay, json::get_f32)},
      {"sfx_paths", field(&Config::sfx_paths, json::get_string_list)},
      {"export_path", field(&Config::export_path, json::get_opt_string)},
      {"license_token", field(&Config::license_token, json::get_opt_string)},
      {"ai_config", nullptr},  // read with its duplicate keys, below
      {"sfx_volume", field(&Config::sfx_volume, json::get_f32)},
      {"music_paths", field(&Config::music_paths, json::get_string_list)},
      {"sfx_cloud_lib", field(&Config::sfx_cloud_lib, json::get_bool)},
      {"sfx_cloud_sfx", field(&Config::sfx_cloud_sfx, json::get_bool)},
      {"ai_enabled", field(&Config::ai_enabled, json::get_bool)},
      {"center_on_screen", field(&Config::center_on_screen, json::get_bool)},
      {"ui_zoom", field(&Config::ui_zoom, json::get_f64)},
      {"quick_shortcut", field(&Config::quick_shortcut, json::get_string)},
      {"dock_to_resolve", field(&Config::dock_to_resolve, json::get_bool)},
      {"dock_off_x", field(&Config::dock_off_x, json::get_i32)},
      {"dock_off_y", field(&Config::dock_off_y, json::get_i32)},
      {"dock_w", field(&Config::dock_w, json::get_u32)},
      {"dock_h", field(&Config::dock_h, json::get_u32)},
      {"win_w", field(&Config::win_w, json::get_f64)},
      {"win_h", field(&Config::win_h, json::get_f64)},
      {"dock_mode", field(&Config::dock_mode, json::get_bool)},
      {"dock_edge", field(&Config::dock_edge, json::get_string)},
      {"dock_autohide", field(&Config::dock_autohide, json::get_bool)},
      {"disabled_effects",
       field(&Config::disabled_effects,
             [](const json::value& v) -> json::Res<std::set<std::string>> {
               auto l = json::get_string_list(v);
               if (!l) return std::unexpected(l.error());
               return std::set<std::string>(l->begin(), l->end());
             })},
      {"preset_folders", field(&Config::preset_folders, json::get_string_list)},
      {"onboarding_done", field(&Config::onboarding_done, json::get_bool)},
      {"telemetry_enabled", field(&Config::telemetry_enabled, json::get_bool)},
      {"last_panic_reported", field(&Config::last_panic_reported, json::get_string)},
      {"resolve_templates_path", field(&Config::resolve_templates_path, json::get_opt_string)},
      {"ui_flags", field(&Config::ui_flags,
                         [](const json::value& v) -> json::Res<std::map<std::string, bool>> {
                           if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
                           std::map<std::string, bool> m;
                           for (auto& kv : v.get_object()) {
                             auto b = json::get_bool(kv.value());
                             if (!b) return std::unexpected(b.error());
                             m[std::string(kv.key())] = *b;
                           }
                           return m;
                         })},
      {"split_paths", field(&Config::split_paths, json::get_string_list)},
      {"usage_seen", field(&Config::usage_seen, json::get_bool)},
      {"last_run_version", field(&Config::last_run_version, json::get_string)},
  };
  return r;
}

}  // namespace

json::Res<Config> config_from_json(std::string_view text) {
  boost::json::monotonic_resource mr;
  auto parsed = json::parse_strict(text, {}, &mr);
  if (!parsed) return std::unexpected(parsed.error());
  const json::value& root = parsed->v;
  if (!root.is_object()) return std::unexpected(json::invalid_type(root, "struct Config"));
  const auto& known = readers();
  for (auto& d : parsed->duplicates) {
    if (!d.path.empty()) continue;
    for (auto& [name, _] : known)
      if (name == d.key) return std::unexpected(json::duplicate_field(d.key));
  }
  Config c = missing_key_values();
  const auto& obj = root.get_object();
  for (auto& [name, read] : known) {
    auto it = obj.find(name);
    if (it == obj.end()) continue;
    const json::value& v = it->value();
    json::Res<void> r;
    if (name == "ai_config") {
      if (v.is_null()) {
        c.ai_config.reset();
      } else {
        std::vector<std::string> dups;
        for (auto& d : parsed->duplicates)
          if (d.path == "/ai_config") dups.push_back(d.key);
        auto w = sfx_ai_weights_from_json(v, dups);
        if (!w) r = std::unexpected(w.error());
        else c.ai_config = *w;
      }
    } else {
      r = read(c, v);
    }
    if (!r) return std::unexpected(fmt::format("{} (key `{}`)", r.error(), name));
  }
  return c;
}

json::Res<std::string> config_to_json(const Config& c) {
  for (double d : {static_cast<double>(c.delay), static_cast<double>(c.sfx_volume), c.ui_zoom, c.win_w, c.win_h})
    if (!std::isfinite(d)) return std::unexpected(std::string("float must be finite"));
  if (c.ai_config) {
    const auto& a = *c.ai_config;
    for (double d : {a.hover, a.play_short, a.play_long, a.drag, a.favorite, a.apply, a.copy, a.decay_days, a.impression})
      if (!std::isfinite(d)) return std::unexpected(std::string("float must be finite"));
  }
  std::string out;
  out.reserve(1024);
  json::Writer w(out);
  w.begin_object();
  w.key("shortcut").str(c.shortcut);
  w.key("user_email").opt_str(c.user_email);
  w.key("nickname").opt_str(c.nickname);
  w.key("delay").f32(c.delay);
  w.key("sfx_paths").str_list(c.sfx_paths);
  w.key("export_path").opt_str(c.export_path);
  w.key("license_token").opt_str(c.license_token);
  w.key("ai_config");
  if (c.ai_config) write_json(w, *c.ai_config);
  else w.null();
  w.key("sfx_volume").f32(c.sfx_volume);
  w.key("music_paths").str_list(c.music_paths);
  w.key("sfx_cloud_lib").boolean(c.sfx_cloud_lib);
  w.key("sfx_cloud_sfx").boolean(c.sfx_cloud_sfx);
  w.key("ai_enabled").boolean(c.ai_enabled);
  w.key("center_on_screen").boolean(c.center_on_screen);
  w.key("ui_zoom").f64(c.ui_zoom);
  w.key("quick_shortcut").str(c.quick_shortcut);
  w.key("dock_to_resolve").boolean(c.dock_to_resolve);
  w.key("dock_off_x").i64(c.dock_off_x);
  w.key("dock_off_y").i64(c.dock_off_y);
  w.key("dock_w").u64(c.dock_w);
  w.key("dock_h").u64(c.dock_h);
  w.key("win_w").f64(c.win_w);
  w.key("win_h").f64(c.win_h);
  w.key("dock_mode").boolean(c.dock_mode);
  w.key("dock_edge").str(c.dock_edge);
  w.key("dock_autohide").boolean(c.dock_autohide);
  w.key("disabled_effects").begin_array();
  for (auto& e : c.disabled_effects) w.str(e);
  w.end_array();
  w.key("preset_folders").str_list(c.preset_folders);
  w.key("onboarding_done").boolean(c.onboarding_done);
  w.key("telemetry_enabled").boolean(c.telemetry_enabled);
  w.key("last_panic_reported").str(c.last_panic_reported);
  w.key("resolve_templates_path").opt_str(c.resolve_templates_path);
  w.key("ui_flags").begin_object();
  for (auto& [k, b] : c.ui_flags) w.key(k).boolean(b);
  w.end_object();
  w.key("split_paths").str_list(c.split_paths);
  w.key("usage_seen").boolean(c.usage_seen);
  w.key("last_run_version").str(c.last_run_version);
  w.end_object();
  return out;
}

// ---- store ----

namespace {

std::recursive_mutex& config_lock() {
  static std::recursive_mutex m;
  return m;
}

// Reads under the lock (held by the caller).
Config load_locked(const fs::path& file) {
  Config c;
  auto bytes = store::read(file);
  if (bytes && !*bytes) {
    c = config_defaults();
  } else {
    std::string err;
    if (!bytes) {
      err = bytes.error();
    } else {
      auto r = config_from_json(**bytes);
      if (r) c = std::move(*r);
      else err = r.error();
    }
    if (!err.empty()) {
      log::line(fmt::format("load_config: config.json не прочитался ({}), настройки по умолчанию", err));
      // Keep the unreadable file aside, so that the next save cannot destroy it.
      fs::path bad = file;
      bad += ".bad";
      std::error_code ec;
      fs::rename(file, bad, ec);
      if (ec) log::line(fmt::format("load_config: не удалось сохранить config.json.bad: {}", ec.message()));
      c = config_defaults();
    }
  }
  if (c.shortcut.empty()) c.shortcut = "Alt+Q";
  return c;
}

std::expected<void, std::string> save_locked(const fs::path& file, const std::string& bytes) {
  auto r = store::write_atomic(file, bytes, 0600);
  if (!r) {
    log::line("save_config: ошибка записи config.json: " + r.error());
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace

Config load_config() {
  auto dir = app_data_dir();
  if (!dir) {
    log::line("load_config: не удалось определить app_data_dir, использую дефолт");
    Config c = config_defaults();
    return c;
  }
  std::lock_guard g(config_lock());
  return load_locked(*dir / "config.json");
}

std::expected<void, std::string> save_config(const Config& c) {
  auto dir = app_data_dir();
  if (!dir) {
    log::line("save_config: не удалось определить app_data_dir, конфиг не сохранён");
    return std::unexpected(std::string("не удалось определить app_data_dir"));
  }
  std::error_code ec;
  fs::create_directories(*dir, ec);
  auto bytes = config_to_json(c);
  if (!bytes) {
    log::line("save_config: ошибка сериализации конфига: " + bytes.error());
    return std::unexpected(bytes.error());
  }
  std::lock_guard g(config_lock());
  return save_locked(*dir / "config.json", *bytes);
}

std::expected<void, std::string> update_config(
    const std::function<std::expected<void, std::string>(Config&)>& change) {
  auto dir = app_data_dir();
  if (!dir) {
    log::line("save_config: не удалось определить app_data_dir, конфиг не сохранён");
    return std::unexpected(std::string("не удалось определить app_data_dir"));
  }
  std::error_code ec;
  fs::create_directories(*dir, ec);
  fs::path file = *dir / "config.json";
  std::lock_guard g(config_lock());
  Config c = load_locked(file);
  if (auto r = change(c); !r) return r;
  auto bytes = config_to_json(c);
  if (!bytes) {
    log::line("save_config: ошибка сериализации конфига: " + bytes.error());
    return std::unexpected(bytes.error());
  }
  return save_locked(file, *bytes);
}

std::expected<void, std::string> update_config_v(const std::function<void(Config&)>& change) {
  return update_config([&](Config& c) -> std::expected<void, std::string> {
    change(c);
    return {};
  });
}

}  // namespace tw
