// The task pool that runs asynchronous commands and other short-lived work. Idle threads are
// reused; new threads start at once while all are busy, up to two for each processor (8 to 16); past
// those, a new thread starts only when the queue has not moved for a moment (every thread waits
// on something), up to a cap; past the cap tasks wait in order. So a burst of quick tasks is run
// by a few threads, while tasks that block (files, child processes, HTTP, waits on other work)
// still get threads of their own. Threads that stay idle for a while end by themselves.
//
// Tasks come in lanes (the process-wide pool: one lane for each command, and one for each kind of
// work that no command starts). A pool given a share runs at most that many tasks of one lane at
// once; a lane's tasks wait in the lane, in their order, and threads take the oldest that may
// run, so one lane's slow tasks never hold the whole pool. A task whose lane has nothing running
// waits for no other lane: it gets an idle thread or a new one at once, even with `max_threads`
// busy, up to the hard cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace tw::tasks {

class Pool {
 public:
  // `at_once`: threads started as soon as a task finds every thread busy (0: two for each
  // processor, 8 to 16), never more than `max_threads`; the others wait for a queue that stands
  // still. `share`: the most tasks of one lane that run at once (0: no bound, one lane for all).
  // `hard_cap`: the most threads in all, those that run the first task of a lane with nothing
  // running included (never below `max_threads`).
  explicit Pool(std::size_t max_threads = 256,
                std::chrono::milliseconds keep_alive = std::chrono::seconds(10), std::size_t at_once = 0,
                std::size_t share = 0, std::size_t hard_cap = 0);
  // Waits for every task, queued or running, then lets the threads go.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `fn` on an idle thread, a new one, or the first to become free; in `lane`, after the
  // lane's earlier tasks once the lane runs its share. The plain form is the lane named "".
  // An exception that escapes `fn` is reported by the panic hook; the thread goes on.
  void spawn(std::function<void()> fn);
  void spawn(std::string_view lane, std::function<void()> fn);
  // Blocks until no task is queued or running.
  void wait_idle();

  std::size_t threads() const;  // threads alive now (busy or idle)
  std::size_t pending() const;  // tasks queued (in their lanes too) or running

  struct State;  // shared with the threads, which may outlive a call but not the state

 private:
  std::shared_ptr<State> s_;
};

// The process-wide pool of the asynchronous commands. Never destroyed: its threads may still
// run while the process ends.
Pool& pool();
// `lane`: the command whose call the task serves, else the kind of work (the reveal, the editor
// check …), so that tasks of one kind that hang hold up no other.
inline void spawn(std::string_view lane, std::function<void()> fn) { pool().spawn(lane, std::move(fn)); }

// Calls fn(i) for every i below n, `grain` indexes at a time, on the calling thread and up to
// `helpers` tasks of the pool; returns when every call has returned. A helper that starts late
// finds nothing left and ends at once, so a busy pool never holds the caller up. An exception
// of fn is thrown again on the calling thread once the others have finished.
void for_each_index(std::size_t n, std::size_t grain, unsigned helpers,
                    const std::function<void(std::size_t)>& fn);

}  // namespace tw::tasks
