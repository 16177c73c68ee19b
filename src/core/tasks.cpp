#include "core/tasks.h"

#include "core/log.h"
#include "platform/memory.h"
#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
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
  struct Task {
    std::function<void()> fn;
    std::uint64_t seq = 0;  // its place in the order of all tasks
  };
  // The tasks of one lane that wait, in their order, and how many of the lane's run now.
  struct Lane {
    std::size_t running = 0;
    std::deque<Task> waiting;
    std::uint64_t listed = 0;  // the key under which `ready` holds it; 0 when not
    std::size_t counted = 0;   // what it adds to `runnable` while listed
  };
  using Lanes = std::map<std::string, Lane, std::less<>>;

  std::size_t cap, hard, at_once, share;
  bool laned;  // one lane for each name given; else one lane for all
  std::chrono::milliseconds keep_alive;
  mutable std::mutex mu;
  std::condition_variable work;   // a task may be taken, or the pool is closing
  std::condition_variable done;   // a task ended, or a thread left
  std::condition_variable grow;   // tasks wait with every thread busy, or the pool is closing
  Lanes lanes;
  // The lanes that may run one more task now (below their share, a task waiting), by the place
  // of their oldest waiting task; `first` holds those of them with nothing running.
  std::map<std::uint64_t, Lanes::iterator> ready, first;
  std::size_t runnable = 0;  // tasks the lanes would run now, were there threads
  std::size_t queued = 0;    // tasks waiting in their lanes
  std::size_t threads = 0, idle = 0, starting = 0, running = 0;
  std::uint64_t seq = 0;    // the last task's place
  std::uint64_t taken = 0;  // tasks taken so far
  bool grower = false;      // the thread that starts threads for a queue that stands still
  bool closing = false;

  // Takes a lane out of `ready` before it changes...
  void unlist(Lanes::iterator at) {
    Lane& l = at->second;
    if (l.listed == 0) return;
    ready.erase(l.listed);
    first.erase(l.listed);
    runnable -= l.counted;
    l.listed = 0;
  }
  // ...and puts it back after, or lets it go once nothing of it is left.
  void list(Lanes::iterator at) {
    Lane& l = at->second;
    if (l.waiting.empty()) {
      if (l.running == 0) lanes.erase(at);
      return;
    }
    if (l.running >= share) return;
    l.listed = l.waiting.front().seq;
    l.counted = std::min(l.waiting.size(), share - l.running);
    runnable += l.counted;
    ready.emplace(l.listed, at);
    if (l.running == 0) first.emplace(l.listed, at);
  }

  // The lane whose task a thread takes next: a lane with nothing running first, whatever runs,
  // up to the hard cap; else the oldest task that may run, while fewer than `cap` run.
  std::optional<Lanes::iterator> next() const {
    if (!first.empty()) return first.begin()->second;
    if (running < cap && !ready.empty()) return ready.begin()->second;
    return std::nullopt;
  }
  // How many tasks threads could take now.
  std::size_t takeable() const {
    const std::size_t firsts = first.size();
    const std::size_t room = cap > running + firsts ? cap - running - firsts : 0;
    return firsts + std::min(runnable - firsts, room);
  }
  std::size_t takers() const { return idle + starting; }
  // Tasks wait that no thread will take: more threads may start.
  bool starved() const {
    return (first.size() > takers() && threads < hard) || (takeable() > takers() && threads < cap);
  }

  std::function<void()> take(Lanes::iterator at) {
    unlist(at);
    Lane& l = at->second;
    std::function<void()> fn = std::move(l.waiting.front().fn);
    l.waiting.pop_front();
    --queued;
    ++l.running;
    ++running;
    ++taken;
    list(at);
    return fn;
  }
  // A task of the lane has ended: the lane's next one may run.
  void release(Lanes::iterator at) {
    unlist(at);
    --at->second.running;
    --running;
    list(at);
    done.notify_all();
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

// Runs the next task on this thread, the lock held (and held again after); false when there is
// none this thread may take.
bool run_next(Pool::State& s, std::unique_lock<std::mutex>& lk) {
  auto at = s.next();
  if (!at) return false;
  std::function<void()> fn = s.take(*at);
  lk.unlock();
  run_one(fn);
  fn = nullptr;  // drop what the task holds before it counts as ended
  lk.lock();
  s.release(*at);
  return true;
}

// The state is shared with the threads, so a thread never outlives what it reads.
void worker(std::shared_ptr<Pool::State> s) {
  if (!thread_has_memory()) {
    std::lock_guard lk(s->mu);
    --s->starting;
    --s->threads;
    s->done.notify_all();
    s->grow.notify_all();  // the queue may have no thread left: the grower tries again later
    return;
  }
  std::unique_lock lk(s->mu);
  --s->starting;
  for (;;) {
    if (run_next(*s, lk)) continue;
    if (s->closing) break;
    // What the last tasks made and let go of, when they made much, goes back to the system.
    if (platform::give_back_due()) {
      lk.unlock();
      platform::give_back_if_marked();
      lk.lock();
      continue;
    }
    ++s->idle;
    bool got = s->work.wait_for(lk, s->keep_alive, [&] { return s->next() || s->closing; });
    --s->idle;
    if (!got) break;  // idle for the whole keep-alive
  }
  --s->threads;
  s->done.notify_all();
  s->grow.notify_all();  // a closing pool's grower ends once the last thread has
}

// Starts one worker, the lock held and counted already; false (and uncounted) when the system
// gives no thread now.
bool start_worker(const std::shared_ptr<Pool::State>& s, std::unique_lock<std::mutex>& lk) {
  ++s->threads;
  ++s->starting;
  lk.unlock();
  bool started = platform::start_detached_thread([s] { worker(s); }, kStackBytes);
  lk.lock();
  if (!started) {
    --s->starting;
    --s->threads;
    s->done.notify_all();
  }
  return started;
}

// While tasks wait that no thread takes, looks at them every moment: when none was taken since
// the last look, one more thread starts. Sleeps without a time limit while nothing waits.
void grower(std::shared_ptr<Pool::State> s) {
  std::unique_lock lk(s->mu);
  for (;;) {
    s->grow.wait(lk, [&] { return s->starved() || (s->closing && s->queued == 0); });
    if (s->closing && s->queued == 0) break;
    const std::uint64_t seen = s->taken;
    s->grow.wait_for(lk, kStandStill, [&] { return s->closing && s->queued == 0; });
    if (s->taken == seen && s->starved() && !start_worker(s, lk))
      log::line("tasks: a thread could not be started");
  }
  s->grower = false;
  s->done.notify_all();
}

}  // namespace

