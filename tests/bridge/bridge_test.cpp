// The native side of the editor bridge: file names and writes, the heartbeat, presence, the task
// text and the task driver against a fake bridge made of threads that answer in files.
#include "bridge/bridge.h"
#include "bridge/task.h"
#include "bridge/templates.h"
#include "core/config.h"
#include "platform/editor_dirs.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using namespace tw;
using namespace std::chrono_literals;

namespace {

// The home folder that all tests in this file share, empty until `Env::SetUp` has run. Files,
// environment variables and timings outlive a test, so each test has to put back what the next
// ones would trip over.
fs::path g_home;

// Moves the whole run into a temporary home, so the tests neither read nor change the editor
// folders of the person who runs them.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_home = test::make_temp_dir("twbridge");
    test::use_home(g_home);
    // Values from the caller's shell would lead the folder lookups out of the temporary home.
    unsetenv("TW_RESOLVE_FUSION_DIR");
    unsetenv("TW_RESOLVE_DIR");
  }
  void TearDown() override {
    // The fake process table lives under `g_home`, so it is let go before the folder is deleted.
    platform::set_proc_root_for_tests(std::nullopt);
    fs::remove_all(g_home);
  }
};
// Registered while globals are set up, before main. GoogleTest takes ownership of the object, so
// nothing here deletes it; the variable exists only to make the call happen.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Env);

using test::get;
using test::put;

// Creates the folder as well as naming it, and some tests call it just for that.
fs::path bridge_dir() {
  auto d = bridge::davinci_bridge_dir();
  EXPECT_TRUE(d.has_value());
  fs::create_directories(*d);
  return *d;
}

// A process table with or without the editor in it.
void editor_running(bool on) {
  // The table is rebuilt from nothing on each call, so processes a test added by hand do not carry
  // over.
  fs::path root = g_home / "proc";
  fs::remove_all(root);
  put(root / "1" / "comm", "init\n");
  if (on) put(root / "4242" / "comm", "resolve\n");
  put(root / "self" / "comm", "resolve\n");  // not a process number: never counts
  platform::set_proc_root_for_tests(root);
}

// Writes a heartbeat `age` seconds old. The tests use 0 for a live bridge and 9 or 20 for one that
// has gone quiet.
void beat(std::int64_t age) { put(bridge_dir() / "heartbeat.txt", std::to_string(bridge::unix_secs() - age)); }

}  // namespace

TEST(BridgeFiles, TemporaryNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/d/bridge.lua", "/d/bridge.tw_tmp"},
               {"/d/Tarnwick.fu", "/d/Tarnwick.tw_tmp"},
               {"/d/a.b.c", "/d/a.b.tw_tmp"},
               {"/d/README", "/d/README.tw_tmp"},
               {"/d/.hidden", "/d/.hidden.tw_tmp"}};
  for (auto& c : cases) EXPECT_EQ(bridge::bridge_tmp_name(c.in).string(), c.out) << c.in;
}

TEST(BridgeFiles, FoldersFollowTheEditorLayout) {
  auto fusion = g_home / ".local/share/DaVinciResolve/Fusion";
  EXPECT_EQ(*bridge::davinci_bridge_dir(), fusion / "Scripts/Utility/Tarnwick");
  EXPECT_EQ(*bridge::editor_data_dir(), fusion / "Tarnwick");
  setenv("TW_RESOLVE_FUSION_DIR", "/elsewhere/Fusion", 1);
  EXPECT_EQ(*bridge::davinci_bridge_dir(), fs::path("/elsewhere/Fusion/Scripts/Utility/Tarnwick"));
  setenv("TW_RESOLVE_FUSION_DIR", "relative/Fusion", 1);  // a relative folder is not taken
  EXPECT_EQ(*bridge::davinci_bridge_dir(), fusion / "Scripts/Utility/Tarnwick");
  // The variable belongs to the process and would redirect the tests that follow.
  unsetenv("TW_RESOLVE_FUSION_DIR");
  EXPECT_EQ(platform::editor_install_dir(), fs::path("/opt/resolve"));
}

