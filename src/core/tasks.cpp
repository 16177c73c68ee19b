#include "core/tasks.h"

#include "core/log.h"
#include "platform/memory.h"
#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace tw::tasks {

namespace {
using namespace std::chrono_literals;
// A pool thread's stack: command bodies need little, and a burst of threads each holding the
// system's default 8 MiB of address space is what runs a process out of it.
constexpr std::size_t kStackBytes = 2u << 20;
// How long the queue may stand still, every thread busy, before one more thread starts.
constexpr auto kStandStill = 20ms;
}  // namespace

struct Pool::State {
  // The tasks of one lane that are queued to run or running (`admitted`, at most the share), and
  // those that wait for one of them to end.
  struct Lane {
    std::size_t admitted = 0;
    std::deque<std::function<void()>> waiting;
  };
  using Lanes = std::map<std::string, Lane, std::less<>>;
  struct Task {
    std::function<void()> fn;
    Lanes::iterator lane;  // lanes.end() in a pool without a share
  };

  std::size_t cap, at_once, share;
  std::chrono::milliseconds keep_alive;
  mutable std::mutex mu;
  std::condition_variable work;   // a task was queued, or the pool is closing
  std::condition_variable done;   // a task ended, or a thread left
  std::condition_variable grow;   // tasks wait with every thread busy, or the pool is closing
  std::deque<Task> queue;         // tasks that may run now, in their order
  Lanes lanes;
  std::size_t threads = 0, idle = 0, running = 0, waiting = 0;
  std::uint64_t taken = 0;  // tasks taken off the queue so far
  bool grower = false;      // the thread that starts threads for a queue that stands still
  bool closing = false;

  bool starved() const { return !queue.empty() && queue.size() > idle && threads < cap; }

  // A task of the lane has ended: the lane's next one may run.
  void release(Lanes::iterator lane) {
    if (lane == lanes.end()) return;
    Lane& l = lane->second;
    if (l.waiting.empty()) {
      if (--l.admitted == 0) lanes.erase(lane);
      return;
    }
    queue.push_back({std::move(l.waiting.front()), lane});
    l.waiting.pop_front();
    --waiting;
    work.notify_one();
  }
};

