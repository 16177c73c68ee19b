#include "linkdl/commands.h"

#include "commands/registry.h"
#include "engine/stop.h"
#include "linkdl/failures.h"
#include "linkdl/probe.h"
#include "linkdl/runner.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;

// Every link command passes the downloader's lazy start first.
cmd::Body started(std::function<Result(const Args&)> body) {
  return [body = std::move(body)](const Args& a) -> Result {
    linkdl::linkdl_engine_start();
    return body(a);
  };
}

}  // namespace

void register_linkdl_commands() {
  using namespace linkdl;
  // A module change ends a running mux engine; a download's own run goes on.
  engine::set_stop_hook(engine::StopSlot::link_mux, stop_mux_for_modules);
  cmd::bind("linkdl_state", started([](const Args&) -> Result { return linkdl_state_reply(); }));
  cmd::bind("linkdl_probe", started([](const Args& a) -> Result {
    auto p = probe_link(a.str("url"));
    if (!p) return std::unexpected(linkdl_error_reply(p.error()));
    return cmd::Reply::json_text(json::to_text(*p));
  }));
  cmd::bind("linkdl_tools_update", started([](const Args&) -> Result {
    if (linkdl_tools_present()) {
      (void)update_ytdlp(true);
    } else if (auto r = install_linkdl_tools(); !r) {
      // The installation's own text is in the log; the page gets the class's message.
      return std::unexpected(linkdl_error_reply(LdFailure{r.error(), "no_tools"}));
    }
    return linkdl_state_reply();
  }));
}

}  // namespace tw