TEST(BridgeFiles, WriteLeavesAnEqualFileAlone) {
  auto p = bridge_dir() / "same.lua";
  bridge::write_bridge_file(p, "print(1)\n");
  EXPECT_EQ(get(p), "print(1)\n");
  // Puts the time stamp ten seconds back, so a rewrite would move it visibly even on a file system
  // with coarse times.
  auto old = fs::last_write_time(p) - 10s;
  fs::last_write_time(p, old);
  bridge::write_bridge_file(p, "print(1)\n");
  EXPECT_EQ(fs::last_write_time(p), old);
  bridge::write_bridge_file(p, "print(2)\n");
  EXPECT_EQ(get(p), "print(2)\n");
  EXPECT_FALSE(fs::exists(bridge::bridge_tmp_name(p)));
}

TEST(BridgeFiles, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  // A link at the file's name, to another file or to one that holds the same bytes already, and
  // at the name its temporary file once had.
  struct Case {
    const char* link;
    const char* victim;
  } cases[] = {{"bridge.lua", "precious"}, {"bridge.lua", "print(1)\n"}, {"bridge.tw_tmp", "precious"}};
  // `victim` lies outside the bridge folder and stands for the file a link would lead a careless
  // write to.
  const fs::path dir = bridge_dir(), victim = g_home / "victim.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.victim);
    // Both names are cleared on each round, as `create_symlink` fails on a name that is taken.
    fs::remove(dir / "bridge.lua");
    fs::remove(dir / "bridge.tw_tmp");
    put(victim, c.victim);
    fs::create_symlink(victim, dir / c.link);
    // In the second case the link leads to the very bytes being written. A comparison that follows
    // links would find the file equal and leave the link in place, so equal content alone must not
    // end the write early.
    bridge::write_bridge_file(dir / "bridge.lua", "print(1)\n");
    EXPECT_EQ(get(victim), c.victim);
    // `symlink_status` looks at the name itself; `status` would follow a link and report its
    // target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "bridge.lua")));
    EXPECT_EQ(get(dir / "bridge.lua"), "print(1)\n");
  }
  fs::remove(dir / "bridge.lua");
  fs::remove(dir / "bridge.tw_tmp");
}

TEST(BridgeFiles, WriteIntoAMissingFolderOnlyLogs) {
  auto p = g_home / "no" / "such" / "kick.lua";
  // The call returns nothing to check: the missing folder must neither raise an error nor be
  // created.
  bridge::write_bridge_file(p, "x");
  EXPECT_FALSE(fs::exists(p.parent_path()));
}

TEST(Heartbeat, Ages) {
  auto dir = bridge_dir();
  using Text = std::string (*)(std::int64_t now);
  // Each text is built from the clock at the moment of the check. With a limit of 5, an age of
  // exactly 5 is fresh and 6 is not; a time in the future is fresh, surrounding white space and a
  // leading plus are accepted, and text without a usable number is stale.
  struct Case {
    Text text;
    bool fresh;
  } cases[] = {
      {[](std::int64_t now) { return std::to_string(now - 5); }, true},
      {[](std::int64_t now) { return std::to_string(now - 6); }, false},
      {[](std::int64_t now) { return std::to_string(now + 100); }, true},
      {[](std::int64_t now) { return "  " + std::to_string(now) + "\r\n"; }, true},
      {[](std::int64_t now) { return "+" + std::to_string(now); }, true},
      {[](std::int64_t) { return std::string("0"); }, false},
      {[](std::int64_t) { return std::string("-1"); }, false},
      {[](std::int64_t) { return std::string("abc"); }, false},
      {[](std::int64_t) { return std::string(); }, false},
      {[](std::int64_t) { return std::string("+"); }, false},
  };
  for (const auto& c : cases) {
    // The age is made from one reading of the clock; a case read back after the second has
    // changed is made and read again.
    for (int attempt = 1;; ++attempt) {
      const std::uint64_t now = bridge::unix_secs();
      const std::string text = c.text(static_cast<std::int64_t>(now));
      put(dir / "heartbeat.txt", text);
      const bool fresh = bridge::bridge_heartbeat_fresh(dir, 5);
      // If the second changed between writing and reading, an age of 5 may have been judged as 6.
      // The fifth attempt is checked whatever the clock did, so the loop ends.
      if (bridge::unix_secs() != now && attempt < 5) continue;
      EXPECT_EQ(fresh, c.fresh) << "'" << text << "'";
      break;
    }
  }
  fs::remove(dir / "heartbeat.txt");
  // No heartbeat file at all is the same as a stale one.
  EXPECT_FALSE(bridge::bridge_heartbeat_fresh(dir, 5));
}

TEST(Presence, OnlyThisUsersEditorCounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a process folder to another user needs root";
  editor_running(true);
  const fs::path other = g_home / "proc" / "4242";
  // Only the process folder changes hands, not the `comm` file in it, so it is the folder's owner
  // that decides.
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(bridge::is_resolve_running()) << "another user's editor";
  // Process 4242 still belongs to the other user: a foreign editor must not hide one of our own.
  put(g_home / "proc" / "5151" / "comm", "resolve\n");
  EXPECT_TRUE(bridge::is_resolve_running()) << "this user's own";
}

TEST(Presence, EditorProcessAndFolders) {
  editor_running(true);
  EXPECT_TRUE(bridge::is_resolve_running());
  editor_running(false);
  EXPECT_FALSE(bridge::is_resolve_running());
  platform::set_proc_root_for_tests(g_home / "no-proc");  // cannot be found out: counts as running
  EXPECT_TRUE(bridge::is_resolve_running());

  // Presence depends on the editor's folders, not on a running process: it is lost with them and
  // comes back once `bridge_dir()` has made them again.
  fs::remove_all(g_home / ".local/share/DaVinciResolve");
  EXPECT_FALSE(bridge::is_davinci_present());
  bridge_dir();
  EXPECT_TRUE(bridge::is_davinci_present());

  beat(0);
  editor_running(false);
  // The bridge is alive only when both signs agree. Here the heartbeat is fresh but the process is
  // gone; at the end the process runs but the heartbeat is 9 seconds old.
  EXPECT_FALSE(bridge::davinci_bridge_alive());
  editor_running(true);
  EXPECT_TRUE(bridge::davinci_bridge_alive());
  beat(9);
  EXPECT_FALSE(bridge::davinci_bridge_alive());
}

// ---- task.txt ----

namespace {
// Turns a call into one string for the tables: the task text under the fixed id 7, or "!" and the
// error code.
std::string text_of(std::string_view op, std::string_view args) {
  auto v = json::parse(args);
  EXPECT_TRUE(v.has_value()) << args;
  auto t = bridge::task_text(op, *v, "7");
  return t ? *t : "!" + t.error();
}
}  // namespace

