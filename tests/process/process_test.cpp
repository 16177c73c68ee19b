// The child-process runner against small /bin/sh scripts: hangs, floods, deaths by signal,
// grandchildren, lines, environment, folder and standard input.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tw::platform::Output;
using tw::platform::Outcome;
using tw::platform::Process;
using tw::platform::Launch;

// The helper mode of this test program: it starts a long sleep, prints its pid and ends at once
// without any clean-up, as a crash would. The sleep must not outlive it.
const bool g_helper = [] {
  // This runs while the program's globals are set up, so a helper run leaves through _Exit before
  // any test starts. Without the variable the tests run as usual.
  if (std::getenv("TW_PROCESS_TEST_ORPHAN") == nullptr) return false;
  Launch s;
  s.program = "/bin/sleep";
  s.args = {"300"};
  auto p = Process::start(std::move(s));
  // A failed start prints -1, which the parent test's check for a pid above 0 catches. The line
  // goes straight to the descriptor because _Exit need not flush buffered output.
  std::string line = std::to_string(p ? p->pid() : -1) + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
  // No destructor runs here, so p cannot end the sleep itself. Whatever ends it must work without
  // the help of the dying program.
  std::_Exit(0);
}();

Launch sh(std::string script) {
  Launch s;
  s.program = "/bin/sh";
  s.args = {"-c", std::move(script)};
  return s;
}

// A failed start is recorded as a test failure and gives a default Outcome, so callers can read
// the fields without checking for an error first.
Outcome run_ok(Launch s) {
  auto r = tw::platform::run(std::move(s));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : Outcome{};
}

