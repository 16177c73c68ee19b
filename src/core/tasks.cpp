#include "core/tasks.h"

#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace tw::tasks {

struct Pool::State {
  std::size_t cap;
  std::chrono::milliseconds keep_alive;
  mutable std::mutex mu;
  std::condition_variable work;  // a task was queued, or the pool is closing
  std::condition_variable done;  // a task ended, or a thread left
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0, idle = 0, running = 0;
  bool closing = false;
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

// The state is shared with the threads, so a thread never outlives what it reads.
void worker(std::shared_ptr<Pool::State> s) {
  std::unique_lock lk(s->mu);
  for (;;) {
    if (s->queue.empty()) {
      if (s->closing) break;
      ++s->idle;
      bool got = s->work.wait_for(lk, s->keep_alive, [&] { return !s->queue.empty() || s->closing; });
      --s->idle;
      if (!got) break;  // idle for the whole keep-alive
      continue;
    }
    auto fn = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lk.unlock();
    run_one(fn);
    fn = nullptr;  // drop what the task holds before it counts as ended
    lk.lock();
    --s->running;
    s->done.notify_all();
  }
  --s->threads;
  s->done.notify_all();
}

}  // namespace

Pool::Pool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : s_(std::make_shared<State>()) {
  s_->cap = max_threads == 0 ? 1 : max_threads;
  s_->keep_alive = keep_alive;
}

Pool::~Pool() {
  std::unique_lock lk(s_->mu);
  s_->closing = true;
  s_->work.notify_all();
  s_->done.wait(lk, [&] { return s_->threads == 0; });
}

void Pool::spawn(std::function<void()> fn) {
  std::unique_lock lk(s_->mu);
  s_->queue.push_back(std::move(fn));
  // Each idle thread takes one queued task; start a thread for what they cannot take.
  if (s_->queue.size() > s_->idle && s_->threads < s_->cap) {
    ++s_->threads;
    lk.unlock();
    try {
      std::thread(worker, s_).detach();
    } catch (const std::system_error& e) {
      lk.lock();
      --s_->threads;
      log::line(std::string("tasks: a thread could not be started: ") + e.what());
      if (s_->threads == 0) {
        // Nothing would ever run the queue: run the task here rather than lose it.
        auto f = std::move(s_->queue.back());
        s_->queue.pop_back();
        lk.unlock();
        run_one(f);
      }
    }
    return;
  }
  s_->work.notify_one();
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
  return s_->queue.size() + s_->running;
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
  static Pool* p = new Pool();
  return *p;
}

}  // namespace tw::tasks
