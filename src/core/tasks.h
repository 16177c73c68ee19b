// The task pool that runs asynchronous commands and other short-lived work. Idle threads are
// reused; new threads start at once while all are busy, up to two for each processor (8 to 16); past
// those, a new thread starts only when the queue has not moved for a moment (every thread waits
// on something), up to a cap; past the cap tasks wait in order. So a burst of quick tasks is run
// by a few threads, while tasks that block (files, child processes, HTTP, waits on other work)
// still get threads of their own. Threads that stay idle for a while end by themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tw::tasks {

class Pool {
 public:
  // `at_once`: threads started as soon as a task finds every thread busy (0: two for each
  // processor, 8 to 16), never more than `max_threads`; the others wait for a queue that stands
  // still.
  explicit Pool(std::size_t max_threads = 256,
                std::chrono::milliseconds keep_alive = std::chrono::seconds(10), std::size_t at_once = 0);
  // Waits for every task, queued or running, then lets the threads go.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `fn` on an idle thread, a new one, or the first to become free.
  // An exception that escapes `fn` is reported by the panic hook; the thread goes on.
  void spawn(std::function<void()> fn);
  // Blocks until no task is queued or running.
  void wait_idle();

  std::size_t threads() const;  // threads alive now (busy or idle)
  std::size_t pending() const;  // tasks queued or running

  struct State;  // shared with the threads, which may outlive a call but not the state

 private:
  std::shared_ptr<State> s_;
};

// The process-wide pool of the asynchronous commands. Never destroyed: its threads may still
// run while the process ends.
Pool& pool();
inline void spawn(std::function<void()> fn) { pool().spawn(std::move(fn)); }

// Calls fn(i) for every i below n, `grain` indexes at a time, on the calling thread and up to
// `helpers` tasks of the pool; returns when every call has returned. A helper that starts late
// finds nothing left and ends at once, so a busy pool never holds the caller up. An exception
// of fn is thrown again on the calling thread once the others have finished.
void for_each_index(std::size_t n, std::size_t grain, unsigned helpers,
                    const std::function<void(std::size_t)>& fn);

}  // namespace tw::tasks