TEST(TaskText, Lines) {
  auto file = g_home / "media" / "a.mov";
  // The clip rows need a file that exists, since a well-formed path to nothing is answered with
  // no_file.
  put(file, "x");
  const std::string f = file.string();
  // Tabs and line breaks separate fields and lines in the task, so inside a name or track a run of
  // them becomes one space. A path containing a tab is refused instead, as changing it would name
  // another file. Lines follow a fixed order, not that of the JSON keys: `drb` comes before `tbin`
  // in the input, yet TBIN is written first. Unusable entries in `remove` and `fonts` are skipped
  // without failing the task.
  struct Case {
    const char* op;
    std::string args;
    std::string want;
  } cases[] = {
      {"ping", "null", "ID=7\nCMD=ping\nEND=1\n"},
      {"ping", "[1,2]", "ID=7\nCMD=ping\nEND=1\n"},
      {"ping", R"({"name":"  a\tb  "})", "ID=7\nCMD=ping\nNAME=a b\nEND=1\n"},
      {"ping", R"({"name":"   "})", "ID=7\nCMD=ping\nEND=1\n"},
      {"ping", R"({"track":3})", "ID=7\nCMD=ping\nTRACK=3\nEND=1\n"},
      {"ping", R"({"track":2.0})", "ID=7\nCMD=ping\nTRACK=2.0\nEND=1\n"},
      {"ping", R"({"track":"Субтитры\n2"})", "ID=7\nCMD=ping\nTRACK=Субтитры 2\nEND=1\n"},
      {"subs_remove", R"({"track":""})", "!bad_args"},
      {"subs_replace", R"({})", "!bad_args"},
      {"subs_remove", R"({"track":1,"timeline":"u\r1"})", "ID=7\nCMD=subs_remove\nTRACK=1\nTL=u 1\nEND=1\n"},
      {"subs_place", R"({})", "!bad_args"},
      {"subs_sync", R"({"clips":[]})", "!bad_args"},
      {"subs_place", R"({"clips":[{"file":")" + f + R"(","frame":10.5,"frames":1.4}]})",
       "ID=7\nCMD=subs_place\nCLIP=11\t1\t" + f + "\nEND=1\n"},
      {"subs_place", R"({"clips":[{"file":")" + f + R"(","frame":0,"frames":0.6}]})", "!bad_args"},
      {"subs_place", R"({"clips":[{"file":")" + f + R"(","frame":-0.2,"frames":2}]})", "!bad_args"},
      {"subs_place", R"({"clips":[{"file":"rel/a.mov","frame":0,"frames":2}]})", "!bad_args"},
      {"subs_place", R"({"clips":[{"file":"/x/a\tb.mov","frame":0,"frames":2}]})", "!bad_args"},
      {"subs_place", R"({"clips":[{"file":"/x/none.mov","frame":0,"frames":2}]})", "!no_file"},
      {"subs_place", R"({"clips":[{"file":")" + f + R"(","frames":2}]})", "!bad_args"},
      {"ping", R"({"remove":["/a",3,"","/b"],"tpl":"T","drb":"/d.drb","tbin":"B","keep":true})",
       "ID=7\nCMD=ping\nREMOVE=/a\nREMOVE=/b\nTPL=T\nTBIN=B\nDRB=/d.drb\nKEEP=1\nEND=1\n"},
      {"ping", R"({"keep":1})", "ID=7\nCMD=ping\nEND=1\n"},
      {"fonts", R"({"fonts":["rel.ttf","/f/a.ttf",5]})", "ID=7\nCMD=fonts\nFONT=/f/a.ttf\nEND=1\n"},
      {"subs_titles", R"({})", "!bad_args"},
      {"subs_titles", R"({"titles":[{"frame":0,"frames":0.4}]})", "!bad_args"},
      {"subs_titles", R"({"titles":[{"frame":-1,"frames":3}]})", "!bad_args"},
      {"subs_titles", R"({"titles":[{"frame":2.5,"frames":0.5,"d_l1":0.25,"color":[0.2],"l1":"a\tb\r\nc"}]})",
       "ID=7\nCMD=subs_titles\nTITLE=3\t1\t0.25\t0\t0\t0\t0\t0.2\t1\t1\ta b\\nc\t\t\nEND=1\n"},
      {"subs_titles", R"({"titles":[{"frame":1,"frames":2,"l1_size":1e-7,"acc_size":1e21}]})",
       "ID=7\nCMD=subs_titles\nTITLE=1\t2\t0\t0\t0\t0.0000001\t1000000000000000000000\t1\t1\t1\t\t\t\nEND=1\n"},
      {"ping", std::string(R"({"name":"a)") + "\\u0000" + R"(b"})", "!bad_args"},
  };
  // Positions and lengths are rounded to whole frames, 10.5 to 11 and 1.4 to 1. A clip is judged
  // before rounding, so a length of 0.6 or a start of -0.2 is refused. A title's length is judged
  // after it: 0.5 passes as 1 and 0.4 fails as 0. Missing colour parts become 1, other missing
  // title numbers 0, and numbers are written out without an exponent.
  for (auto& c : cases) EXPECT_EQ(text_of(c.op, c.args), c.want) << c.op << " " << c.args;
}

TEST(TaskText, TitleTextEscapes) {
  auto v = json::parse(R"({"l1":"a\tb\r\nc","n":5})");
  // The line break turns into a backslash and an n, two plain characters, so a title of several
  // lines still fits on one line of the task.
  EXPECT_EQ(bridge::task_title_text(*v, "l1"), "a b\\nc");
  // A value that is not a string counts as no text, just like a missing key.
  EXPECT_EQ(bridge::task_title_text(*v, "n"), "");
  EXPECT_EQ(bridge::task_title_text(*v, "missing"), "");
}

// ---- the driver against a fake bridge ----

namespace {

// The id on the first line, or nothing when the text does not start with ID=. With CRLF line ends
// the \r stays on the id, which does no harm where ids are only compared.
std::string task_id(const fs::path& dir) {
  auto t = get(dir / "task.txt");
  if (t.rfind("ID=", 0) != 0) return {};
  return t.substr(3, t.find('\n') - 3);
}

// Answers the next new task with `answer` (a JSON text with the id filled in for %s) after
// writing a "run"; keeps the heartbeat fresh while it waits.
// Takes the next task and answers it after `hold`, or once `release` is ready when one is given.
std::thread fake_bridge(const fs::path& dir, std::string answer, bool take = true,
                        std::chrono::milliseconds hold = 150ms, std::shared_future<void> release = {}) {
  // Read on the caller's thread, before the driver can write. Read inside the new thread, it might
  // already be the new task's id, which would then pass for the old one and never be answered.
  std::string before = task_id(dir);
  // Everything is captured by value, because the thread outlives this call. The caller must join
  // it.
  return std::thread([dir, answer, before, take, hold, release] {
    // At least 8 seconds of waiting, then the thread gives up, so a driver that never writes a
    // task cannot hang the join.
    for (int i = 0; i < 400; ++i) {
      beat(0);
      std::string id = task_id(dir);
      if (!id.empty() && id != before) {
        // Plays a bridge that sees the task but never reports on it.
        if (!take) return;
        // The "run" state tells the driver that the task was taken, which is a different case from
        // no reply at all.
        put(dir / "task_result.json", R"({"id":")" + id + R"(","state":"run","done":0,"total":0,"stage":"start"})");
        if (release.valid())
          release.wait_for(60s);
        else
          std::this_thread::sleep_for(hold);
        std::string a = answer;
        // `answer` must contain %s, or `replace` throws. The empty answer in `NoAnswer` never gets
        // this far.
        a.replace(a.find("%s"), 2, id);
        put(dir / "task_result.json", a);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  });
}

// Starts each test with a bridge that looks alive and has no task, the state in which the driver
// is willing to write one.
struct DriverTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = bridge_dir();
    // A task and a result left by the previous test could look like one still running and turn the
    // next call into err:busy.
    fs::remove(dir / "task.txt");
    fs::remove(dir / "task_result.json");
    editor_running(true);
    beat(0);
    // One second of waiting for the task to be taken keeps the no-answer test short. The timings
    // are shared by the process, so changes to the other fields last until a test undoes them.
    bridge::task_timings().answer = 1s;
    // Otherwise a kick made by an earlier test would hold back the one under test.
    bridge::reset_kick_clock_for_tests();
  }
  // Flattens the outcome to "ok:" with the JSON data or "err:" with the error text. `args` must be
  // valid JSON, since the parse result is used unchecked.
  std::string run(std::string_view op, std::string_view args = "{}") {
    auto r = bridge::davinci_bridge_run(op, *json::parse(args));
    return r ? "ok:" + json::write(*r) : "err:" + r.error();
  }
};

}  // namespace

TEST_F(DriverTest, Answers) {
  // Only a boolean true counts as success, so "ok":1 is a failure, and a failure without an error
  // code becomes resolve. The message is added after a bar when the code is resolve and the
  // message is not empty; with no_timeline it is dropped.
  struct Case {
    std::string answer;
    std::string want;
  } cases[] = {
      {R"({"id":"%s","state":"done","ok":true,"data":{"bridge":9}})", R"(ok:{"bridge":9})"},
      {R"({"id":"%s","state":"done","ok":true})", "ok:null"},
      {R"({"id":"%s","state":"done","ok":1})", "err:resolve"},
      {R"({"id":"%s","state":"done","ok":1,"error":"no_track"})", "err:no_track"},
      {R"({"id":"%s","state":"done","ok":false,"error":"resolve","msg":"boom"})", "err:resolve|boom"},
      {R"({"id":"%s","state":"done","ok":false,"error":"resolve","msg":""})", "err:resolve"},
      {R"({"id":"%s","state":"done","ok":false,"error":"no_timeline","msg":"нет"})", "err:no_timeline"},
  };
  for (auto& c : cases) {
    auto t = fake_bridge(dir, c.answer);
    EXPECT_EQ(run("ping"), c.want) << c.answer;
    // Joined on each round, so that two fake bridges never write the same files and the next one
    // sees this task's id as the old one.
    t.join();
  }
  // The id differs from run to run, so the comparison starts after it.
  EXPECT_EQ(get(dir / "task.txt").substr(get(dir / "task.txt").find("CMD=")), "CMD=ping\nEND=1\n");
}

TEST_F(DriverTest, ALinkAtTheTaskFileIsReplacedNotWrittenThrough) {
  const fs::path victim = g_home / "victim.txt";
  for (const char* link : {"task.txt", "task.txt.tw_tmp"}) {
    SCOPED_TRACE(link);
    fs::remove(dir / "task.txt");
    fs::remove(dir / "task.txt.tw_tmp");
    put(victim, "precious");
    fs::create_symlink(victim, dir / link);
    // With the link at task.txt, the old id is read through it from "precious" and comes out
    // empty, so whatever id the driver writes counts as new.
    auto t = fake_bridge(dir, R"({"id":"%s","state":"done","ok":true})");
    EXPECT_EQ(run("ping"), "ok:null");
    t.join();
    EXPECT_EQ(get(victim), "precious");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "task.txt")));
  }
  // `SetUp` clears only the task and the result, not this name.
  fs::remove(dir / "task.txt.tw_tmp");
}

