// Pause, resume and cancel of AI index runs, and the busy watch that yields a run to the editor:
// while a run goes on, the editor's processor use is measured every 3 s; two busy checks in a
// row (more than a third of the machine) pause the engine's indexing, three calm ones resume it.
//
// Three process-wide flags (all false at start):
//   user_paused    the user's pause wish as last given to sfx_ai_pause
//   busy_paused    indexing is paused because the editor is busy
//   busy_override  the user resumed during a busy pause: the editor cannot pause this run again
// Writes are exchanges, reads plain loads; no lock.
#pragma once

#include "aisearch/requests.h"
#include "core/json.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::aisearch {

// What the pause logic reaches outside itself; the program's defaults when left empty.
struct BusyOutside {
  Send send;                                                 // helper_send()
  std::function<void(bool busy)> emit;                       // sfx-ai-busy to every window
  std::function<void(std::string_view)> log;                 // log::line
};

class PauseState {
 public:
  explicit PauseState(BusyOutside out = {});

  // The user's pause (true) or resume (false): the flags first, then the engine's answer to
  // "pause"/"resume" as the reply.
  engine::Reply user_pause(bool paused);
  // The watch's verdict on the editor. Returns at once when nothing changes.
  void set_ai_busy(bool busy);
  // At the start of every index run.
  void clear_override() { busy_override_.exchange(false); }

  bool user_paused() const { return user_paused_.load(); }
  bool busy_paused() const { return busy_paused_.load(); }
  bool busy_override() const { return busy_override_.load(); }

  const Send& send() const { return out_.send; }

 private:
  BusyOutside out_;
  std::atomic<bool> user_paused_{false}, busy_paused_{false}, busy_override_{false};
};

// The process-wide state the commands use.
PauseState& pause_state();

// The editor as the watch sees it.
class EditorProbe {
 public:
  virtual ~EditorProbe() = default;
  // The editor's process id from a full listing; none when it does not run.
  virtual std::optional<int> find() = 0;
  // Its processor use since the previous measurement of the same process, in percent of one
  // processor; none when it has ended or cannot be read. A newly found process reads 0.
  virtual std::optional<double> usage(int pid) = 0;
};

// Process `resolve` through /proc.
std::unique_ptr<EditorProbe> system_editor_probe();

struct WatchOptions {
  unsigned processors = 0;                        // 0: the system's count (4 when it reports 0)
  std::chrono::milliseconds interval{3000};
  // Waits one interval; the program sleeps, tests step a clock.
  std::function<void(std::chrono::milliseconds)> wait;
};

// The watch's options in the program: 3 s, the machine's processors; TW_AI_BUSY_INTERVAL_MS
// and TW_AI_BUSY_CPUS change them for the scenario tests.
WatchOptions program_watch_options();

// The watch thread's body: checks until `done` is set (looked at before and after each wait),
// then ends any busy pause on its way out.
void busy_watch(PauseState& state, EditorProbe& probe, const std::atomic<bool>& done, WatchOptions opts);

// One index run: clears the override, starts the watch on a thread of its own (failing before
// any request when that cannot be done), sends the run and waits, and lets the watch go.
engine::Reply run_index(PauseState& state, json::object request,
                        std::function<std::unique_ptr<EditorProbe>()> make_probe, WatchOptions opts);

}  // namespace tw::aisearch
