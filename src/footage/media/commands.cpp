/*
 * Binds the footage media commands to the queue, cache, on-demand, thumbnail and peek functions,
 * and fills the hooks through which the library reaches the media code. A command that edits the
 * state does so in a short scope under the footage lock, and wakes the worker or sends events only
 * after that scope has closed. Errors travel back as the command's reply.
 */
#include "commands/registry.h"
#include "engine/stop.h"
#include "footage/media/cache_limit.h"
#include "footage/media/media.h"
#include "footage/media/on_demand.h"
#include "footage/media/peek.h"
#include "footage/media/queue.h"
#include "footage/media/service.h"
#include "footage/media/thumbs.h"
#include "footage/state.h"

namespace tw::footage {

namespace {

using cmd::Args;
using cmd::Result;

const json::value kNull = nullptr;

// A body that starts the library first.
cmd::Body started(cmd::Body body) { return cmd::after(ensure_started, std::move(body)); }

// Edits the state under the lock, wakes the worker, and replies null.
cmd::Body queue_edit(std::function<void(FootState&, const Args&)> edit) {
  // The inner scope releases the footage lock before the wake, which takes a lock of its own that
  // must not be taken while the footage lock is held.
  return started([edit = std::move(edit)](const Args& a) -> Result {
    {
      Guard g;
      edit(*g, a);
    }
    wake_worker();
    return kNull;
  });
}

// Sends what a cache command changed, then the state.
void announce(std::vector<FootItem> changed) {
  // Called with the lock released; the items go out before the state that sums them up.
  emit_footage_items(std::move(changed));
  publish_footage_state();
}

// No lock is taken here, because media_on_demand locks for itself and may wait for a long request
// in between.
cmd::Body on_demand(PreviewKind kind) {
  return started([kind](const Args& a) -> Result {
    auto r = media_on_demand(a.str("id"), kind);
    if (!r) return std::unexpected(r.error());
    return foot_item_json(*r);
  });
}

}  // namespace

void register_footage_media() {
  Hooks& h = hooks();
  h.start_cache = cache_startup;
  h.watch_engine_change = engine_change_watcher;
  // Looked up anew at each call, so the answer follows a service that appears or goes away while
  // the program runs.
  h.preview_available = [] { return locate_preview_service().has_value(); };
  h.wake_prepare_worker = wake_worker;
  engine::set_stop_hook(engine::StopSlot::preview_service, stop_preview_service);

  // Not wrapped in `started`, so asking does not start the library.
  cmd::bind("footage_available", [](const Args&) -> Result { return json::value(locate_preview_service().has_value()); });
  cmd::bind("footage_prepare", queue_edit([](FootState& st, const Args& a) {
    queue_prepare(st, a.str_list("ids"), a.boolean("front"));
  }));
  cmd::bind("footage_loop", queue_edit([](FootState& st, const Args& a) { queue_loops(st, a.str_list("ids")); }));
  cmd::bind("footage_prepare_all", started([](const Args& a) -> Result {
    {
      Guard g;
      // A failed save returns from here, so the worker is not woken and no state is published.
      if (auto r = set_prepare_all(*g, a.boolean("on")); !r) return std::unexpected(r.error());
    }
    wake_worker();
    publish_footage_state();
    return kNull;
  }));
  cmd::bind("footage_set_cache_limit", started([](const Args& a) -> Result {
    std::vector<FootItem> changed;
    {
      Guard g;
      // `changed` lives outside the scope so that the evicted items can be sent once the lock is
      // gone.
      if (auto r = set_cache_limit(*g, a.f64("gb"), changed); !r) return std::unexpected(r.error());
    }
    announce(std::move(changed));
    return kNull;
  }));
  cmd::bind("footage_cache_clear", started([](const Args&) -> Result {
    std::vector<FootItem> changed;
    std::uint64_t freed = 0;
    {
      Guard g;
      // The freed byte count is the reply; the items whose fields were cleared go out separately.
      freed = clear_cache(*g, changed);
    }
    announce(std::move(changed));
    return json::value(freed);
  }));
  cmd::bind("footage_view", on_demand(PreviewKind::view));
  cmd::bind("footage_scrub", on_demand(PreviewKind::scrub));
  cmd::bind("footage_thumbs", started([](const Args& a) -> Result {
    queue_thumbnails(a.str_list("paths"));
    return kNull;
  }));
  cmd::bind("footage_thumbs_cancel", started([](const Args&) -> Result {
    cancel_thumbnails();
    return kNull;
  }));
  cmd::bind("footage_peek", started([](const Args& a) -> Result {
    auto r = peek_folder(a.str("path"));
    if (!r) return std::unexpected(r.error());
    return std::move(*r);
  }));
}

}  // namespace tw::footage
