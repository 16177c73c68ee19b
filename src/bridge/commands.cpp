#include "bridge/commands.h"

#include "bridge/bridge.h"
#include "bridge/task.h"
#include "commands/registry.h"

#include <exception>

namespace tw {

void register_bridge_commands() {
  cmd::bind("is_davinci_present", [](const cmd::Args&) -> cmd::Result { return bridge::is_davinci_present(); });
  cmd::bind("davinci_bridge_alive", [](const cmd::Args&) -> cmd::Result { return bridge::davinci_bridge_alive(); });
  cmd::bind("davinci_cmd", [](const cmd::Args& a) -> cmd::Result {
    try {
      auto r = bridge::davinci_bridge_run(a.str("op"), a.opt_json("args").value_or(json::value(nullptr)));
      if (!r) return std::unexpected(r.error());
      return std::move(*r);
    } catch (const std::exception& e) {
      return std::unexpected(bridge::resolve_error_text(e.what()));
    }
  });
}

}  // namespace tw