TEST_F(DriverTest, RefusalsBeforeWriting) {
  // Operation names are case-sensitive. Like the missing track on the next line, this is found
  // before anything is written.
  EXPECT_EQ(run("Ping"), "err:bad_args");
  EXPECT_EQ(run("subs_remove"), "err:bad_args");
  EXPECT_FALSE(fs::exists(dir / "task.txt"));
  editor_running(false);
  // The heartbeat from `SetUp` is still fresh: without an editor process it does not count.
  EXPECT_EQ(run("ping"), "err:offline");
  EXPECT_FALSE(fs::exists(dir / "task.txt"));
}

TEST_F(DriverTest, NoAnswer) {
  auto t = fake_bridge(dir, "", false);
  EXPECT_EQ(run("ping"), "err:no_answer");
  // Joined before the heartbeat is aged, as the thread writes fresh ones while it runs.
  t.join();
  beat(20);
  EXPECT_EQ(run("ping"), "err:offline");  // stale and no kick possible (no autostart script)
}

TEST_F(DriverTest, OneTaskAtATime) {
  // The bridge holds the first task until the second call has found it running.
  std::string before = task_id(dir);
  std::promise<void> second_done;
  auto t = fake_bridge(dir, R"({"id":"%s","state":"done","ok":true,"data":1})", true, 0ms,
                       second_done.get_future().share());
  // `std::launch::async` forces a thread of its own; with the default policy the call could be put
  // off until `get()`, and no first task would be running.
  auto first = std::async(std::launch::async, [&] { return run("ping"); });
  // Waits up to 30 seconds for the first task to reach the file. Without this the second call
  // could get in first and be the one that is taken.
  for (int i = 0; i < 3000 && task_id(dir) == before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(run("ping"), "err:busy");
  // Has to come before `first.get()`: the fake bridge answers the first task only after this
  // release, or after a minute.
  second_done.set_value();
  EXPECT_EQ(first.get(), "ok:1");
  t.join();
}

TEST_F(DriverTest, StaleRunIsBusy) {
  // A task left by an earlier run, with CRLF line ends. Its id must still match the "55" in the
  // result, or the driver would write over a task in progress.
  put(dir / "task.txt", "ID=55\r\nCMD=ping\r\nEND=1\r\n");
  put(dir / "task_result.json", R"({"id":"55","state":"run","done":0,"total":0,"stage":"start"})");
  EXPECT_EQ(run("ping"), "err:busy");
  // The result now speaks of task 54 while the file holds 55, so it says nothing about the current
  // task and a new one may be written.
  put(dir / "task_result.json", R"({"id":"54","state":"run"})");
  auto t = fake_bridge(dir, R"({"id":"%s","state":"done","ok":true,"data":2})");
  EXPECT_EQ(run("ping"), "ok:2");
  t.join();
}

TEST_F(DriverTest, TakenThenSilentTimesOut) {
  // How long a taken task may stay silent, cut to one second here. `SetUp` does not restore it,
  // hence the last line of the test.
  bridge::task_timings().run_stale_secs = 1;
  std::string before = task_id(dir);
  // Reports "run" once and then falls silent, which `fake_bridge` cannot do, as it ends every task
  // it takes. Capturing by reference is fine because the thread is joined before the locals go.
  std::thread t([&] {
    for (int i = 0; i < 200; ++i) {
      std::string id = task_id(dir);
      if (!id.empty() && id != before) {
        put(dir / "task_result.json", R"({"id":")" + id + R"(","state":"run"})");
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  // Not no_answer: that code is for a task nobody took.
  EXPECT_EQ(run("ping"), "err:timeout");
  t.join();
  bridge::task_timings().run_stale_secs = 30;
}

TEST_F(DriverTest, TaskIdsNeverRepeat) {
  std::string last;
  for (int i = 0; i < 3; ++i) {
    auto t = fake_bridge(dir, R"({"id":"%s","state":"done","ok":true})");
    EXPECT_EQ(run("ping"), "ok:null");
    t.join();
    // Several runs can fall within one second, so an id made of whole seconds alone would repeat
    // here.
    EXPECT_NE(task_id(dir), last);
    last = task_id(dir);
  }
}

TEST_F(DriverTest, KickOncePerHalfMinute) {
  // A stale heartbeat beside a running editor is what makes the driver try a kick.
  beat(20);
  auto data = *bridge::editor_data_dir();
  // Without this script no kick is attempted, which `NoAnswer` relies on.
  put(data / "autostart.lua", "-- hook");
  // A script runner that says it could not reach the editor.
  auto install = g_home / "opt-resolve";
  put(install / "libs/Fusion/fuscript", "#!/bin/sh\necho no\n");
  fs::permissions(install / "libs/Fusion/fuscript", fs::perms::owner_all);
  setenv("TW_RESOLVE_DIR", install.c_str(), 1);
  EXPECT_EQ(run("ping"), "err:offline");
  EXPECT_TRUE(fs::exists(data / "kick.lua"));
  // kick.lua is the trace a kick leaves. It is removed so that its absence after the second call
  // proves that no new kick was made.
  fs::remove(data / "kick.lua");
  EXPECT_EQ(run("ping"), "err:offline");
  EXPECT_FALSE(fs::exists(data / "kick.lua")) << "a second kick within 30 s";
  // The folder tests expect the default install folder.
  unsetenv("TW_RESOLVE_DIR");
}

// ---- template folders ----

TEST(Templates, Folders) {
  // The kind is matched without regard to case but must be the whole word: "title" is not "titles"
  // and, like the empty string, falls back to Effects.
  auto root = g_home / ".local/share/DaVinciResolve/Fusion/Templates/Edit";
  struct Case {
    const char* kind;
    const char* folder;
  } cases[] = {{"Titles", "Titles"}, {"titles", "Titles"}, {"TITLES", "Titles"}, {"title", "Effects"},
               {"Generators", "Generators"}, {"effects", "Effects"}, {"", "Effects"}};
  for (auto& c : cases) EXPECT_EQ(*bridge::davinci_template_dirs(c.kind), root / c.folder / "Tarnwick Corvel") << c.kind;

  // The configured path replaces everything up to and including Templates; Edit, the kind and the
  // product's folder are still added below it.
  ASSERT_TRUE(update_config_v([](Config& c) { c.resolve_templates_path = "/srv/Templates"; }));
  EXPECT_EQ(*bridge::davinci_template_dirs("generators"), fs::path("/srv/Templates/Edit/Generators/Tarnwick Corvel"));
  // Empty or relative: as if unset, never relative to the working folder.
  for (auto* bad : {"", "Templates"}) {
    ASSERT_TRUE(update_config_v([&](Config& c) { c.resolve_templates_path = bad; }));
    EXPECT_EQ(*bridge::davinci_template_dirs("titles"), root / "Titles" / "Tarnwick Corvel") << bad;
  }
  // Back to unset, so that the next test finds the folders under the temporary home again.
  ASSERT_TRUE(update_config_v([](Config& c) { c.resolve_templates_path.reset(); }));
}

TEST(Templates, RemoveTheThree) {
  auto root = g_home / ".local/share/DaVinciResolve/Fusion/Templates/Edit";
  for (auto* k : {"Effects", "Titles"}) put(root / k / "Tarnwick Corvel" / "x.setting", "x");
  // A neighbour in the same Titles folder: removal has to stop at the product's own subfolder and
  // not take the whole kind with it.
  put(root / "Titles" / "Other" / "y.setting", "y");
  bridge::remove_product_templates();
  EXPECT_FALSE(fs::exists(root / "Effects" / "Tarnwick Corvel"));
  EXPECT_FALSE(fs::exists(root / "Titles" / "Tarnwick Corvel"));
  EXPECT_TRUE(fs::exists(root / "Titles" / "Other" / "y.setting"));
}
