/*
 * Connects the page's AI search commands to the helper engine. Most handlers read their arguments,
 * build a request and pass it through `ask`, which sends it with a time limit and returns the
 * engine's reply or error. Index runs and pauses go through the shared pause_state() instead, so
 * that the editor watch and the user act on the same flags. The switch and the cache commands work
 * on the configuration and the disk.
 */
#include "aisearch/commands.h"

#include "aisearch/busy.h"
#include "aisearch/cache.h"
#include "aisearch/expansion.h"
#include "aisearch/requests.h"
#include "commands/registry.h"
#include "core/config.h"
#include "core/try.h"
#include "engine/stop.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;
using namespace aisearch;

// The engine's reply object as it came, or its error text.
Result reply_of(engine::Reply r) {
  return json::value(TW_TRY(std::move(r)));
}

Result ask(json::object request, std::chrono::milliseconds timeout) {
  return reply_of(helper_send()(std::move(request), timeout));
}

void bind_search() {
  cmd::bind("sfx_ai_search", [](const Args& a) -> Result {
    const std::string& text = a.str("text");
    // Worked out once and used twice, so the expansion joined to the reply is the one the search
    // was given.
    auto qx = expansion_for(text, a.opt_bool("fast").value_or(false));
    auto r = TW_TRY(helper_send()(sfx_search_request(text, a.opt_u32("limit"), qx), kSearchTimeout));
    return json::value(with_expansion(std::move(r), qx));
  });
  cmd::bind("music_ai_search", [](const Args& a) -> Result {
    return ask(music_search_request(a.str("text"), a.opt_u32("limit")), kSearchTimeout);
  });
  cmd::bind("sfx_ai_similar", [](const Args& a) -> Result {
    return ask(similar_request(a.str("path"), false, a.opt_u32("limit")), kSearchTimeout);
  });
  cmd::bind("music_ai_similar", [](const Args& a) -> Result {
    return ask(similar_request(a.str("path"), true, a.opt_u32("limit")), kSearchTimeout);
  });
  cmd::bind("sfx_ai_names", [](const Args& a) -> Result {
    return ask(names_request(a.str_list("paths")), kNamesTimeout);
  });
}

void bind_index() {
  cmd::bind("sfx_ai_index", [](const Args& a) -> Result {
    const bool music = a.opt_bool("music").value_or(false);
    auto request = index_request(index_roots(a.opt_str_list("roots"), music), music, a.opt_str_list("only"));
    // Does not return before the engine has answered the run. The probe's factory is passed
    // uncalled, because the watch creates its probe on its own thread.
    return reply_of(run_index(pause_state(), std::move(request), system_editor_probe, program_watch_options()));
  });
  cmd::bind("sfx_ai_load", [](const Args& a) -> Result {
    return ask(load_request(a.str_list("roots"), a.opt_bool("music").value_or(false)), kLoadTimeout);
  });
  cmd::bind("sfx_ai_forget", [](const Args& a) -> Result {
    return ask(forget_request(a.str("path"), a.opt_bool("music").value_or(false)), kSearchTimeout);
  });
  // Uses the same state as sfx_ai_index, so it reaches a run in progress and can overrule a busy
  // pause.
  cmd::bind("sfx_ai_pause", [](const Args& a) -> Result { return reply_of(pause_state().user_pause(a.boolean("paused"))); });
  cmd::bind("sfx_ai_cancel", [](const Args&) -> Result {
    // Goes straight to the engine and leaves the pause flags unchanged.
    return ask(json::object{{"cmd", "cancel"}}, kControlTimeout);
  });
}

void bind_switch_and_cache() {
  cmd::bind("get_ai_enabled", [](const Args&) -> Result { return json::value(current_config()->ai_enabled); });
  cmd::bind("set_ai_enabled", [](const Args& a) -> Result {
    const bool on = a.boolean("enabled");
    // A failed save is logged by the store; the switch replies null either way.
    (void)update_config_v([&](Config& c) { c.ai_enabled = on; });
    return json::value(nullptr);
  });
  cmd::bind("sfx_ai_available", [](const Args&) -> Result { return json::value(ai_available()); });
  cmd::bind("sfx_ai_cache_size", [](const Args&) -> Result {
    auto dir = sfx_ai_cache_dir();
    // Without a data root there is no folder, and the size is given as 0, not as an error.
    return json::value(dir ? cache_size(*dir) : std::uint64_t{0});
  });
  cmd::bind("sfx_ai_clear", [](const Args&) -> Result {
    // Comes before the delete because the helper engine keeps its index in this folder; it happens
    // even when no folder is found.
    engine::stop_engines_for_modules();
    auto dir = sfx_ai_cache_dir();
    if (!dir) return json::value(nullptr);
    // A failed delete becomes the command's error; a folder that was never there still replies
    // null.
    TW_TRY(delete_cache(*dir));
    return json::value(nullptr);
  });
}

}  // namespace

void register_aisearch_commands() {
  bind_search();
  bind_index();
  bind_switch_and_cache();
}

}  // namespace tw