Pool::Pool(std::size_t max_threads, std::chrono::milliseconds keep_alive, std::size_t at_once, std::size_t share,
           std::size_t hard_cap)
    : s_(std::make_shared<State>()) {
  s_->cap = max_threads == 0 ? 1 : max_threads;
  s_->hard = std::max(hard_cap, s_->cap);
  s_->laned = share > 0;
  s_->share = share > 0 ? share : std::numeric_limits<std::size_t>::max();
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
  auto at = s_->lanes.try_emplace(s_->laned ? std::string(lane) : std::string()).first;
  s_->unlist(at);
  at->second.waiting.push_back({std::move(fn), ++s_->seq});
  ++s_->queued;
  s_->list(at);
  // Each idle thread takes one task; what they cannot take gets a new thread at once: up to
  // `at_once`, and up to the hard cap for a lane with nothing running; beyond that only when the
  // tasks stand still.
  if (s_->takeable() <= s_->takers()) {
    s_->work.notify_one();
    return;
  }
  // The grower also looks after tasks whose new thread could not get going.
  if (!s_->grower) {
    s_->grower = platform::start_detached_thread([s = s_] { grower(s); }, kStackBytes);
    if (!s_->grower) log::line("tasks: a thread could not be started");
  }
  const bool lane_without_thread = s_->first.size() > s_->takers() && s_->threads < s_->hard;
  if ((lane_without_thread || s_->threads < s_->at_once) && start_worker(s_, lk)) return;
  if (s_->threads == 0) {
    log::line("tasks: a thread could not be started");
    // Nothing would ever run the tasks: run one here rather than lose it.
    run_next(*s_, lk);
    return;
  }
  s_->grow.notify_one();
}

void Pool::wait_idle() {
  std::unique_lock lk(s_->mu);
  s_->done.wait(lk, [&] { return s_->queued == 0 && s_->running == 0; });
}

std::size_t Pool::threads() const {
  std::lock_guard lk(s_->mu);
  return s_->threads;
}

std::size_t Pool::pending() const {
  std::lock_guard lk(s_->mu);
  return s_->queued + s_->running;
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
  for (std::size_t k = 0; k < wanted; ++k) spawn("index helpers", [sh, work] { work(*sh); });
  work(*sh);
  std::unique_lock lk(sh->mu);
  sh->cv.wait(lk, [&] { return sh->done == sh->n; });
  if (sh->failed) std::rethrow_exception(sh->failed);
}

Pool& pool() {
  // 64 threads for the tasks that queue: far more commands than a page has waiting at once. A
  // quarter of them at most for one lane (one command's calls), and a lane with nothing running
  // gets a thread of its own beyond them, so a call of a command that has nothing running never
  // waits for other commands' calls, however many hang on a peer. 256 threads at most in all:
  // with the small stacks and the allocator's own reserve of each thread, well inside a few GB
  // of address space.
  static Pool* p = new Pool(64, std::chrono::seconds(10), 0, 16, 256);
  return *p;
}

}  // namespace tw::tasks