// Gone, or a zombie nobody reaps (an init that does not reap orphans keeps those).
bool ended(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!f || !std::getline(f, stat)) return true;
  // The program name stands in parentheses and may itself hold spaces or ')', so the state is
  // looked for after the last one. In "1234 (sh) S" that is index 8, and the state letter is at
  // 10.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() &&
         (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

bool ends_within(int pid, std::chrono::milliseconds limit) {
  // A process ends some time after its signal is sent, so its state is polled every 10 ms instead
  // of being read once.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Reading stops at the first character that is no digit, so "1234\n" gives 1234. Text without a
// number gives 0, which is why callers check for more than 0 before they use it as a pid.
int first_number(const std::string& text) { return std::atoi(text.c_str()); }

TEST(Process, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    bool exited;
    // Stays -1 when a signal ended the child, so a death by signal cannot be taken for an exit
    // code.
    int code;
    int signal;
    const char* described;
  } cases[] = {
      {"exit 0", true, 0, 0, "exit code 0"},
      {"exit 3", true, 3, 0, "exit code 3"},
      {"kill -KILL $$", false, -1, SIGKILL, "killed by signal 9 (SIGKILL)"},
      {"kill -USR1 $$", false, -1, SIGUSR1, "killed by signal 10 (SIGUSR1)"},
  };
  for (const Case& c : cases) {
    Outcome o = run_ok(sh(c.script));
    EXPECT_EQ(o.exited, c.exited) << c.script;
    EXPECT_EQ(o.code, c.code) << c.script;
    EXPECT_EQ(o.signal, c.signal) << c.script;
    EXPECT_EQ(o.ok(), c.exited && c.code == 0) << c.script;
    EXPECT_FALSE(o.timed_out || o.killed) << c.script;
    EXPECT_EQ(o.describe(), c.described);
  }
}

TEST(Process, StartFailuresAreErrors) {
  Launch rel;
  // A bare name is refused although sh can be found on the path: run does no search, that is
  // find_program's work.
  rel.program = "sh";
  EXPECT_FALSE(tw::platform::run(rel).has_value());

  Launch missing;
  missing.program = "/no/such/program";
  auto r = tw::platform::run(missing);
  ASSERT_FALSE(r.has_value());
  // Error 2 is ENOENT. It arises when the program is executed, yet it must come back as a failed
  // start and not as a child that exited.
  EXPECT_NE(r.error().find("os error 2"), std::string::npos) << r.error();

  Launch not_exec;
  not_exec.program = "/etc/hostname";
  EXPECT_FALSE(tw::platform::run(not_exec).has_value());

  Launch bad_cwd = sh("pwd");
  bad_cwd.cwd = "/no/such/folder";
  EXPECT_FALSE(tw::platform::run(bad_cwd).has_value());

  Launch bad_env = sh("true");
  // Environment entries have the form NAME=value, so a name that holds '=' could not be told from
  // its value.
  bad_env.env.set("A=B", "x");
  EXPECT_FALSE(tw::platform::run(bad_env).has_value());
}

TEST(Process, TimeLimitEndsTheWholeGroup) {
  // The script and its child both hang; the child's pid comes out first. A script that ignores
  // SIGTERM (and so does its child) is ended by SIGKILL after the grace.
  struct Case {
    const char* script;
    int signal;
  } cases[] = {
      {"sleep 300 & echo $!; wait", SIGTERM},
      {"trap '' TERM; sleep 300 & echo $!; wait; wait", SIGKILL},
  };
  for (const Case& c : cases) {
    Launch s = sh(c.script);
    s.out = Output::capture();
    // The second script takes about 700 ms, the limit of 500 plus the grace of 200. The 5 s bound
    // below leaves room for a slow machine and is still far from the 300 s sleep.
    s.time_limit = 500ms;
    s.grace = 200ms;
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = run_ok(std::move(s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << c.script;
    EXPECT_TRUE(o.timed_out) << c.script;
    EXPECT_FALSE(o.ok()) << c.script;
    EXPECT_EQ(o.signal, c.signal) << c.script;
    // The time limit takes precedence in the description: the signal is set as well, but is not
    // what gets reported.
    EXPECT_EQ(o.describe(), "timed out");
    int child = first_number(o.out);
    ASSERT_GT(child, 0) << c.script;
    // Checks the script's child, not the script: a signal sent to the leader alone would leave
    // this sleep running.
    EXPECT_TRUE(ends_within(child, 2s)) << c.script;
  }
}

TEST(Process, GrandchildLeftBehindIsEnded) {
  // The script ends at once; what it left running, holding the output pipe, is ended with it.
  Launch s = sh("sleep 300 & echo $!");
  s.out = Output::capture();
  auto t0 = std::chrono::steady_clock::now();
  Outcome o = run_ok(std::move(s));
  // The sleep inherits the write end of the pipe, so a runner that waited for end of file without
  // ending the group would hang here for 300 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(o.ok());
  int grandchild = first_number(o.out);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ends_within(grandchild, 2s));
}

TEST(Process, ChildDiesWithTheProgram) {
  Launch s;
  s.program = fs::read_symlink("/proc/self/exe");
  // Puts the second copy of this binary into the helper mode above.
  s.env.set("TW_PROCESS_TEST_ORPHAN", "1");
  s.out = Output::capture();
  s.time_limit = 10s;
  Outcome o = run_ok(std::move(s));
  int sleeper = first_number(o.out);
  ASSERT_GT(sleeper, 0) << o.out;
  // The helper is gone when run returns, so the sleep is checked by its pid alone.
  EXPECT_TRUE(ends_within(sleeper, 3s));
}

TEST(Process, FloodOnBothStreamsKeepsTheCaps) {
  // 20 MB on each stream at once: nothing deadlocks, each capture keeps its bound.
  Launch s = sh("head -c 20000000 /dev/zero & head -c 20000000 /dev/zero >&2; wait");
  // The first 1,048,576 bytes are kept. The rest must still be read and dropped, or the writers
  // would block on a full pipe and the script would never reach its end.
  s.out = Output::capture(1 << 20);
  s.err = Output::tail(1000);
  Outcome o = run_ok(std::move(s));
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.out.size(), 1u << 20);
  EXPECT_TRUE(o.out_cut);
  EXPECT_EQ(o.err.size(), 1000u);
  EXPECT_TRUE(o.err_cut);

  Launch small = sh("printf abc; printf 0123456789 >&2");
  small.out = Output::capture();
  // A tail keeps the end where a capture keeps the start: of the ten digits the last four, "6789",
  // remain and the cut is flagged.
  small.err = Output::tail(4);
  o = run_ok(std::move(small));
  EXPECT_EQ(o.out, "abc");
  EXPECT_FALSE(o.out_cut);
  EXPECT_EQ(o.err, "6789");
  EXPECT_TRUE(o.err_cut);
}

TEST(Process, LinesAreHandedOverOneByOne) {
  // The text passes through the shell's printf, which turns \\n into a newline and %% into a
  // percent sign. An empty line is handed over, "\r\n" ends one line and not two, a last line
  // needs no newline, and what exceeds max_line is dropped: "abcdefgh" with a limit of 4 gives
  // only "abcd".
  struct Case {
    const char* printed;
    bool cr_ends_line;
    std::size_t max_line;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\\nb\\r\\n\\nlast", false, 1000, {"a", "b", "", "last"}},
      {"10%%\\r20%%\\r\\ndone\\n", true, 1000, {"10%", "20%", "done"}},
      {"abcdefgh\\nij\\n", false, 4, {"abcd", "ij"}},
  };
  for (const Case& c : cases) {
    std::mutex mu;
    std::vector<std::string> got;
    Launch s = sh(std::string("printf '") + c.printed + "'");
    s.out = Output::lines(
        [&](std::string_view l) {
          std::lock_guard lk(mu);
          got.emplace_back(l);
        },
        c.max_line);
    s.out.cr_ends_line = c.cr_ends_line;
    run_ok(std::move(s));
    // Read without the lock, which relies on no line being handed over once run has returned.
    EXPECT_EQ(got, c.lines) << c.printed;
  }
}

TEST(Process, EnvironmentAndFolder) {
  setenv("TW_PT_KEEP", "kept", 1);
  setenv("TW_PT_DROP", "dropped", 1);
  // ${TW_PT_DROP-unset} prints "unset" only when the variable is absent. One that was merely
  // emptied would print nothing, so the test tells the two apart.
  Launch s = sh("printf '%s|%s|%s|%s|' \"$TW_PT_KEEP\" \"${TW_PT_DROP-unset}\" \"$TW_PT_NEW\" \"$TW_PT_TWICE\"; pwd");
  // Setting a name twice keeps the last value, hence the 2 in the expected output.
  s.env.unset("TW_PT_DROP").set("TW_PT_NEW", "new").set("TW_PT_TWICE", "1").set("TW_PT_TWICE", "2");
  s.cwd = "/usr";
  s.out = Output::capture();
  EXPECT_EQ(run_ok(std::move(s)).out, "kept|unset|new|2|/usr\n");

  Launch bare;
  bare.program = "/usr/bin/env";
  bare.env = tw::platform::Environment::empty().set("ONLY", "this");
  bare.out = Output::capture();
  EXPECT_EQ(run_ok(std::move(bare)).out, "ONLY=this\n");
}

TEST(Process, ErrorOutputToALogFile) {
  fs::path log = fs::temp_directory_path() / ("tw-process-log-" + std::to_string(::getpid()));
  // A file left by an earlier run with the same pid would add lines to the first append.
  fs::remove(log);
  auto once = [&](bool append) {
    Launch s = sh("echo line >&2");
    s.err = Output::to_file(log, append);
    run_ok(std::move(s));
    std::ifstream f(log);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(once(true), "line\n");
  EXPECT_EQ(once(true), "line\nline\n");
  EXPECT_EQ(once(false), "line\n");  // emptied at each start
  fs::remove(log);
  // A log that cannot be opened does not stop the start.
  Launch s = sh("echo lost >&2; echo kept");
  s.err = Output::to_file("/no/such/folder/x.log");
  s.out = Output::capture();
  EXPECT_EQ(run_ok(std::move(s)).out, "kept\n");
}

TEST(Process, LowPriority) {
  Launch s;
  // Without arguments nice prints the niceness it runs at, so the output is the child's own
  // priority.
  s.program = "/usr/bin/nice";
  s.low_priority = true;
  s.out = Output::capture();
  EXPECT_EQ(run_ok(std::move(s)).out, "10\n");
}

TEST(Process, StandardInputPipeAndALongLivedChild) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> replies;
  // The loop ends when read meets end of file, which happens after close_stdin. The "bye" then
  // shows that the script ran to its end and was not killed.
  Launch s = sh("while read -r l; do echo \"got $l\"; done; echo bye >&2");
  s.stdin_pipe = true;
  s.out = Output::lines([&](std::string_view l) {
    std::lock_guard lk(mu);
    replies.emplace_back(l);
    cv.notify_all();
  });
  s.err = Output::capture();
  bool exit_seen = false;
  // The flag is read after wait without a lock, so the callback must have finished by the time
  // wait returns.
  s.on_exit = [&](const Outcome& o) { exit_seen = o.ok(); };
  auto p = Process::start(std::move(s));
  ASSERT_TRUE(p.has_value()) << p.error();
  // Writes from two threads arrive as whole lines.
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(p->write("b" + std::to_string(i) + "\n").has_value());
  });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(p->write("a" + std::to_string(i) + "\n").has_value());
  other.join();
  {
    std::unique_lock lk(mu);
    // Fifty writes from each thread make 100 replies. Waiting for all of them first means that
    // closing the input cannot cut any off.
    ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return replies.size() == 100; }));
  }
  EXPECT_FALSE(p->finished());
  p->close_stdin();
  const Outcome& o = p->wait();
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.err, "bye\n");
  EXPECT_TRUE(exit_seen);
  for (auto& r : replies) EXPECT_TRUE(r.starts_with("got a") || r.starts_with("got b")) << r;
  // The child has gone: a write is an error, not a signal that ends this program.
  EXPECT_FALSE(p->write("late\n").has_value());
}

