/*
 * Answers or queues a poster request for each path the page names. Files are examined without the
 * footage lock, which is held only briefly: first to copy the cache folder and cancel count, then
 * to merge the new jobs into the shared queue. Cancelling raises that count, so a call caught
 * between its two locks drops its jobs.
 */
#include "footage/media/thumbs.h"

#include "core/events.h"
#include "footage/cache.h"
#include "footage/items.h"
#include "footage/media/queue.h"
#include "footage/media/service.h"
#include "footage/state.h"
#include "platform/files.h"

#include <algorithm>

namespace tw::footage {

namespace {

void answer(const std::string& path, const std::string& id, const std::string& poster, std::string_view err) {
  emit_event(events::kFootageThumb, json::object{{"path", path}, {"id", id}, {"poster", poster}, {"err", err}});
}

}  // namespace

void queue_thumbnails(const std::vector<std::string>& paths) {
  const bool service = locate_preview_service().has_value();
  fs::path cache;
  std::uint64_t cancels = 0;
  {
    Guard g;
    cache = g->cache_dir;
    cancels = g->thumbs_cancelled;
  }
  std::vector<ThumbJob> jobs;
  const std::size_t n = std::min(paths.size(), kThumbsMax);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& path = paths[i];
    auto st = platform::stat_path(path.c_str(), true);
    std::string ext = file_ext_lower(fs::path(path).filename().string());
    if (!st || st->kind == platform::EntryKind::folder || st->size == 0 || media_kind_of_ext(ext) == MediaKind::none) {
      answer(path, "", "", "not_found");
      continue;
    }
    // Size and modification time go into the key, so an edited file does not match its old poster.
    std::string id = foot_cache_key(path, st->size, file_times(st->mtime_ns, st->birth_ns).mtime);
    std::string poster = poster_cache_path(cache, id);
    if (platform::stat_path(poster.c_str(), true)) answer(path, id, poster, "");
    else if (!service) answer(path, id, "", "not_installed");
    else jobs.push_back({std::move(id), path});
  }
  {
    Guard g;
    // A cancel that came while the paths were looked at drops this call's jobs as well.
    if (g->thumbs_cancelled != cancels) jobs.clear();
    else g->thumbs_at = std::chrono::steady_clock::now();
    auto& q = g->thumb_queue;
    // Pushing to the front from last to first keeps the call's order: jobs A, B over a queue C, B
    // give A, B, C.
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
      if (g->thumbs_current.contains(it->id)) continue;
      std::erase_if(q, [&](const ThumbJob& j) { return j.id == it->id; });
      q.push_front(std::move(*it));
    }
    // The cut falls on the back, where the earliest calls' jobs stand.
    if (q.size() > kThumbsMax) q.resize(kThumbsMax);
  }
  wake_worker();
}

void cancel_thumbnails() {
  {
    Guard g;
    g->thumb_queue.clear();
    g->thumbs_at.reset();
    // run_thumb compares this too, dropping a taken thumb whose request has not gone out.
    ++g->thumbs_cancelled;
  }
  wake_worker();
}

}  // namespace tw::footage
