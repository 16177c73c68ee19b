/*
 * Turns the cached description of a probed link into a queued item, and cancels, repeats, removes
 * and clears items of the shared list. The list, the queue and the folder are touched inside short
 * Guard scopes or through change_linkdl_item. Saving, folder deletion and cancel requests come
 * after such a scope has closed, since save_linkdl_state takes the same non-recursive lock again.
 * New and repeated downloads end in queue_linkdl_item, which saves and sends the item; the other
 * paths save for themselves. A running job is never edited here: its cancel request is raised and
 * the worker records the end.
 */
#include "linkdl/queue_commands.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/text.h"
#include "linkdl/base.h"
#include "linkdl/failures.h"
#include "linkdl/formats.h"
#include "linkdl/job.h"
#include "linkdl/links.h"
#include "linkdl/probe.h"
#include "linkdl/queue.h"
#include "linkdl/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::linkdl {

namespace {

using Failure = std::unexpected<std::string>;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string gone() { return linkdl_error_reply(LdFailure{"", "gone"}); }

// The link the item downloads: the probe's original link, else its page, each only when it is
// a link and gives this key; else the original one when it is a link at all.
std::optional<std::string> item_link(const json::value& info, const std::string& key) {
  std::string first = json::text_of(info, "original_url");
  if (first.empty()) first = json::text_of(info, "webpage_url");
  auto cleaned = validate_video_url(first);
  if (cleaned && link_key(*cleaned) == key) return cleaned;
  // Reached when the original link is not valid or gives another key; the page link may then stand
  // in for it, but it has to match the key.
  if (auto page = validate_video_url(json::text_of(info, "webpage_url")); page && link_key(*page) == key) return page;
  // Possibly a valid original link whose key differs, possibly nothing; the caller turns nothing
  // into "gone".
  return cleaned;
}

// The order of extensions decides: with both a .webp and a .jpg for the key, the .jpg is returned.
// Empty when there is none.
std::string thumb_of(const std::string& key) {
  const fs::path dir = linkdl_base_dir() / "thumbs";
  for (const char* ext : {".jpg", ".jpeg", ".webp", ".png"}) {
    std::error_code ec;
    const fs::path p = dir / (key + ext);
    (void)fs::status(p, ec);
    if (!ec && fs::exists(p, ec)) return paths::string_from_lossy(p);
  }
  return "";
}

std::string quality_label_of(const json::value& info, std::uint32_t quality) {
  const auto formats = parse_formats(info);
  std::vector<std::uint32_t> heights = choose_formats(formats);
  // A height of 0 is dropped before the pick, so it cannot be chosen as a picture height.
  std::erase(heights, 0u);
  auto h = pick_height(heights, quality);
  if (!h) return "";
  // The label comes from the format really found, so it can differ from the quality asked for.
  auto v = best_video_for_height(formats, *h);
  return v ? quality_label(v->height, v->width) : "";
}

// Copies the folder under the lock and deletes outside it, so a large tree does not hold up the
// list. Errors, a missing folder among them, are ignored.
void remove_temp_folder(const std::string& id) {
  std::string dir;
  {
    Guard g;
    dir = g->dir;
  }
  std::error_code ec;
  fs::remove_all(fs::path(dir) / (".linkdl-" + id), ec);
}

}  // namespace

// Slashes and dots fail the test, which matters because an id becomes part of the name of a folder
// to delete.
bool is_item_id(std::string_view id) {
  return !id.empty() && id.size() <= 32 && std::all_of(id.begin(), id.end(), is_hex);
}

std::expected<LdItem, std::string> start_linkdl_download(const std::string& key, const cmd::StartOpts& opts) {
  // The key is checked before a cache path is built from it.
  if (!is_probe_key(key)) return Failure(gone());
  auto bytes = store::read(check_cache_path(key));
  if (!bytes || !*bytes) return Failure(gone());
  auto info = json::parse(**bytes);
  if (!info) return Failure(gone());
  auto url = item_link(*info, key);
  // A description whose links are no links is not trusted with a download.
  if (!url) return Failure(gone());
  const double duration = json::number_of(*info, "duration");

  LdItem it;
  // Either bound makes a cut, and both ends are then stored. With a duration of 100, from 90 and
  // to 120 give 90 to 100; from 99.96 alone is refused, as 99.96 + 0.05 passes the end at 100. A
  // duration of 0 puts no upper limit on a given end.
  if (opts.from || opts.to) {
    const double start = opts.from ? std::max(*opts.from, 0.0) : 0;
    const double wanted = opts.to ? *opts.to : duration;
    const double limit = duration > 0 ? duration : std::numeric_limits<double>::max();
    const double end = std::isnan(wanted) ? limit : std::min(wanted, limit);
    if (start + 0.05 >= end)
      return Failure(json::write(json::object{{"err", "unknown"}, {"err_text", "Конец отрезка должен быть позже начала"}}));
    it.from = start;
    it.to = end;
  }
  it.id = new_item_id();
  it.key = key;
  it.url = *url;
  it.site = site_name(*info, json::text_of(*info, "webpage_url"));
  it.title = json::text_of(*info, "title");
  // The first non-empty name wins, in this order.
  for (const char* k : {"channel", "uploader", "creator"})
    if (it.channel = json::text_of(*info, k); !it.channel.empty()) break;
  it.thumb = thumb_of(key);
  it.duration = std::isfinite(duration) ? duration : 0;
  it.quality = opts.quality;
  it.label = opts.audio_only ? "Звук" : quality_label_of(*info, opts.quality);
  it.audio_only = opts.audio_only;
  it.state = "queued";
  it.stage = "В очереди";
  it.at = unix_now();
  if (opts.name) it.name = std::string(text::trim_white_space(*opts.name));
  // Logged while the item is still whole: the next statement moves it away.
  log::line(fmt::format("linkdl: {} в очередь — {} {}{}", it.id, it.site, it.audio_only ? "звук" : it.label,
                        it.from ? " (отрезок)" : ""));
  return queue_linkdl_item(std::move(it), true);
}

