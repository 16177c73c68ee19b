// The link downloader's child runner: lines as they arrive, the kept error lines, a stop on a
// tick, a cancel, the registration of the running child, a start that fails, and a downloader
// that writes without end under the probe's callback.
#include "linkdl/runner.h"

#include "linkdl/probe_cache.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <unistd.h>

using namespace tw::linkdl;
using namespace std::chrono_literals;
namespace platform = tw::platform;

namespace {

platform::Launch sh(const std::string& script) {
  platform::Launch l;
  l.program = "/bin/sh";
  l.args = {"-c", script};
  return l;
}

struct Seen {
  std::vector<std::pair<int, std::string>> lines;
  int ticks = 0;
};

LineCallback collect(Seen& s, std::optional<std::string> stop_on_tick = std::nullopt) {
  return [&s, stop_on_tick](const LineEvent& e) -> std::optional<std::string> {
    if (e.kind == LineEvent::Tick) {
      ++s.ticks;
      return stop_on_tick;
    }
    s.lines.emplace_back(e.kind, std::string(e.text));
    return std::nullopt;
  };
}

}  // namespace

TEST(Runner, LinesAsTheyArrive) {
  Seen s;
  auto r = spawn_with_line_reader(std::nullopt, true, sh(R"(printf 'a\rb\nabc\r\r\n\n\377\376\nxyz')"), collect(s));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::pair<int, std::string>> want = {
      {0, "a\rb"}, {0, "abc"}, {0, ""}, {0, "\xEF\xBF\xBD\xEF\xBF\xBD"}, {0, "xyz"}};
  EXPECT_EQ(s.lines, want);
  EXPECT_EQ(r->exit_code, 0u);
  EXPECT_FALSE(r->stop);
  EXPECT_FALSE(r->canceled);
  EXPECT_TRUE(r->lines.empty());
}

TEST(Runner, KeepsTheLastErrorLines) {
  Seen s;
  auto r = spawn_with_line_reader(
      std::nullopt, true, sh(R"(printf '\n   \n' >&2; i=1; while [ $i -le 81 ]; do echo " e$i " >&2; i=$((i+1)); done; exit 3)"),
      collect(s));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->lines.size(), kKeptErrorLines);
  EXPECT_EQ(r->lines.front(), " e2 ");
  EXPECT_EQ(r->lines.back(), " e81 ");
  EXPECT_EQ(r->exit_code, 3u);
  EXPECT_EQ(s.lines.size(), 83u);  // the blank lines reach the callback all the same
}

TEST(Runner, StopsOnTheCallbacksWord) {
  Seen s;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = spawn_with_line_reader(std::nullopt, true, sh("exec sleep 60"), collect(s, "slow"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stop, "slow");
  EXPECT_FALSE(r->exit_code);  // ended by a signal
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

TEST(Runner, CancelRegistrationAndTheEnd) {
  const std::string id = "job-cancel";
  set_job_canceled(id, false);
  Seen s;
  std::optional<LdRunning> during;
  auto cb = [&](const LineEvent& e) -> std::optional<std::string> {
    if (e.kind == LineEvent::Out && e.text == "up") {
      during = running_child();
      set_job_canceled(id, true);
    }
    return std::nullopt;
  };
  auto r = spawn_with_line_reader(id, true, sh("echo up; exec sleep 60"), cb);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->canceled);
  EXPECT_FALSE(r->stop);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->label, id);
  EXPECT_TRUE(during->is_engine);
  EXPECT_GT(during->pid, 0u);
  EXPECT_FALSE(running_child().label);
  set_job_canceled(id, false);
  EXPECT_FALSE(is_job_canceled(id));

  // A cancel that comes after the child has exited still counts.
  auto late = spawn_with_line_reader(id, false, sh("echo done"), [&](const LineEvent& e) -> std::optional<std::string> {
    if (e.kind == LineEvent::Out) set_job_canceled(id, true);
    return std::nullopt;
  });
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->canceled);
  set_job_canceled(id, false);
}

TEST(Runner, StartFailure) {
  platform::Launch l;
  l.program = "/nonexistent/yt-dlp";
  Seen s;
  auto r = spawn_with_line_reader(std::string("j"), false, std::move(l), collect(s));
  EXPECT_FALSE(r);
  EXPECT_FALSE(running_child().label);
  // The shared hold on the downloader was let go.
  EXPECT_TRUE(ytdlp_lock().try_lock());
  ytdlp_lock().unlock();
}

// A downloader that writes without end is stopped by the probe's callback: past the kept dump on
// standard output, past the time limit on standard error (no pause for a tick ever comes), and
// its whole group ends with it (a child it left writing too).
TEST(Runner, AProbeOfANoisyDownloaderEnds) {
  const std::string pid_file = testing::TempDir() + "runner-noisy-" + std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds limit;
    const char* cls;
    const char* detail;
  };
  // A line of 1 MiB, written again and again (by the downloader and by a child it started).
  const std::string line = testing::TempDir() + "runner-line-" + std::to_string(::getpid());
  const std::string spew_out = "while :; do cat " + line + "; done";
  const std::string spew_err = "while :; do echo 'WARNING: still busy' >&2; done";
  const Case cases[] = {
      {"a dump without end", "head -c 1048575 /dev/zero | tr '\\0' x > " + line + "; echo >> " + line + "; (" + spew_out +
                                 ") & echo $! > " + pid_file + "; " + spew_out,
       std::chrono::minutes(2), "unknown", "описание ссылки больше 32 МБ"},
      {"errors without a pause", "(" + spew_err + ") & echo $! > " + pid_file + "; " + spew_err, 1s, "network",
       "разбор не ответил за 2 мин"},
  };
  for (const auto& c : cases) {
    std::remove(pid_file.c_str());
    auto cmd = sh(c.script);
    ProbeRun run;
    run.started = std::chrono::steady_clock::now();
    run.limit = c.limit;
    std::size_t most = 0;
    auto r = spawn_with_line_reader(std::nullopt, false, std::move(cmd), [&](const LineEvent& e) {
      auto stop = probe_run_line(run, e, std::chrono::steady_clock::now());
      most = std::max(most, run.out.size());
      return stop;
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stop, c.cls) << c.name;
    EXPECT_EQ(run.detail, c.detail) << c.name;
    EXPECT_LE(most, kMaxProbeDump) << c.name;
    // The child it started ended with it.
    std::int64_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0) << c.name;
    for (int i = 0; i < 600 && tw::platform::process_alive(pid); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(tw::platform::process_alive(pid)) << c.name;
  }
  std::remove(pid_file.c_str());
  std::remove(line.c_str());
}
