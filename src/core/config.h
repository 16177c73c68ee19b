// The settings record of the whole program, kept whole in config.json in the application data
// folder and re-read on every use.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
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
void write_json(json::Writer& w, const SfxAiWeights& a);
// Reads an object (any key order, any numbers). `dup_keys`: keys repeated inside it.
json::Res<SfxAiWeights> sfx_ai_weights_from_json(const json::value& v,
                                                 const std::vector<std::string>& dup_keys = {});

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

Config config_defaults();
// Strict reading of config.json's text: a known key given twice, a value of the wrong type or
// out of range fails the whole read; unknown keys are skipped; absent keys take their values.
json::Res<Config> config_from_json(std::string_view text);
// Compact text, every key in table order. Fails for a float that is not finite.
json::Res<std::string> config_to_json(const Config& c);

// ---- the store ----

// The file: the application data folder joined with config.json.
// Loading never fails: a missing file gives the defaults; an unreadable one is moved aside to
// config.json.bad (logged once) and gives the defaults; an empty shortcut becomes "Alt+Q".
Config load_config();
// Writes config.json.tmp, then renames it over config.json; never rewrites the file in place.
// The file is created with mode 0600 (it holds the account token).
std::expected<void, std::string> save_config(const Config& c);
// Load, change and save as one step under the store's lock, so concurrent changes of different
// keys never undo each other. `change` may refuse with an error text: nothing is written then.
std::expected<void, std::string> update_config(
    const std::function<std::expected<void, std::string>(Config&)>& change);
// The same for a change that cannot refuse.
std::expected<void, std::string> update_config_v(const std::function<void(Config&)>& change);

}  // namespace tw