std::expected<void, std::string> cancel_linkdl_item(const std::string& id) {
  if (!is_item_id(id)) return Failure("bad_args");
  // Remembers whether the id was still waiting, since the erase below removes the evidence.
  bool stood = false;
  {
    Guard g;
    auto& q = g->queue;
    stood = std::find(q.begin(), q.end(), id) != q.end();
    std::erase(q, id);
  }
  auto found = find_linkdl_item(id);
  if (found && is_final_state(found->state)) return {};
  // Neither waiting nor marked queued: the job is taken to be running, so a request is raised and
  // the item is left as it is.
  if (!stood && !(found && found->state == "queued")) {
    set_linkdl_cancel(id, true);
    return {};
  }
  // Waiting: it ends here, unless the worker took it meanwhile (then its job is asked to stop).
  bool taken = false;
  // The state is tested again under the lock, because `found` is a copy that the worker may have
  // outdated since.
  auto copy = change_linkdl_item(id, [&](LdItem& it) {
    if (it.state != "queued") {
      taken = !is_final_state(it.state);
      return;
    }
    it.state = "canceled";
    it.stage.clear();
    it.err = "canceled";
    it.err_text = "Отменено";
  });
  if (taken) {
    set_linkdl_cancel(id, true);
    return {};
  }
  if (copy) {
    (void)record_emit(id, true);
    emit_linkdl_item(*copy);
    save_linkdl_state();
  }
  remove_temp_folder(id);
  return {};
}

// A failed or cancelled item runs again under its own id and keeps its place in the list. A
// finished one stays and gets a new entry with a new id. An active one is returned unchanged, so a
// second retry does not queue it twice.
std::expected<LdItem, std::string> retry_linkdl_item(const std::string& id) {
  auto found = find_linkdl_item(id);
  if (!found) return Failure("no_item");
  if (found->state == "error" || found->state == "canceled") {
    LdItem again = reset_linkdl_item(*found);
    (void)change_linkdl_item(id, [&](LdItem& it) { it = again; });
    // Lowered before queueing: the id is the same, and a request left standing would end the new
    // run.
    set_linkdl_cancel(id, false);
    return queue_linkdl_item(std::move(again), false);
  }
  if (found->state == "done") {
    LdItem fresh = reset_linkdl_item(*found);
    fresh.id = new_item_id();
    fresh.path.clear();
    fresh.size = 0;
    fresh.at = unix_now();
    return queue_linkdl_item(std::move(fresh), true);
  }
  return *found;
}

// Ids that are malformed or not in the list are skipped. An active item leaves the queue and has
// its cancel raised, so a job already running is asked to stop although its entry goes.
void remove_linkdl_items(const std::vector<std::string>& ids, bool delete_files) {
  for (const auto& id : ids) {
    if (!is_item_id(id)) continue;
    auto found = find_linkdl_item(id);
    if (!found) continue;
    if (!is_final_state(found->state)) {
      {
        Guard g;
        std::erase(g->queue, id);
      }
      set_linkdl_cancel(id, true);
    }
    remove_temp_folder(id);
    if (delete_files && found->state == "done" && !found->path.empty()) {
      std::error_code ec;
      const fs::path p(found->path);
      // A folder standing at the stored path is left alone.
      if (fs::is_regular_file(p, ec)) fs::remove(p, ec);
    }
    // Taken after remove_temp_folder, which locks for itself, and released at the end of each
    // pass.
    Guard g;
    std::erase_if(g->items, [&](const LdItem& it) { return it.id == id; });
  }
  save_linkdl_state();
}

// Ids are gathered and items erased under one lock, so no item can finish in between and lose its
// entry but keep its temporary folder. Downloaded files stay.
void clear_linkdl_history() {
  std::vector<std::string> gone_ids;
  std::string dir;
  {
    Guard g;
    for (const auto& it : g->items)
      if (is_final_state(it.state)) gone_ids.push_back(it.id);
    std::erase_if(g->items, [](const LdItem& it) { return is_final_state(it.state); });
    dir = g->dir;
  }
  for (const auto& id : gone_ids) {
    std::error_code ec;
    fs::remove_all(fs::path(dir) / (".linkdl-" + id), ec);
  }
  save_linkdl_state();
}

std::expected<json::value, std::string> set_linkdl_dir(const std::string& path) {
  const std::string dir(text::trim_white_space(path));
  // "  /data/x " is accepted as "/data/x"; "videos" is refused.
  if (dir.empty() || dir.front() != '/') return Failure("bad_path");
  std::error_code ec;
  // An existing folder is no error here.
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return Failure("bad_path");
  {
    Guard g;
    g->dir = dir;
  }
  set_linkdl_folder_cache(dir);
  save_linkdl_state();
  log::line("linkdl: папка сохранения изменена");
  // Must follow the closed Guard scope, as the reply locks the state again.
  return linkdl_state_reply();
}

}  // namespace tw::linkdl
