/*
 * Holds the edits that steer the preparation worker and the signal that wakes it. The queue edits
 * change FootState under the caller's footage lock; the signal has its own mutex and two flags, so
 * it is raised after that lock is released.
 */
#include "footage/media/queue.h"

#include "core/try.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace tw::footage {

namespace {

// Never destroyed: the worker waits on them while the process ends.
std::mutex& g_wake_mu = *new std::mutex;
std::condition_variable& g_wake_cv = *new std::condition_variable;
bool g_woken = false;  // an ask (or any other kick)
bool g_ended = false;  // a job's end

// Puts `ids` (walked from the last) at the front of `q`, each once, then cuts it to `max`.
void to_front(std::deque<std::string>& q, std::vector<std::string>::const_iterator first,
              std::vector<std::string>::const_iterator last, std::size_t max, const auto& each) {
  // Going backwards keeps the given order: [a, b] onto [c, b] gives [b, c], then [a, b, c]. An id
  // given twice ends at its first place.
  for (auto it = last; it != first;) {
    --it;
    std::erase(q, *it);
    q.push_front(*it);
    each(*it);
  }
  if (q.size() > max) q.resize(max);
}

}  // namespace

void wake_worker() {
  {
    // Set under the mutex, so a waiter cannot test the flags, miss this one and then sleep through
    // the notify.
    std::lock_guard lk(g_wake_mu);
    g_woken = true;
  }
  g_wake_cv.notify_all();
}

void job_ended() {
  {
    std::lock_guard lk(g_wake_mu);
    g_ended = true;
  }
  g_wake_cv.notify_all();
}

void wait_for_wake(std::chrono::milliseconds limit, bool asks_only) {
  std::unique_lock lk(g_wake_mu);
  // The flags are tested before sleeping, so an earlier kick returns at once. With asks_only a
  // job's end does not end the wait, yet its flag is lowered below all the same.
  g_wake_cv.wait_for(lk, limit, [&] { return g_woken || (g_ended && !asks_only); });
  g_woken = false;
  g_ended = false;
}

void touch_cache_key(FootState& st, const std::string& id) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  st.used[id] = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  st.index_dirty = true;
}

void queue_prepare(FootState& st, const std::vector<std::string>& ids, bool front) {
  if (front) {
    // All ids of one call share a number, and a later call gets a higher one.
    const std::uint64_t ask = ++st.asks;
    to_front(st.prepare_queue, ids.begin(), ids.end(), kPrepareQueueMax, [&](const std::string& id) {
      st.prepare_asks[id] = ask;
      if (st.items.contains(id)) touch_cache_key(st, id);
    });
    // The ids cut off at the back lose their ask.
    if (st.prepare_asks.size() > st.prepare_queue.size()) {
      // to_front runs the callback for ids it then cuts off, hence this pass. The views point into
      // the queue's strings, so the queue must not change while `kept` is in use.
      std::unordered_set<std::string_view> kept(st.prepare_queue.begin(), st.prepare_queue.end());
      std::erase_if(st.prepare_asks, [&](const auto& e) { return !kept.contains(e.first); });
    }
    return;
  }
  // Nothing is queued here: clearing the error and the attempted mark lets the background pass
  // pick the item again.
  for (const auto& id : ids) {
    if (FootItem* it = st.items.find_mut(id); it && !it->err.empty()) {
      it->err.clear();
      st.index_dirty = true;
    }
    st.prepare_attempted.erase(id);
  }
}

void queue_loops(FootState& st, const std::vector<std::string>& ids) {
  // With 50 ids the first 10 are skipped.
  auto first = ids.size() > kLoopAskMax ? ids.end() - kLoopAskMax : ids.begin();
  to_front(st.loop_queue, first, ids.end(), kLoopQueueMax, [](const std::string&) {});
}

std::expected<void, std::string> set_prepare_all(FootState& st, bool on) {
  Conf next = st.conf;
  next.all = on;
  TW_TRY(save_footage_conf(st, std::move(next)));
  // Reached only after a successful save. Full is lowered for both settings, the failed kinds only
  // when switching on.
  st.full = false;
  if (on) st.failed_kinds.clear();
  return {};
}

}  // namespace tw::footage
