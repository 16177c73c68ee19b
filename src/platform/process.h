// Child processes: the one way the program starts another program.
//
// A child is started by absolute path with an argument vector (never through a shell), with its
// environment and working folder given, in a process group of its own. Its standard input is the
// null device or a pipe the caller writes to; its standard output and error are discarded,
// captured whole (up to a size bound), read line by line by a callback, or sent to a file. The
// group is tied to the program: the child gets SIGKILL when the program dies, and the group is
// ended (SIGTERM, a short grace, SIGKILL) when its time limit passes, on kill(), when the Process
// is dropped, and when the child itself ends and leaves others of its group behind.
//
// One-shot run with a time limit:
//
//   platform::Launch s;
//   s.program = *platform::find_program("ffprobe");
//   s.args = {"-v", "error", "-of", "json", "-show_format", file.string()};
//   s.out = platform::Output::capture();
//   s.err = platform::Output::tail(64 * 1024);
//   s.time_limit = std::chrono::seconds(30);
//   auto r = platform::run(std::move(s));
//   if (!r) return r.error();              // could not be started: the system's error text
//   if (!r->ok()) log(r->describe());      // "timed out", "exit code 1", …
//
// Long-lived child spoken to in JSON lines:
//
//   platform::Launch s;
//   s.program = engine; s.args = {"serve"};
//   s.env.set("PYTHONUTF8", "1").set("ENGINE_SECRET", secret);
//   s.stdin_pipe = true;
//   s.out = platform::Output::lines([](std::string_view line) { on_reply(line); });
//   s.err = platform::Output::to_file(data_root / "engine.log", /*append=*/false);
//   s.low_priority = true;
//   s.on_exit = [](const platform::Outcome& o) { fail_waiting_callers(o.describe()); };
//   auto p = platform::Process::start(std::move(s));
//   p->write(request_json + "\n");        // from any thread; whole writes never interleave
//   p->kill();                            // or drop it: the group is ended either way
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::platform {

namespace fs = std::filesystem;

// The child's environment: this process's own (or none), then removals, then additions.
struct Environment {
  bool inherit = true;
  std::vector<std::pair<std::string, std::string>> added;  // set or replaced, in order
  std::vector<std::string> removed;

  Environment& set(std::string name, std::string value) {
    added.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Environment& unset(std::string name) {
    removed.push_back(std::move(name));
    return *this;
  }
  // Starts from nothing: only what `set` adds.
  static Environment empty() {
    Environment e;
    e.inherit = false;
    return e;
  }
};

// What becomes of one output stream of the child.
struct Output {
  enum class Mode { Discard, Capture, Lines, File };
  static constexpr std::size_t kDefaultCapture = 8u << 20;  // 8 MiB
  static constexpr std::size_t kDefaultLine = 64u << 20;    // 64 MiB

  Mode mode = Mode::Discard;
  // Capture: the bytes kept (the first ones, or the last with keep_tail); what is beyond is
  // still read, so the child never blocks on a full pipe. Lines: the longest line handed over;
  // a longer one is cut there and the rest of it dropped.
  std::size_t cap = kDefaultCapture;
  bool keep_tail = false;
  // Lines: called on the reader thread for each line, without its line feed and without one
  // carriage return before it; a last line without a line feed is handed over too. The same
  // thread keeps the time limit and reads the other stream: a callback hands work on rather than
  // blocking, and must not write to this child's standard input.
  std::function<void(std::string_view)> on_line;
  // Lines: a lone carriage return ends a line as well (progress lines that redraw in place).
  bool cr_ends_line = false;
  // File: appended to, or emptied first. When it cannot be opened the stream is discarded.
  fs::path file;
  bool append = true;

  static Output discard() { return {}; }
  static Output capture(std::size_t cap = kDefaultCapture) {
    Output o;
    o.mode = Mode::Capture;
    o.cap = cap;
    return o;
  }
  // Keeps the last `cap` bytes (the end of a tool's error output says what went wrong).
  static Output tail(std::size_t cap) {
    Output o = capture(cap);
    o.keep_tail = true;
    return o;
  }
  static Output lines(std::function<void(std::string_view)> fn, std::size_t max_line = kDefaultLine) {
    Output o;
    o.mode = Mode::Lines;
    o.on_line = std::move(fn);
    o.cap = max_line;
    return o;
  }
  static Output to_file(fs::path path, bool append = true) {
    Output o;
    o.mode = Mode::File;
    o.file = std::move(path);
    o.append = append;
    return o;
  }
};

// How a child ended, and what it wrote where that was captured.
struct Outcome {
  bool exited = false;     // ended by exit(); `code` holds its status
  int code = -1;
  int signal = 0;          // the signal that ended it (0 when it exited)
  bool timed_out = false;  // the time limit ended it
  bool killed = false;     // kill(), the drop of its Process or the end of the program ended it
  std::string out, err;    // captured streams
  bool out_cut = false, err_cut = false;  // more was written than the capture kept

  // Exited with status 0 of its own accord.
  bool ok() const { return exited && code == 0 && !timed_out && !killed; }
  // "exit code 3", "killed by signal 9 (SIGKILL)", "timed out", "stopped".
  std::string describe() const;
};

// What to start and how.
struct Launch {
  fs::path program;               // absolute; never looked up on PATH (see find_program)
  // When set, the child runs the file open at this descriptor (fexecve; OpenFile::descriptor()),
  // which is what was checked, and `program` only names it. The caller keeps it open until
  // start() returns.
  int program_fd = -1;
  std::vector<std::string> args;  // the arguments after the program's own name
  Environment env;
  std::optional<fs::path> cwd;    // default: the program's current folder
  bool stdin_pipe = false;        // false: standard input is the null device
  Output out, err;
  std::optional<std::chrono::milliseconds> time_limit;
  std::chrono::milliseconds grace{2000};  // between SIGTERM and SIGKILL
  bool low_priority = false;      // a nice value of 10, inherited by its own children
  // Not tied to the program: its own session, left running when the program ends or the Process
  // is dropped, reaped in the background. Only for programs that hand something to the desktop
  // (the opener) or that must outlive the program (an update's installer); its output is always
  // discarded.
  bool detached = false;
  // Called once on the reader thread when the child and its output have ended, before wait()
  // returns. It may drop the Process.
  std::function<void(const Outcome&)> on_exit;
};

struct ProcessState;  // shared by a Process, its reader thread and its stoppers

class Process {
 public:
  // Fails with the system's error text when the program cannot be started (not found, not
  // executable, the working folder missing) or when the launch cannot be carried out (a relative program path, a NUL byte in a text).
  static std::expected<Process, std::string> start(Launch launch);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  // Ends the group unless the child was detached, and waits for its reader.
  ~Process();

  int pid() const;

  // Writes all of `bytes` to the child's standard input; concurrent writes never interleave.
  // Fails when there is no pipe, it was closed, or the child no longer reads.
  std::expected<void, std::string> write(std::string_view bytes) const;
  void close_stdin() const;

  // Whether the child and its output have ended.
  bool finished() const;
  // Blocks until it has; the outcome stays valid as long as the Process.
  const Outcome& wait() const;
  // The outcome, or null when `limit` passed first.
  const Outcome* wait_for(std::chrono::milliseconds limit) const;
  // Ends the group: SIGTERM, the grace, SIGKILL. Returns at once; wait() gives the outcome.
  void kill() const;

  // A handle that can end the group from another thread after the Process has moved or gone
  // (it then does nothing).
  class Stopper {
   public:
    void kill() const;

   private:
    friend class Process;
    std::weak_ptr<ProcessState> s_;
  };
  Stopper stopper() const;

 private:
  explicit Process(std::shared_ptr<ProcessState> s) : s_(std::move(s)) {}
  std::shared_ptr<ProcessState> s_;
};

// Starts, waits for the end (the time limit included) and gives the outcome.
std::expected<Outcome, std::string> run(Launch launch);

// The first executable file called `name` in the folders of $PATH (absolute entries only).
std::optional<fs::path> find_program(std::string_view name);

// Whether a process of this id runs on this system (one that has ended but is not yet reaped
// does not count). A process of another user counts.
bool process_alive(std::int64_t pid);

// Ends every tied child that still runs and waits for them, at most `limit`. For the quit path.
void end_all_processes(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

}  // namespace tw::platform
