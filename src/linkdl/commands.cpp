/*
 * Connects the page's link commands to the probe, queue, preview and tool code. Registration first
 * fills the hooks through which other parts start the worker, check for a mux engine and stop a
 * running mux, then binds the commands and the preview route. The bodies read arguments, call one
 * operation and convert its outcome. Probe, storyboard, preview and tool failures become a JSON
 * error text carrying a class the page can act on, while queue errors pass through as they come.
 */
#include "linkdl/commands.h"

#include "commands/registry.h"
#include "core/page_routes.h"
#include "core/try.h"
#include "engine/stop.h"
#include "linkdl/failures.h"
#include "linkdl/links.h"
#include "linkdl/mux.h"
#include "linkdl/preview.h"
#include "linkdl/probe.h"
#include "linkdl/queue.h"
#include "linkdl/queue_commands.h"
#include "linkdl/runner.h"
#include "linkdl/state.h"
#include "linkdl/storyboard.h"
#include "linkdl/tools.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;

// Every link command passes the downloader's lazy start first.
cmd::Body started(cmd::Body body) { return cmd::after(linkdl::linkdl_engine_start, std::move(body)); }

}  // namespace

void register_linkdl_commands() {
  using namespace linkdl;
  // These assignments run during registration, before a wrapped command can reach its body through
  // the lazy start.
  hooks().start_worker = start_linkdl_worker;
  hooks().resolve_mux_engine = [] { return resolve_mux_engine().has_value(); };
  // A module change ends a running mux engine, whose item then ends "interrupted"; a download's
  // own run goes on.
  engine::set_stop_hook(engine::StopSlot::link_mux,
                        [] { stop_mux_for_modules([] { mux_interrupted().store(true); }); });
  cmd::bind("linkdl_state", started([](const Args&) -> Result { return linkdl_state_reply(); }));
  cmd::bind("linkdl_probe", started([](const Args& a) -> Result {
    auto p = probe_link(a.str("url"));
    if (!p) return std::unexpected(linkdl_error_reply(p.error()));
    return cmd::Reply::json_text(json::to_text(*p));
  }));
  cmd::bind("linkdl_tools_update", started([](const Args&) -> Result {
    // With the tools in place this is a forced update whose result is dropped, so the page gets
    // the current state either way. Only a first installation can make the command fail.
    if (linkdl_tools_present()) {
      (void)update_ytdlp(true);
    } else if (auto r = install_linkdl_tools(); !r) {
      // The installation's own text is in the log; the page gets the class's message.
      return std::unexpected(linkdl_error_reply(LdFailure{r.error(), "no_tools"}));
    }
    return linkdl_state_reply();
  }));
  cmd::bind("linkdl_start", started([](const Args& a) -> Result {
    auto it = start_linkdl_download(a.str("key"), a.start_opts("opts"));
    // The error is returned as it is, without linkdl_error_reply, unlike a probe failure.
    if (!it) return std::unexpected(it.error());
    return json::to_value(*it);
  }));
  cmd::bind("linkdl_cancel", started([](const Args& a) -> Result {
    TW_TRY(cancel_linkdl_item(a.str("id")));
    return json::value(nullptr);
  }));
  cmd::bind("linkdl_retry", started([](const Args& a) -> Result {
    return json::to_value(TW_TRY(retry_linkdl_item(a.str("id"))));
  }));
  cmd::bind("linkdl_remove", started([](const Args& a) -> Result {
    remove_linkdl_items(a.str_list("ids"), a.boolean("deleteFiles"));
    return json::value(nullptr);
  }));
  cmd::bind("linkdl_clear_history", started([](const Args&) -> Result {
    clear_linkdl_history();
    return json::value(nullptr);
  }));
  cmd::bind("linkdl_storyboard", started([](const Args& a) -> Result {
    auto sb = linkdl_storyboard(a.str("key"));
    if (!sb) return std::unexpected(linkdl_error_reply(sb.error()));
    return json::to_value(*sb);
  }));
  // The preview is served on the page's own server; its route answers only what a preview
  // handed out.
  page_routes::serve("/p/", serve_preview_request);
  cmd::bind("linkdl_preview", started([](const Args& a) -> Result {
    const std::string key = a.str("key");
    // A key of the wrong form is answered as "gone", whose message asks the user to paste the link
    // again, and start_link_preview is not called.
    if (!is_probe_key(key)) return std::unexpected(linkdl_error_reply(LdFailure{"", "gone"}));
    auto p = start_link_preview(key);
    if (!p) return std::unexpected(linkdl_error_reply(p.error()));
    return json::to_value(*p);
  }));
  cmd::bind("linkdl_set_dir", started([](const Args& a) -> Result { return TW_TRY(set_linkdl_dir(a.str("path"))); }));
}

}  // namespace tw