TEST(Process, WriteToAChildThatStoppedReading) {
  // The shell closes its standard input before it starts sleep, so nobody holds the read end
  // although the child lives on.
  Launch s = sh("exec 0<&-; sleep 300");
  s.stdin_pipe = true;
  auto p = Process::start(std::move(s));
  ASSERT_TRUE(p.has_value());
  // Gives the shell time to close its input; until then the pipe still has a reader.
  std::this_thread::sleep_for(100ms);
  // 1 MiB is more than a pipe holds by default on Linux, so the write cannot succeed by just
  // filling the buffer.
  EXPECT_FALSE(p->write(std::string(1 << 20, 'x')).has_value());
}

TEST(Process, KillFromAnotherThreadAndDrop) {
  Launch s = sh("sleep 300 & echo $!; wait");
  std::string pid_text;
  std::mutex mu;
  s.out = Output::lines([&](std::string_view l) {
    std::lock_guard lk(mu);
    pid_text = l;
  });
  auto p = Process::start(std::move(s));
  ASSERT_TRUE(p.has_value());
  // A null result means still running. The wait also gives the script time to print the pid that
  // is checked below.
  EXPECT_EQ(p->wait_for(100ms), nullptr);
  auto stop = p->stopper();
  std::thread([stop] { stop.kill(); }).join();
  const Outcome& o = p->wait();
  EXPECT_TRUE(o.killed);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.describe(), "stopped");
  {
    std::lock_guard lk(mu);
    ASSERT_GT(first_number(pid_text), 0);
    EXPECT_TRUE(ends_within(first_number(pid_text), 2s));
  }

  // Dropping a running Process ends its group.
  int leader;
  {
    auto q = Process::start(sh("sleep 300"));
    ASSERT_TRUE(q.has_value());
    leader = q->pid();
    EXPECT_FALSE(q->finished());
  }
  // Checked once and not polled: the destructor must have ended the leader before it returns.
  EXPECT_TRUE(ended(leader));
  // A stopper outliving its Process does nothing.
  stop.kill();
}

