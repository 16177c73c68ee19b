#include "footage/media/on_demand.h"

#include "core/log.h"
#include "footage/media/cache_limit.h"
#include "footage/media/queue.h"
#include "footage/media/records.h"
#include "footage/media/service.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <variant>

namespace tw::footage {

namespace {

// The requests running now, by (id, kind); its own lock, never held with the footage lock.
std::mutex g_jobs_mu;
std::vector<std::pair<std::string, PreviewKind>> g_jobs;

bool readable(const std::string& path) { return !path.empty() && platform::stat_path(path.c_str(), true).has_value(); }

// The item when its file is there, an error, or nothing when the file must be made.
using Check = std::variant<std::monostate, FootItem, std::string>;

Check check_on_demand(const std::string& id, PreviewKind kind) {
  Guard g;
  FootItem* it = g->items.find_mut(id);
  if (!it) return std::string("no_item");
  if (it->still) return std::string("still");
  bool have = kind == PreviewKind::scrub ? it->scrub && readable(it->scrub->sheet) : readable(it->view);
  if (!have) return {};
  touch_cache_key(*g, id);
  return *it;
}

std::expected<FootItem, std::string> settled(Check c) {
  if (auto* e = std::get_if<std::string>(&c)) return std::unexpected(std::move(*e));
  return std::move(std::get<FootItem>(c));
}

// Holds the (id, kind) pair for the life of the call.
class JobMark {
 public:
  JobMark(std::string id, PreviewKind kind) : pair_(std::move(id), kind) {}
  bool take() {
    std::lock_guard lk(g_jobs_mu);
    if (std::find(g_jobs.begin(), g_jobs.end(), pair_) != g_jobs.end()) return false;
    g_jobs.push_back(pair_);
    taken_ = true;
    return true;
  }
  ~JobMark() {
    if (!taken_) return;
    std::lock_guard lk(g_jobs_mu);
    std::erase(g_jobs, pair_);
  }

 private:
  std::pair<std::string, PreviewKind> pair_;
  bool taken_ = false;
};

}  // namespace

std::expected<FootItem, std::string> media_on_demand(const std::string& id, PreviewKind kind) {
  if (Check c = check_on_demand(id, kind); !std::holds_alternative<std::monostate>(c)) return settled(std::move(c));

  const auto limit = kind_timeout(kind);
  const auto start = std::chrono::steady_clock::now();
  JobMark mark(id, kind);
  while (!mark.take()) {
    if (std::chrono::steady_clock::now() - start > limit) return std::unexpected(std::string("timeout"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // After a wait the call waited for has usually made the file.
  if (Check c = check_on_demand(id, kind); !std::holds_alternative<std::monostate>(c)) return settled(std::move(c));

  std::string path;
  fs::path cache;
  {
    Guard g;
    g->busy_keys.insert(id);
    if (const FootItem* it = g->items.find(id)) path = it->path;
    cache = g->cache_dir;
  }
  auto r = preview_request(json::object{{"cmd", kind_cmd(kind)}, {"path", path}, {"key", id}, {"out", cache.string()}},
                           id, limit);
  std::vector<FootItem> changed;
  FootItem out;
  // What the worker holds back while the item is busy may go once the lock is released.
  struct WakeAfter {
    ~WakeAfter() { wake_worker(); }
  } wake;
  {
    Guard g;
    g->busy_keys.erase(id);
    if (!r) {
      log::line(fmt::format("footage: {} {} — {}", kind_cmd(kind), path, r.error()));
      return std::unexpected(r.error());
    }
    FootItem* it = g->items.find_mut(id);
    if (!it) return std::unexpected(std::string("no_item"));
    if (kind == PreviewKind::scrub) parse_scrub(*it, *r);
    else apply_view_reply(*it, *r);
    g->cache_bytes += item_cache_bytes(*it, kind);
    touch_cache_key(*g, id);
    changed = enforce_cache_limit(*g, {id});
    out = *g->items.find(id);
    g->index_dirty = true;
  }
  changed.push_back(out);
  emit_footage_items(std::move(changed));
  publish_footage_state();
  return out;
}

}  // namespace tw::footage
