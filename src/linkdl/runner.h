// The child runner of the link downloader, a layer on platform/process.h: it starts the
// downloader (or the mux engine) in a process group of its own, hands every output line and a
// 400 ms tick to a callback on the calling thread, ends the group when the callback asks or the
// job is cancelled, and reports the exit code, the last error lines, the stop reason and the
// cancel. The group takes the place of a job object: it dies with the program.
//
//   auto cmd = downloader_command();
//   cmd.args.insert(cmd.args.end(), {"-J", "--", url});
//   auto r = spawn_with_line_reader(job_id, false, std::move(cmd), [&](const LineEvent& e) {
//     if (e.kind == LineEvent::Out) out += e.text;
//     return std::optional<std::string>{};   // a class ("network") to stop the run
//   });
//
// Lock order: ytdlp_lock, then the lock of LdRunning, then the lock of the cancelled ids.
#pragma once

#include "platform/process.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::linkdl {

struct LineEvent {
  enum Kind { Out = 0, Err = 1, Tick = 2 } kind;
  std::string_view text;  // without its line end; empty for a tick
};

struct ChildRunResult {
  std::vector<std::string> lines;          // the last 80 non-blank error lines, oldest first
  std::optional<std::uint32_t> exit_code;  // none when it did not exit by itself
  std::optional<std::string> stop;         // the callback's stop reason
  bool canceled = false;                   // the job was cancelled during or right after the run
};

using LineCallback = std::function<std::optional<std::string>(const LineEvent&)>;

inline constexpr std::size_t kKeptErrorLines = 80;
// The longest line handed to the callback; the rest of a longer one is dropped.
inline constexpr std::size_t kMaxChildLine = 32u << 20;

// Held shared by every downloader run and the version run; a swap of the installed downloader
// takes it exclusively, and only when it is free at once.
std::shared_mutex& ytdlp_lock();

// The downloader's base command: the installed program, its runtime, no configuration, no
// playlists, its cache folder; PYTHONIOENCODING and PYTHONUTF8 in its environment.
platform::Launch downloader_command();

// Runs the command to its end (see above). Its standard input is the null device whatever the
// caller set. Fails with the system's text when it cannot start.
std::expected<ChildRunResult, std::string> spawn_with_line_reader(std::optional<std::string> job, bool is_engine,
                                                                  platform::Launch cmd, const LineCallback& callback);

// ---- the child that runs now ----

// The child registered by the latest run with a job id.
struct LdRunning {
  std::optional<std::string> label;  // the job id; none when no registered child runs
  std::uint32_t pid = 0;
  bool is_engine = false;             // the mux engine, not the downloader
};
LdRunning running_child();

// Ends the registered child's group when it is the mux engine (a module change; a downloader
// run is left alone) and waits until it has ended; `before_end` runs first, only then. Logs
// when it ended one.
void stop_mux_for_modules(const std::function<void()>& before_end = {});
// At quit: marks the downloader as quitting, ends the registered child's group, waits, at most
// `limit`, until its run has seen it end, and saves the list with the unfinished item's numbers.
void stop_child_at_quit(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// The program is quitting: a job that ends now is not recorded, so the next start finds its
// item unfinished and shows it interrupted.
bool linkdl_quitting();

// ---- cancelled jobs ----

void set_job_canceled(const std::string& id, bool on);
bool is_job_canceled(const std::string& id);

}  // namespace tw::linkdl