TEST(Process, DroppedFromItsOwnExitCallback) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Process> held;
  bool dropped = false;
  Launch s = sh("exit 0");
  s.on_exit = [&](const Outcome&) {
    std::lock_guard lk(mu);
    // Destroys the Process inside its own callback, so the destructor must not wait for that
    // callback to return.
    held.reset();
    dropped = true;
    cv.notify_all();
  };
  // Taken before the start and released only inside wait_for. Even if the child exits at once, the
  // callback blocks until held is filled; otherwise it would reset an empty optional and test
  // nothing.
  std::unique_lock lk(mu);
  auto p = Process::start(std::move(s));
  ASSERT_TRUE(p.has_value());
  held.emplace(std::move(*p));
  ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return dropped; }));
}

TEST(Process, DetachedChildOutlivesItsProcess) {
  fs::path mark = fs::temp_directory_path() / ("tw-detached-" + std::to_string(::getpid()));
  fs::remove(mark);
  {
    // The delay puts the touch after the Process is destroyed, so the file appears only if the
    // child survived that.
    Launch s = sh("sleep 0.3; touch '" + mark.string() + "'");
    s.detached = true;
    auto p = Process::start(std::move(s));
    ASSERT_TRUE(p.has_value());
  }
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(mark));
  fs::remove(mark);
}

TEST(Process, EndAllStopsEveryTiedChild) {
  auto a = Process::start(sh("sleep 300"));
  // The second ignores SIGTERM once it says so; SIGKILL after its grace ends it.
  std::promise<void> ready;
  Launch stubborn = sh("trap '' TERM; echo ready; sleep 300");
  stubborn.grace = 200ms;
  // set_value may be called only once, so the script must print exactly one line.
  stubborn.out = Output::lines([&](std::string_view) { ready.set_value(); });
  auto b = Process::start(std::move(stubborn));
  ASSERT_TRUE(a && b);
  // Without this wait SIGTERM could arrive before the trap is set, and the child would die of it
  // instead of SIGKILL.
  ASSERT_EQ(ready.get_future().wait_for(5s), std::future_status::ready);
  // The 5 s must exceed the 200 ms grace, or the stubborn child might not have ended when the call
  // returns.
  tw::platform::end_all_processes(5s);
  EXPECT_TRUE(a->finished());
  EXPECT_TRUE(b->finished());
  EXPECT_TRUE(a->wait().killed);
  EXPECT_EQ(b->wait().signal, SIGKILL);
}

TEST(Process, FindProgram) {
  auto sh_path = tw::platform::find_program("sh");
  ASSERT_TRUE(sh_path.has_value());
  EXPECT_TRUE(sh_path->is_absolute());
  EXPECT_FALSE(tw::platform::find_program("no-such-program-here").has_value());
  // A name with a slash is not looked up along the path, even where joining it to a folder there
  // would lead to a real program.
  EXPECT_FALSE(tw::platform::find_program("bin/sh").has_value());
}

}  // namespace
