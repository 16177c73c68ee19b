#include "bridge/commands.h"

#include "bridge/bridge.h"
#include "bridge/channel.h"
#include "bridge/install.h"
#include "bridge/panel.h"
#include "bridge/task.h"
#include "commands/registry.h"
#include "core/try.h"

#include <exception>

namespace tw {

namespace {

cmd::Result null_or(const std::expected<void, std::string>& r) {
  TW_TRY(r);
  return json::value(nullptr);
}

cmd::Result text_or_null(const std::optional<std::string>& t) {
  if (!t) return json::value(nullptr);
  return json::value(json::string(*t));
}

}  // namespace

void register_bridge_commands() {
  using cmd::Args;
  using cmd::Result;
  cmd::bind("is_davinci_present", [](const Args&) -> Result { return bridge::is_davinci_present(); });
  cmd::bind("davinci_bridge_alive", [](const Args&) -> Result { return bridge::davinci_bridge_alive(); });
  cmd::bind("davinci_cmd", [](const Args& a) -> Result {
    try {
      return TW_TRY(bridge::davinci_bridge_run(a.str("op"), a.opt_json("args").value_or(json::value(nullptr))));
    } catch (const std::exception& e) {
      return std::unexpected(bridge::resolve_error_text(e.what()));
    }
  });
  cmd::bind("davinci_set_params", [](const Args& a) -> Result {
    return null_or(bridge::set_params(bridge::davinci_bridge_dir(), a.str("node"), a.param_sets("params"),
                                      a.opt_i64("track")));
  });
  cmd::bind("davinci_list_request", [](const Args&) -> Result {
    auto seq = TW_TRY(bridge::list_request(bridge::davinci_bridge_dir()));
    return json::value(json::string(seq));
  });
  cmd::bind("davinci_list_result", [](const Args& a) -> Result {
    return text_or_null(bridge::list_result(bridge::davinci_bridge_dir(), a.str("seq")));
  });
  cmd::bind("davinci_last_applied", [](const Args&) -> Result {
    return text_or_null(bridge::last_applied(bridge::davinci_bridge_dir()));
  });
  cmd::bind("davinci_delete_effect", [](const Args& a) -> Result {
    return null_or(bridge::delete_effect(bridge::davinci_bridge_dir(), a.str("node"),
                                         a.opt_bool("wholeClip").value_or(false), a.opt_i64("track")));
  });
  cmd::bind("davinci_reorder_effects", [](const Args& a) -> Result {
    return null_or(bridge::reorder_effects(bridge::davinci_bridge_dir(), a.str_list("nodes"), a.opt_i64("track")));
  });
  cmd::bind("davinci_write_controls_map", [](const Args& a) -> Result {
    return null_or(bridge::write_controls_map(bridge::davinci_bridge_dir(), a.str("content")));
  });
  cmd::bind("resolve_bridge", [](const Args& a) -> Result {
    return bridge::resolve_bridge(a.str("path"), a.opt_json("body"));
  });
  cmd::bind("wi_autoconnect_state", [](const Args&) -> Result { return bridge::wi_autoconnect_state(); });
}

}  // namespace tw
