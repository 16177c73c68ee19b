/*
 * Binds the footage command names to short bodies that read their arguments, call the library and
 * return JSON or an error. Bodies that read or change the configuration here hold a Guard while
 * they do so. The media, inbox and stock commands are added by their own functions at the end.
 */
#include "footage/commands.h"

#include "commands/registry.h"
#include "footage/find.h"
#include "footage/inbox/commands.h"
#include "footage/items.h"
#include "footage/media/media.h"
#include "footage/sources.h"
#include "footage/state.h"
#include "footage/stock/stock.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;

// Every footage command but footage_find_stop starts the library first.
cmd::Body started(cmd::Body body) { return cmd::after(footage::ensure_started, std::move(body)); }

}  // namespace

void register_footage_commands() {
  using namespace footage;
  cmd::bind("footage_state", started([](const Args&) -> Result {
    Guard g;
    return snapshot_footage_state(*g);
  }));
  cmd::bind("footage_items", started([](const Args&) -> Result { return footage_items_json(); }));
  cmd::bind("footage_data_get", started([](const Args&) -> Result {
    Guard g;
    const json::value& d = g->conf.data;
    // Null data is answered as an empty object, so the caller gets {} instead of null.
    return d.is_null() ? json::value(json::object()) : d;
  }));
  cmd::bind("footage_data_set", started([](const Args& a) -> Result {
    Guard g;
    // The change is made on a copy and handed to the save, whose error goes back to the caller.
    Conf next = g->conf;
    next.data = a.json("data");
    if (auto r = save_footage_conf(*g, std::move(next)); !r) return std::unexpected(r.error());
    return json::value(nullptr);
  }));
  cmd::bind("footage_add_source", started([](const Args& a) -> Result {
    return add_source(a.str("path"), a.opt_str_list("exclude"));
  }));
  cmd::bind("footage_remove_source", started([](const Args& a) -> Result { return remove_source(a.str("path")); }));
  cmd::bind("footage_set_exclude", started([](const Args& a) -> Result {
    return set_exclude(a.str("path"), a.str_list("exclude"));
  }));
  cmd::bind("footage_get_exclude", started([](const Args& a) -> Result { return get_exclude(a.str("path")); }));
  cmd::bind("footage_rescan", started([](const Args&) -> Result { return rescan(); }));
  cmd::bind("footage_find", started([](const Args&) -> Result {
    // A stop left from an earlier search would otherwise end this one at its first folder.
    clear_find_stop();
    std::vector<std::string> keys;
    {
      // The Guard ends with this block, before a search that may run for two minutes.
      Guard g;
      for (const auto& s : g->conf.sources) keys.push_back(path_key(s));
    }
    return run_footage_find(keys);
  }));
  // Sets a flag that the walk reads at its next folder; the reply does not wait for the search to
  // end.
  cmd::bind("footage_find_stop", [](const Args&) -> Result {
    request_find_stop();
    return json::value(nullptr);
  });
  register_footage_media();
  register_footage_inbox();
  register_footage_stock();
}

}  // namespace tw
