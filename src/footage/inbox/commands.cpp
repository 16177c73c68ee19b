/*
 * Connects the page's inbox commands to the functions that do the work, and hands the footage
 * library two thread bodies through its hooks. Each handler reads its arguments from the request
 * and returns a reply, which one shared wrapper turns into the command's result.
 */
#include "footage/inbox/commands.h"

#include "commands/registry.h"
#include "footage/inbox/clipboard.h"
#include "footage/inbox/settings.h"
#include "footage/inbox/watcher.h"
#include "footage/state.h"

namespace tw::footage {

namespace {

using cmd::Args;
using cmd::Result;

// The footage library is started first; the body's failure is the reply's error text.
cmd::Body inbox_body(std::function<inbox::Reply(const Args&)> body) {
  return [body = std::move(body)](const Args& a) -> Result {
    // Runs before the handler on each call, so a handler can count on a started library even when
    // its command is the first one to arrive.
    ensure_started();
    auto r = body(a);
    if (!r) return std::unexpected(r.error());
    return std::move(*r);
  };
}

}  // namespace

void register_footage_inbox() {
  Hooks& h = hooks();
  // Only the slots are filled here; nothing in this function runs the two bodies.
  h.watch_inbox_sources = inbox::inbox_watcher;
  h.watch_clipboard = inbox::clipboard_watcher;
  using namespace inbox;
  // One command with two uses: with "pass" true it runs a full pass and replies null, and with
  // "pass" absent or false it replies with the state.
  cmd::bind("footage_inbox_state", inbox_body([](const Args& a) -> Reply {
    if (a.opt_bool("pass").value_or(false)) {
      inbox_full_pass();
      return json::value(nullptr);
    }
    return inbox_state();
  }));
  cmd::bind("footage_inbox_order", inbox_body([](const Args& a) { return set_project_folder(a.str("project"), a.str("path")); }));
  cmd::bind("footage_inbox_source", inbox_body([](const Args& a) { return set_source(a.str("kind"), a.boolean("on")); }));
  cmd::bind("footage_inbox_clip", inbox_body([](const Args& a) { return set_clip(a.boolean("on")); }));
  cmd::bind("footage_inbox_add_dir", inbox_body([](const Args& a) { return add_dir(a.str("path")); }));
  cmd::bind("footage_inbox_rm_dir", inbox_body([](const Args& a) { return rm_dir(a.str("path")); }));
  cmd::bind("footage_inbox_hide", inbox_body([](const Args& a) { return hide(a.str_list("ids")); }));
  cmd::bind("footage_inbox_unhide", inbox_body([](const Args& a) { return unhide(a.str_list("ids")); }));
  cmd::bind("footage_inbox_drop", inbox_body([](const Args& a) { return drop(a.str_list("paths")); }));
  cmd::bind("footage_inbox_copy", inbox_body([](const Args& a) { return copy_into_project(a.str("id")); }));
}

}  // namespace tw::footage