namespace {

void run_one(std::function<void()>& fn) {
  try {
    fn();
  } catch (const log::Panic& p) {
    log::report_panic(p.where, p.message);
  } catch (const std::exception& e) {
    log::report_panic("task", e.what());
  } catch (...) {
    log::report_panic("task", "unknown exception");
  }
}

// Whether this thread can get memory at all: its first allocation sets up its own part of the
// allocator, which a process out of address space cannot give. Such a thread takes no task,
// whose every step would fail, reply included.
bool thread_has_memory() {
  try {
    auto probe = std::make_unique<char[]>(64);
    return probe != nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The state is shared with the threads, so a thread never outlives what it reads.
void worker(std::shared_ptr<Pool::State> s) {
  if (!thread_has_memory()) {
    std::lock_guard lk(s->mu);
    --s->threads;
    s->done.notify_all();
    s->grow.notify_all();  // the queue may have no thread left: the grower tries again later
    return;
  }
  std::unique_lock lk(s->mu);
  for (;;) {
    if (s->queue.empty()) {
      if (s->closing) break;
      // What the last tasks made and let go of, when they made much, goes back to the system.
      if (platform::give_back_due()) {
        lk.unlock();
        platform::give_back_if_marked();
        lk.lock();
        continue;
      }
      ++s->idle;
      bool got = s->work.wait_for(lk, s->keep_alive, [&] { return !s->queue.empty() || s->closing; });
      --s->idle;
      if (!got) break;  // idle for the whole keep-alive
      continue;
    }
    Pool::State::Task t = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->taken;
    ++s->running;
    lk.unlock();
    run_one(t.fn);
    t.fn = nullptr;  // drop what the task holds before it counts as ended
    lk.lock();
    --s->running;
    s->release(t.lane);
    s->done.notify_all();
  }
  --s->threads;
  s->done.notify_all();
  s->grow.notify_all();  // a closing pool's grower ends once the last thread has
}

// Starts one worker, the lock held and counted already; false (and uncounted) when the system
// gives no thread now.
bool start_worker(const std::shared_ptr<Pool::State>& s, std::unique_lock<std::mutex>& lk) {
  ++s->threads;
  lk.unlock();
  bool started = platform::start_detached_thread([s] { worker(s); }, kStackBytes);
  lk.lock();
  if (!started) {
    --s->threads;
    s->done.notify_all();
  }
  return started;
}

// While tasks wait and every thread is busy, looks at the queue every moment: when none was
// taken since the last look, one more thread starts. Sleeps without a time limit while nothing
// waits.
void grower(std::shared_ptr<Pool::State> s) {
  std::unique_lock lk(s->mu);
  for (;;) {
    s->grow.wait(lk, [&] { return s->starved() || (s->closing && s->queue.empty()); });
    if (s->closing && s->queue.empty()) break;
    const std::uint64_t seen = s->taken;
    s->grow.wait_for(lk, kStandStill, [&] { return s->closing && s->queue.empty(); });
    if (s->taken == seen && s->starved() && !start_worker(s, lk))
      log::line("tasks: a thread could not be started");
  }
  s->grower = false;
  s->done.notify_all();
}

}  // namespace

Pool::Pool(std::size_t max_threads, std::chrono::milliseconds keep_alive, std::size_t at_once, std::size_t share)
    : s_(std::make_shared<State>()) {
  s_->cap = max_threads == 0 ? 1 : max_threads;
  s_->share = share;
  if (at_once == 0) at_once = std::clamp<std::size_t>(2 * std::thread::hardware_concurrency(), 8, 16);
  s_->at_once = std::min(at_once, s_->cap);
  s_->keep_alive = keep_alive;
}

Pool::~Pool() {
  std::unique_lock lk(s_->mu);
  s_->closing = true;
  s_->work.notify_all();
  s_->grow.notify_all();
  s_->done.wait(lk, [&] { return s_->threads == 0 && !s_->grower; });
}

void Pool::spawn(std::function<void()> fn) { spawn(std::string_view(), std::move(fn)); }

void Pool::spawn(std::string_view lane, std::function<void()> fn) {
  std::unique_lock lk(s_->mu);
  auto at = s_->lanes.end();
  bool first = false;  // of its lane: nothing of the lane runs
  if (s_->share > 0) {
    at = s_->lanes.try_emplace(std::string(lane)).first;
    State::Lane& l = at->second;
    if (l.admitted >= s_->share) {
      l.waiting.push_back(std::move(fn));
      ++s_->waiting;
      return;
    }
    first = l.admitted++ == 0;
  }
  s_->queue.push_back({std::move(fn), at});
  // Each idle thread takes one queued task; what they cannot take gets a new thread at once,
  // up to `at_once` (or the cap, for the first task of a lane), and beyond that only when the
  // queue stands still.
  if (s_->queue.size() <= s_->idle) {
    s_->work.notify_one();
    return;
  }
  // The grower also looks after a queue whose new thread could not get going.
  if (!s_->grower) {
    s_->grower = platform::start_detached_thread([s = s_] { grower(s); }, kStackBytes);
    if (!s_->grower) log::line("tasks: a thread could not be started");
  }
  if ((s_->threads < s_->at_once || (first && s_->threads < s_->cap)) && start_worker(s_, lk)) return;
  if (s_->threads == 0) {
    log::line("tasks: a thread could not be started");
    // Nothing would ever run the queue: run the task here rather than lose it.
    State::Task t = std::move(s_->queue.back());
    s_->queue.pop_back();
    lk.unlock();
    run_one(t.fn);
    t.fn = nullptr;
    lk.lock();
    s_->release(t.lane);
    s_->done.notify_all();
    return;
  }
  s_->grow.notify_one();
}

void Pool::wait_idle() {
  std::unique_lock lk(s_->mu);
  s_->done.wait(lk, [&] { return s_->queue.empty() && s_->running == 0; });
}

std::size_t Pool::threads() const {
  std::lock_guard lk(s_->mu);
  return s_->threads;
}

std::size_t Pool::pending() const {
  std::lock_guard lk(s_->mu);
  return s_->queue.size() + s_->running + s_->waiting;
}

void for_each_index(std::size_t n, std::size_t grain, unsigned helpers,
                    const std::function<void(std::size_t)>& fn) {
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t grains = (n + grain - 1) / grain;
  if (grains < 2 || helpers == 0) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  // Shared with the helpers, which may start after the call has returned: they then take no
  // index, and so never touch fn.
  struct Shared {
    std::size_t n, grain;
    const std::function<void(std::size_t)>* fn;
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::condition_variable cv;
    std::size_t done = 0;  // indexes whose grain has finished
    std::exception_ptr failed;
  };
  auto sh = std::make_shared<Shared>();
  sh->n = n;
  sh->grain = grain;
  sh->fn = &fn;
  auto work = [](Shared& s) {
    for (std::size_t at; (at = s.next.fetch_add(s.grain)) < s.n;) {
      const std::size_t end = std::min(s.n, at + s.grain);
      std::exception_ptr failed;
      try {
        for (std::size_t i = at; i < end; ++i) (*s.fn)(i);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lk(s.mu);
      if (failed && !s.failed) s.failed = failed;
      s.done += end - at;
      if (s.done == s.n) s.cv.notify_all();
    }
  };
  const std::size_t wanted = std::min<std::size_t>(helpers, grains - 1);
  for (std::size_t k = 0; k < wanted; ++k) spawn([sh, work] { work(*sh); });
  work(*sh);
  std::unique_lock lk(sh->mu);
  sh->cv.wait(lk, [&] { return sh->done == sh->n; });
  if (sh->failed) std::rethrow_exception(sh->failed);
}

Pool& pool() {
  // 64 threads at most: far more commands than a page has waiting at once, and with the small
  // stacks and the allocator's own reserve of each thread, well inside a few GB of address space.
  // A quarter of them at most for one lane (one command's calls), so that three commands that
  // hang on a peer still leave room for every other.
  static Pool* p = new Pool(64, std::chrono::seconds(10), 0, 16);
  return *p;
}

}  // namespace tw::tasks
