/*
 * Makes an index run give way to the editor. run_index starts a detached watch thread, sends the
 * run and blocks until it is answered; meanwhile busy_watch measures the editor through an
 * EditorProbe and passes its verdicts to PauseState. PauseState weighs them against the user's own
 * pause and sends "pause" or "resume" to the engine. A shared flag tells the watch that the run is
 * over.
 */
#include "aisearch/busy.h"

#include "core/app.h"
#include "core/events.h"
#include "core/log.h"
#include "platform/cpu.h"
#include "platform/editor_dirs.h"
#include "platform/platform.h"

#include <charconv>
#include <system_error>
#include <thread>

namespace tw::aisearch {

namespace {

using Clock = std::chrono::steady_clock;

// Compared after dividing by the processor count: on 8 processors, 280 % of one is 35 and busy,
// 240 % is 30 and calm.
constexpr double kBusyShare = 33.0;  // percent of the whole machine
constexpr int kBusyChecks = 2, kCalmChecks = 3, kListEvery = 5;

json::object control(const char* cmd) { return {{"cmd", cmd}}; }

class SystemProbe final : public EditorProbe {
 public:
  std::optional<int> find() override { return platform::find_process_id("resolve"); }

  std::optional<double> usage(int pid) override {
    auto cpu = platform::process_cpu_time(pid);
    const auto now = Clock::now();
    if (!cpu) {
      // Forgets the process, so a later one with the same id starts again at 0 and is not compared
      // with old times.
      last_pid_.reset();
      return std::nullopt;
    }
    std::optional<double> use;
    if (last_pid_ == pid) {
      const double wall = std::chrono::duration<double>(now - last_at_).count();
      const double used = std::chrono::duration<double>(*cpu - last_cpu_).count();
      // 6 s of processor time over 3 s of wall time gives 200, two full processors.
      use = wall > 0 ? used / wall * 100.0 : 0.0;
    } else {
      use = 0.0;  // nothing to compare with yet: the next check measures the interval
    }
    last_pid_ = pid;
    last_cpu_ = *cpu;
    last_at_ = now;
    return use;
  }

 private:
  std::optional<int> last_pid_;
  std::chrono::nanoseconds last_cpu_{0};
  Clock::time_point last_at_{};
};

unsigned env_number(const char* name, unsigned fallback) {
  auto v = platform::env(name);
  if (!v || v->empty()) return fallback;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole text must be a positive number in range: "3000ms", "-5" and "0" all give the
  // fallback.
  if (ec != std::errc() || end != v->data() + v->size() || n == 0) return fallback;
  return n;
}

}  // namespace

PauseState::PauseState(BusyOutside out) : out_(std::move(out)) {
  if (!out_.send) out_.send = helper_send();
  if (!out_.emit)
    out_.emit = [](bool busy) {
      if (App* a = app()) a->emit_all(events::kSfxAiBusy, json::object{{"busy", busy}});
    };
  if (!out_.log) out_.log = [](std::string_view line) { log::line(line); };
}

engine::Reply PauseState::user_pause(bool paused) {
  // Stored before anything is sent, so the watch thread already sees the user's wish when it next
  // decides.
  user_paused_.exchange(paused);
  // A pause by the user skips this exchange and leaves busy_paused_ as it is; a resume ends the
  // busy pause too.
  if (!paused && busy_paused_.exchange(false)) {
    busy_override_.exchange(true);
    out_.emit(false);
  }
  return out_.send(control(paused ? "pause" : "resume"), kControlTimeout);
}

void PauseState::set_ai_busy(bool busy) {
  // busy_watch repeats its verdict on each check past the limit; this turns the repeats into one
  // command per change.
  if (busy == busy_paused_.load()) return;
  // Only pausing can be refused. Ending a busy pause goes through even after the user has paused.
  if (busy && (user_paused_.load() || busy_override_.load())) return;
  busy_paused_.exchange(busy);
  // With the user's pause on, the engine stays paused whatever the editor does.
  if (!user_paused_.load()) (void)out_.send(control(busy ? "pause" : "resume"), kControlTimeout);
  out_.log(busy ? "helper: DaVinci занят — разбор на паузе" : "helper: DaVinci освободился — разбор дальше");
  out_.emit(busy);
}

PauseState& pause_state() {
  static PauseState* s = new PauseState();  // the watch threads may outlive every caller
  return *s;
}

std::unique_ptr<EditorProbe> system_editor_probe() { return std::make_unique<SystemProbe>(); }

WatchOptions program_watch_options() {
  WatchOptions o;
  o.interval = std::chrono::milliseconds(env_number("TW_AI_BUSY_INTERVAL_MS", 3000));
  o.processors = env_number("TW_AI_BUSY_CPUS", 0);
  return o;
}

void busy_watch(PauseState& state, EditorProbe& probe, const std::atomic<bool>& done, WatchOptions opts) {
  unsigned processors = opts.processors ? opts.processors : platform::logical_processors();
  if (processors == 0) processors = 4;
  auto wait = opts.wait ? opts.wait : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  int busy = 0, calm = 0;
  unsigned long check = 0;
  std::optional<int> measured;  // the editor of the previous check, when it was measured
  while (!done.load()) {
    wait(opts.interval);
    if (done.load()) break;
    std::optional<int> pid = measured;
    // A full listing happens only while no process is being measured, at checks 0, 5, 10 and so
    // on; a known process is measured at each check.
    if (!pid && check % kListEvery == 0) pid = probe.find();
    ++check;
    std::optional<double> use = pid ? probe.usage(*pid) : std::nullopt;
    // No editor, or one that cannot be read, counts as calm.
    if (use && *use / processors > kBusyShare) {
      ++busy;
      calm = 0;
      // One calm check sets the count back to 0, so busy, calm, busy does not pause.
      if (busy >= kBusyChecks) state.set_ai_busy(true);
      measured = pid;
    } else {
      busy = 0;
      ++calm;
      if (calm >= kCalmChecks) state.set_ai_busy(false);
      measured = use ? pid : std::nullopt;
    }
  }
  state.set_ai_busy(false);
}

engine::Reply run_index(PauseState& state, json::object request,
                        std::function<std::unique_ptr<EditorProbe>()> make_probe, WatchOptions opts) {
  // Shared with the detached thread, which may outlive this call by a wait; `state` is held by
  // reference and must outlive the thread as well.
  auto done = std::make_shared<std::atomic<bool>>(false);
  state.clear_override();
  try {
    std::thread([&state, done, make_probe = std::move(make_probe), opts = std::move(opts)] {
      auto probe = make_probe();
      busy_watch(state, *probe, *done, opts);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto r = state.send()(std::move(request), kIndexTimeout);
  // Set whatever the reply was; otherwise the watch would go on after a failed run.
  done->exchange(true);
  return r;
}

}  // namespace tw::aisearch
