#include "linkdl/runner.h"

#include "core/text.h"
#include "core/log.h"
#include "core/paths.h"
#include "linkdl/base.h"
#include "linkdl/state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tw::linkdl {

using namespace std::chrono_literals;

namespace {

// Lines of both streams in arrival order, closed when the child and its output have ended. A
// child that writes faster than the callback takes its lines waits on its pipe: the lines held
// here stay under kQueuedBytes (one line always passes).
struct Channel {
  static constexpr std::size_t kQueuedBytes = 8u << 20;

  std::mutex mu;
  std::condition_variable cv, room;
  std::deque<std::pair<LineEvent::Kind, std::string>> lines;
  std::size_t bytes = 0;
  bool closed = false;

  void push(LineEvent::Kind k, std::string_view raw) {
    // The reader dropped the line feed and one carriage return: the others go too.
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    std::string line = paths::utf8_lossy(raw);
    std::unique_lock g(mu);
    room.wait(g, [&] { return bytes == 0 || bytes + line.size() <= kQueuedBytes; });
    bytes += line.size();
    lines.emplace_back(k, std::move(line));
    cv.notify_one();
  }
  std::pair<LineEvent::Kind, std::string> pop_locked() {
    auto front = std::move(lines.front());
    lines.pop_front();
    bytes -= front.second.size();
    room.notify_one();
    return front;
  }
  void close() {
    std::lock_guard g(mu);
    closed = true;
    cv.notify_one();
  }
};

struct Registered {
  LdRunning child;
  platform::Process::Stopper stopper;
};

std::mutex g_running_mu;
Registered g_running;
std::condition_variable g_running_cv;

std::mutex g_canceled_mu;
std::set<std::string>* g_canceled = nullptr;  // made on first use

// Ends a child's group: SIGTERM, and SIGKILL for the whole group when it still runs when the
// grace is over (set to 3 s by the runner).
void end_group(const platform::Process::Stopper& s) { s.kill(); }

}  // namespace

std::shared_mutex& ytdlp_lock() {
  static std::shared_mutex m;
  return m;
}

platform::Launch downloader_command() {
  platform::Launch l;
  l.program = ytdlp_exe_path();
  l.args = {"--js-runtimes", "deno:" + paths::string_from_lossy(deno_exe_path()), "--ignore-config",
            "--no-playlist", "--cache-dir", paths::string_from_lossy(probe_cache_dir())};
  l.env.set("PYTHONIOENCODING", "utf-8").set("PYTHONUTF8", "1");
  return l;
}

std::expected<ChildRunResult, std::string> spawn_with_line_reader(std::optional<std::string> job, bool is_engine,
                                                                  platform::Launch cmd,
                                                                  const LineCallback& callback) {
  std::shared_lock<std::shared_mutex> hold;
  if (!is_engine) hold = std::shared_lock(ytdlp_lock());
  auto chan = std::make_shared<Channel>();
  cmd.stdin_pipe = false;
  cmd.detached = false;
  cmd.out = platform::Output::lines([chan](std::string_view l) { chan->push(LineEvent::Out, l); }, kMaxChildLine);
  cmd.err = platform::Output::lines([chan](std::string_view l) { chan->push(LineEvent::Err, l); }, kMaxChildLine);
  cmd.on_exit = [chan](const platform::Outcome&) { chan->close(); };
  // The tree is asked to end, then killed whole when it still runs more than 3 s later.
  cmd.grace = 3001ms;
  auto proc = platform::Process::start(std::move(cmd));
  if (!proc) return std::unexpected(proc.error());
  const auto pid = static_cast<std::uint32_t>(proc->pid());
  const auto stopper = proc->stopper();
  if (job) {
    std::lock_guard g(g_running_mu);
    g_running = Registered{LdRunning{job, pid, is_engine}, stopper};
  }

  ChildRunResult r;
  bool stopping = false;
  for (;;) {
    std::unique_lock lk(chan->mu);
    bool got = chan->cv.wait_for(lk, 400ms, [&] { return !chan->lines.empty() || chan->closed; });
    std::optional<std::string> asked;
    if (got && !chan->lines.empty()) {
      auto [kind, line] = chan->pop_locked();
      lk.unlock();
      asked = callback(LineEvent{kind, line});
      if (kind == LineEvent::Err && !text::trim_white_space(line).empty()) {
        r.lines.push_back(std::move(line));
        if (r.lines.size() > kKeptErrorLines) r.lines.erase(r.lines.begin());
      }
    } else if (got) {
      break;  // closed and drained
    } else {
      lk.unlock();
      asked = callback(LineEvent{LineEvent::Tick, {}});
    }
    if (stopping) continue;
    if (asked) {
      r.stop = std::move(asked);
    } else if (job && is_job_canceled(*job)) {
      r.canceled = true;
    } else {
      continue;
    }
    end_group(stopper);
    stopping = true;
  }

  const platform::Outcome& o = proc->wait();
  if (o.exited) r.exit_code = static_cast<std::uint32_t>(o.code);
  if (job) {
    std::lock_guard g(g_running_mu);
    if (g_running.child.label == job && g_running.child.pid == pid) {
      g_running = Registered{};
      g_running_cv.notify_all();
    }
    // A cancel that comes at the very end still counts.
    if (is_job_canceled(*job)) r.canceled = true;
  }
  return r;
}

LdRunning running_child() {
  std::lock_guard g(g_running_mu);
  return g_running.child;
}

namespace {

// Ends the registered child's group (only the mux engine's when `engines_only`) and waits, at
// most `limit`, until its run has seen it end. Whether it ended one.
bool end_registered(bool engines_only, std::chrono::milliseconds limit, const std::function<void()>& before_end) {
  std::unique_lock g(g_running_mu);
  if (!g_running.child.label || (engines_only && !g_running.child.is_engine)) return false;
  if (before_end) before_end();
  const LdRunning child = g_running.child;
  auto s = g_running.stopper;
  g.unlock();
  end_group(s);
  g.lock();
  g_running_cv.wait_for(g, limit, [&] { return g_running.child.label != child.label || g_running.child.pid != child.pid; });
  return true;
}

std::atomic<bool> g_quitting{false};

}  // namespace

void stop_mux_for_modules(const std::function<void()>& before_end) {
  if (end_registered(true, 10s, before_end)) log::line("linkdl: движок погашен — меняются модули");
}

void stop_child_at_quit(std::chrono::milliseconds limit) {
  g_quitting.store(true);
  (void)end_registered(false, limit, {});
  // The unfinished item's last numbers: progress alone is never saved on the way.
  if (linkdl_started()) save_linkdl_state();
}

bool linkdl_quitting() { return g_quitting.load(); }

void set_job_canceled(const std::string& id, bool on) {
  std::lock_guard g(g_canceled_mu);
  if (!g_canceled) g_canceled = new std::set<std::string>();
  if (on) g_canceled->insert(id);
  else g_canceled->erase(id);
}

bool is_job_canceled(const std::string& id) {
  std::lock_guard g(g_canceled_mu);
  return g_canceled && g_canceled->contains(id);
}

}  // namespace tw::linkdl
