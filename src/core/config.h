// The settings record of the whole program, kept whole in config.json in the application data
// folder; a load reads the file again whenever it has changed.
#pragma once

#include "core/json_record.h"
#include "core/store.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw {

// Weights of usage events for the library order, and the decay in days.
struct SfxAiWeights {
  double hover = 0, play_short = 0, play_long = 0, drag = 0, favorite = 0, apply = 0, copy = 0,
         decay_days = 0, impression = 0;
  bool operator==(const SfxAiWeights&) const = default;
};
BOOST_DESCRIBE_STRUCT(SfxAiWeights, (),
                      (hover, play_short, play_long, drag, favorite, apply, copy, decay_days, impression))
// An object without one of the first eight fails; a missing `impression` reads as 0.
constexpr auto json_rules(const SfxAiWeights*) {
  return json::Rules<SfxAiWeights>{}.required_all_but(&SfxAiWeights::impression);
}

struct Config {
  std::string shortcut = "Alt+Q";
  std::optional<std::string> user_email;
  std::optional<std::string> nickname;
  float delay = 0.5f;
  std::vector<std::string> sfx_paths;
  std::optional<std::string> export_path;
  std::optional<std::string> license_token;
  std::optional<SfxAiWeights> ai_config;
  float sfx_volume = 0.3f;
  std::vector<std::string> music_paths;
  bool sfx_cloud_lib = true;
  bool sfx_cloud_sfx = true;
  bool ai_enabled = false;
  bool center_on_screen = false;
  double ui_zoom = 1.0;
  std::string quick_shortcut = "Alt+W";
  bool dock_to_resolve = false;
  std::int32_t dock_off_x = 0;
  std::int32_t dock_off_y = 0;
  std::uint32_t dock_w = 0;
  std::uint32_t dock_h = 0;
  double win_w = 0.0;
  double win_h = 0.0;
  bool dock_mode = false;
  std::string dock_edge = "left";
  bool dock_autohide = true;
  std::set<std::string> disabled_effects;
  std::vector<std::string> preset_folders;
  bool onboarding_done = false;
  bool telemetry_enabled = true;
  std::string last_panic_reported;
  std::optional<std::string> resolve_templates_path;
  std::map<std::string, bool> ui_flags;
  std::vector<std::string> split_paths;
  bool usage_seen = false;
  std::string last_run_version;

  bool operator==(const Config&) const = default;
};
// The field order is the order of the keys in config.json.
BOOST_DESCRIBE_STRUCT(Config, (),
                      (shortcut, user_email, nickname, delay, sfx_paths, export_path, license_token,
                       ai_config, sfx_volume, music_paths, sfx_cloud_lib, sfx_cloud_sfx, ai_enabled,
                       center_on_screen, ui_zoom, quick_shortcut, dock_to_resolve, dock_off_x,
                       dock_off_y, dock_w, dock_h, win_w, win_h, dock_mode, dock_edge, dock_autohide,
                       disabled_effects, preset_folders, onboarding_done, telemetry_enabled,
                       last_panic_reported, resolve_templates_path, ui_flags, split_paths, usage_seen,
                       last_run_version))

Config config_defaults();
// The record that keys missing from config.json leave: the defaults, but for `shortcut` (empty,
// which a load turns into "Alt+Q"), `delay` and `sfx_volume` (0).
Config config_when_keys_missing();
constexpr auto json_rules(const Config*) {
  return json::Rules<Config>{}.keyed_errors().when_missing(config_when_keys_missing);
}

// Strict reading of config.json's text: a known key given twice, a value of the wrong type or
// out of range fails the whole read; unknown keys are skipped; absent keys take their values.
json::Res<Config> config_from_json(std::string_view text);
// Compact text, every key in table order. Fails for a float that is not finite.
json::Res<std::string> config_to_json(const Config& c);

// ---- the store ----

// config.json in the application data folder, a document of the store: a file that cannot be
// used is moved aside to config.json.bad (logged once) and the defaults stand in; an empty
// shortcut loads as "Alt+Q"; the file is written with mode 0600 (it holds the account token).
constexpr store::DocRules<Config> document_rules(const Config*) {
  return {.defaults = config_defaults,
          .after_load = [](Config& c) { if (c.shortcut.empty()) c.shortcut = "Alt+Q"; },
          .mode = 0600,
          .keep_in_memory = true,
          .log_prefix = "load_config: "};
}

// The record now in config.json, shared and read again only when the file has changed: the one
// for a getter, which then costs a look at the file's identity, not a parse.
std::shared_ptr<const Config> current_config();
// The record as this process last read or wrote it, without a look at the file: for what runs
// very often (every usage event). A change made to the file from outside is seen here once a
// getter has looked at the file again (the ping does, every minute).
std::shared_ptr<const Config> kept_config();
// A copy of it, to change and save. Never fails: without a usable file, the defaults.
Config load_config();
// Writes the whole record. A failure is logged and returned.
std::expected<void, std::string> save_config(const Config& c);
// Load, change and save as one step under the store's lock, so concurrent changes of different
// keys never undo each other. `change` may refuse with an error text: nothing is written then.
std::expected<void, std::string> update_config(
    const std::function<std::expected<void, std::string>(Config&)>& change);
// The same for a change that cannot refuse.
std::expected<void, std::string> update_config_v(const std::function<void(Config&)>& change);

}  // namespace tw
