/*
 * Binds command names to handlers that turn the page's arguments into calls on the effects and
 * presets code and turn the outcome into JSON. Handlers return a Result, and TW_TRY passes an
 * error on as the command's failure. An apply runs in two stages: the send happens during the
 * call, and the wait for the editor's answer is handed to the pool by reply_with_result. Nothing
 * here answers until register_effects_commands has run.
 */
#include "effects/commands.h"

#include "bridge/bridge.h"
#include "bridge/templates.h"
#include "commands/registry.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/try.h"
#include "effects/apply.h"
#include "effects/catalogue.h"
#include "effects/effects.h"
#include "effects/presets.h"
#include "effects/templates.h"

#include <chrono>
#include <mutex>

namespace tw {

namespace effects {

void remove_template_folders() { bridge::remove_product_templates(); }

}  // namespace effects

namespace {

using cmd::Args;
using cmd::Result;

// For commands with nothing to report: success becomes JSON null, and the error text, if there is
// one, leaves through TW_TRY before that line.
Result null_or(const effects::Done& d) {
  TW_TRY(d);
  return json::value(nullptr);
}

Result text_or(const std::expected<std::string, std::string>& r) {
  return json::value(json::string(TW_TRY(r)));
}

json::value string_list(const auto& list) {
  json::array a;
  for (auto& s : list) a.emplace_back(json::string(s));
  return a;
}

// Without an application data folder there is neither a cache nor statistics to read, so the reply
// is an empty list. A failure inside effects::library, by contrast, is returned as the command's
// error.
Result get_library(const Args& a) {
  auto dir = app_data_dir();
  if (!dir) return json::value(json::array());
  auto list = TW_TRY(effects::library(*dir / "effects_cache.json", a.boolean("aiEnabled"),
                                      *dir / "sfx_stats.json", library::unix_now()));
  // Parsed back from the exact reply text, so the numbers keep the form the page expects.
  return json::parse(effects::catalogue_reply(list)).value_or(json::value(json::array()));
}

// The config stores only the disabled ids, so enabling erases the id and an id that was never
// stored counts as enabled. Repeating a call leaves the same state. The flag is echoed only once
// the config update has succeeded.
Result set_effect_enabled(const Args& a) {
  const std::string& id = a.str("effectId");
  bool enabled = a.boolean("enabled");
  auto r = update_config_v([&](Config& c) {
    if (enabled)
      c.disabled_effects.erase(id);
    else
      c.disabled_effects.insert(id);
  });
  TW_TRY(r);
  return json::value(enabled);
}

effects::ApplyPlaces apply_places() {
  return effects::ApplyPlaces{bridge::davinci_bridge_dir(), app_data_dir(), effects::apply_wait()};
}

// The apply's reply: the editor's result of the sent command, once it comes or the wait ends.
Result reply_with_result(const Args& a, std::expected<effects::SentApply, std::string> sent,
                         std::chrono::milliseconds wait) {
  // A failed send ends here with its error, before anything is queued on the pool.
  auto s = TW_TRY(std::move(sent));
  // A wait of zero or less means the result is not awaited: the page gets the text made when the
  // command was sent, at once.
  if (wait.count() <= 0) return json::value(json::string(s.command.reply));
  // The closure takes the sent command over by move and the wait by value, because it may run
  // after this function has returned and its locals are gone.
  return cmd::finish_on_pool(a, [sent = std::move(s), wait] {
    return text_or(effects::await_result(sent, wait));
  });
}

// Reads through load_my_presets, which turns every failure into an empty list, so the page sees []
// and not an error when the file can't be used. Keys come out in the field order of MyPreset,
// written by write_json.
Result get_my_presets(const Args&) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (auto& p : effects::load_my_presets()) effects::write_json(w, p);
  w.end_array();
  return json::parse(out).value_or(json::value(json::array()));
}

// Removals on request wait for one another; start-up and quit remove without this lock.
std::mutex& uninstall_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

void register_effects_commands() {
  using namespace effects;
  cmd::bind("get_library", get_library);
  cmd::bind("set_effect_enabled", set_effect_enabled);
  cmd::bind("get_disabled_effects", [](const Args&) -> Result {
    return string_list(current_config()->disabled_effects);
  });

  // The files are written in call order on the caller's thread; the wait for the editor's
  // result runs on the pool, so the host's loop goes on meanwhile.
  cmd::bind("davinci_apply", [](const Args& a) -> Result {
    // The places are taken once, so the send and the later wait work with the same folders and the
    // same wait time even if the setting changes in between.
    auto at = apply_places();
    return reply_with_result(a, send_effect(at, a.str("effectId"), a.str("effectType"),
                                            a.opt_str("effectName")), at.wait);
  });
  cmd::bind("davinci_apply_preset", [](const Args& a) -> Result {
    auto at = apply_places();
    return reply_with_result(a, send_preset(at, a.str("presetId")), at.wait);
  });

  cmd::bind("apply_pending_changes", [](const Args&) -> Result { return json::value(0u); });
  // The lock is held for the whole removal, so a second request starts only after the first has
  // finished. The removal returns nothing, hence null is the reply whatever was or wasn't there to
  // delete.
  cmd::bind("uninstall_effects_from_resolve", [](const Args&) -> Result {
    std::lock_guard g(uninstall_lock());
    remove_template_folders();
    return json::value(nullptr);
  });

  cmd::bind("get_my_presets", get_my_presets);
  // Replies with the id given to the new preset; the page needs it for later update, rename and
  // delete calls.
  cmd::bind("save_my_preset", [](const Args& a) -> Result {
    return text_or(save_my_preset(a.str("name"), a.str("description"), a.str("folder"),
                                  a.str("presetType"), a.str("code")));
  });
  // All six arguments are read with str, and a blank newCode or newType tells update_my_preset to
  // keep the stored value.
  cmd::bind("update_my_preset", [](const Args& a) -> Result {
    return null_or(update_my_preset(a.str("id"), a.str("newName"), a.str("newDescription"),
                                    a.str("newFolder"), a.str("newCode"), a.str("newType")));
  });
  cmd::bind("rename_my_preset", [](const Args& a) -> Result {
    return null_or(rename_my_preset(a.str("id"), a.str("newName"), a.str("newDescription"),
                                    a.str("newFolder")));
  });
  cmd::bind("delete_my_preset", [](const Args& a) -> Result { return null_or(delete_my_preset(a.str("id"))); });
  cmd::bind("log_preset_use", [](const Args& a) -> Result { return null_or(log_preset_use(a.str("id"))); });
  cmd::bind("set_custom_preset_installed", [](const Args& a) -> Result {
    return null_or(set_custom_preset_installed(a.str("id"), a.boolean("installed")));
  });

  cmd::bind("get_preset_folders", [](const Args&) -> Result { return string_list(get_preset_folders()); });
  cmd::bind("create_preset_folder", [](const Args& a) -> Result { return null_or(create_preset_folder(a.str("name"))); });
  cmd::bind("delete_preset_folder", [](const Args& a) -> Result { return null_or(delete_preset_folder(a.str("name"))); });

  // The support folder is asked for on each call and not kept from registration. The folder
  // argument alone is optional here.
  cmd::bind("install_custom_preset_to_davinci", [](const Args& a) -> Result {
    return null_or(install_custom_preset(bridge::fusion_support_dir(), a.str("name"),
                                         a.str("presetType"), a.str("code"), a.opt_str("folder")));
  });
  cmd::bind("set_resolve_templates_path", [](const Args& a) -> Result {
    return null_or(set_templates_path(a.str("path")));
  });
  cmd::bind("get_resolve_templates_path_config", [](const Args&) -> Result {
    return json::value(json::string(templates_path_config(bridge::fusion_support_dir())));
  });
}

}  // namespace tw
