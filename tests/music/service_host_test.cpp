// The music service host against a service of the test's own (a small Python script that writes
// whatever the request asks for) and against the real service script with the stand-in model
// package: starting on demand, ids and replies, progress events, time-outs, stops and crashes,
// lines that are no replies, the engine's location and the files written beside it.
#include "music/service.h"

#include "core/log.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw::json::object;
using tw::json::value;
using tw::music::musicgen_request;

// Writes what the request asks: "raw" lines first (latin-1 texts, so any byte can be sent),
// then, after "sleep" seconds, the reply {"id", ...reply} (none when reply is null), or exits
// with "exit". Reports its start on standard error.
constexpr std::string_view kFakeService = R"PY(import json, os, sys, time
out = sys.stdout.buffer
def put(b):
    out.write(b + b"\n"); out.flush()
sys.stderr.write("fake service %d\n" % os.getpid()); sys.stderr.flush()
put(b'{"ev":"ready"}')
for line in sys.stdin.buffer:
    req = json.loads(line)
    for raw in req.get("raw", []):
        put(raw.encode("latin-1"))
    if req.get("sleep"):
        time.sleep(req["sleep"])
    if "exit" in req:
        os._exit(req["exit"])
    reply = req.get("reply", {"ok": True, "echo": req})
    if reply is not None:
        put(json.dumps({"id": req["id"], **reply}).encode())
)PY";

class Recorder : public tw::App {
 public:
  void emit_all(std::string_view event, const value& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), payload);
  }
  std::shared_ptr<tw::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<tw::Window>> windows() override { return {}; }
  void exit(int) override {}

  std::vector<std::pair<std::string, value>> taken() {
    std::lock_guard lock(mu);
    return events;
  }

  std::mutex mu;
  std::vector<std::pair<std::string, value>> events;
};

class ServiceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tw::test::make_temp_dir("tw-musicgen");
    tw::test::use_home(home);
    for (const char* v : {"TW_GEN_ROOT", "TW_GEN_PY", "TW_ACE_ROOT", "TW_GEN_SCRIPT", "MUSICGEN_STANDIN"})
      unsetenv(v);
    data = home / ".local/share/Tarnwick/Corvel";
    fs::create_directories(data);
    tw::log::set_path(home / "app.log");
    ace = home / "dev-ace";
    fs::create_directories(ace);
    tw::test::put(home / "fake.py", kFakeService);
  }
  void TearDown() override {
    tw::music::stop_musicgen_service();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // The developer override with the fake service.
  void use_fake() {
    setenv("TW_GEN_PY", "/usr/bin/python3", 1);
    setenv("TW_ACE_ROOT", ace.c_str(), 1);
    setenv("TW_GEN_SCRIPT", (home / "fake.py").c_str(), 1);
  }

  // The stand-in model package laid out by its installer, as the installed engine or as the
  // developer override.
  void install_standin(const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 " TW_SOURCE_DIR "/standins/musicgen/install.py";
    for (const auto& a : args) cmd += " '" + a + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::expected<object, std::string> ask(object req, std::chrono::milliseconds timeout = 10s) {
    return musicgen_request(app, std::move(req), timeout);
  }

  int log_count(std::string_view text) {
    const std::string log = tw::test::get(home / "app.log");
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  fs::path home, data, ace;
  Recorder app;
};

std::uint64_t id_of(const object& reply) { return reply.at("id").to_number<std::uint64_t>(); }

TEST_F(ServiceHost, StartsOnceAndMatchesRepliesById) {
  use_fake();
  auto first = ask({{"cmd", "probe"}, {"x", 1}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(log_count("musicgen: служба запущена"), 1);
  // The caller's keys keep their order; "id" comes last.
  const auto& echo = first->at("echo").as_object();
  std::vector<std::string> keys;
  for (const auto& kv : echo) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cmd", "x", "id"}));

  // Many callers at once; each gets its own reply.
  std::vector<std::thread> threads;
  std::vector<std::expected<object, std::string>> replies(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { replies[i] = ask({{"cmd", "n"}, {"n", i}, {"sleep", 0.01 * (i % 3)}}); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(replies[i]) << replies[i].error();
    EXPECT_EQ(replies[i]->at("echo").at("n").as_int64(), i);
    EXPECT_GT(id_of(*replies[i]), id_of(*first));
  }
  EXPECT_EQ(log_count("musicgen: служба запущена"), 1);
  // The service's diagnostic output goes to musicgen.log.
  EXPECT_NE(tw::test::get(data / "musicgen.log").find("fake service"), std::string::npos);
}

TEST_F(ServiceHost, RepliesThatAreNotSuccess) {
  use_fake();
  struct Case {
    std::string reply;
    std::string error;
  };
  for (const Case& c : {Case{R"({"ok": false, "error": "model_missing:best"})", "model_missing:best"},
                        Case{R"({"ok": 1, "error": "odd"})", "odd"},
                        Case{R"({"ok": 1})", "error"},
                        Case{R"({"ok": false, "error": 42})", "error"},
                        Case{R"({"error": "no ok"})", "no ok"}}) {
    SCOPED_TRACE(c.reply);
    auto r = ask({{"reply", boost::json::parse(c.reply)}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(ServiceHost, ProgressIsForwardedAndOtherLinesAreSkipped) {
  use_fake();
  const std::string progress = R"({"ev":"progress","id":7,"tag":"g1","pct":42,"stage":"gen","extra":[1]})";
  auto r = ask({{"raw", {"not json", "[1,2]", "\"text\"", "{\"ev\":\"ready\"}", "\u00ff\u00fe{\"id\": 1}",
                         progress, "{\"id\": -3, \"ok\": true}", "{\"id\": 99999, \"ok\": true}"}}});
  ASSERT_TRUE(r) << r.error();
  auto events = app.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "musicgen-progress");
  EXPECT_EQ(tw::json::write(events[0].second), progress);
  // A line that is not UTF-8 is dropped and noted; the reader goes on.
  EXPECT_EQ(log_count("не в UTF-8"), 1);
  EXPECT_TRUE(ask({{"cmd", "again"}}));
}

TEST_F(ServiceHost, TimeOutAndALateReply) {
  use_fake();
  auto slow = ask({{"sleep", 0.6}}, 150ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "timeout");
  // The late reply is dropped; the next request gets its own.
  auto next = ask({{"cmd", "next"}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->at("echo").at("cmd").as_string(), "next");
}

TEST_F(ServiceHost, StopFailsWaitingRequestsAndTheNextStartsAgain) {
  use_fake();
  tw::music::stop_musicgen_service();  // none runs: nothing happens
  EXPECT_EQ(log_count("musicgen: служба"), 0);
  auto first = ask({{"cmd", "a"}});
  ASSERT_TRUE(first);
  std::expected<object, std::string> waiting;
  std::thread t([&] { waiting = ask({{"sleep", 30}}, 60s); });
  std::this_thread::sleep_for(300ms);
  tw::music::stop_musicgen_service();
  t.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "exited");
  EXPECT_EQ(log_count("musicgen: служба завершилась"), 1);
  auto again = ask({{"cmd", "b"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_GT(id_of(*again), id_of(*first) + 1);  // ids go on over restarts
  EXPECT_EQ(log_count("musicgen: служба запущена"), 2);
}

TEST_F(ServiceHost, ACrashFailsOnlyTheRequestsWrittenToIt) {
  use_fake();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::expected<object, std::string> crashed, queued;
    std::thread a([&] { crashed = ask({{"sleep", 0.05}, {"exit", 3}}); });
    std::this_thread::sleep_for(10ms);
    std::thread b([&] { queued = ask({{"cmd", "behind"}}); });
    a.join();
    b.join();
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error(), "exited");
    // Written to the same process before it died, or to a new one after it.
    if (!queued) {
      EXPECT_TRUE(queued.error() == "exited" || queued.error() == "musicgen") << queued.error();
    }
    // Requests after the crash go to a new service and are answered there.
    for (int i = 0; i < 3; ++i) {
      auto r = ask({{"cmd", "after"}});
      ASSERT_TRUE(r) << r.error();
    }
  }
}

TEST_F(ServiceHost, NotInstalledAndUnstartable) {
  auto r = ask({{"cmd", "probe"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not_installed");
  // The override needs an existing interpreter and a real folder, not a link to one.
  setenv("TW_GEN_PY", (home / "nope").c_str(), 1);
  setenv("TW_ACE_ROOT", ace.c_str(), 1);
  EXPECT_FALSE(tw::music::generator_env());
  setenv("TW_GEN_PY", "/usr/bin/python3", 1);
  fs::create_directory_symlink(ace, home / "ace-link");
  setenv("TW_ACE_ROOT", (home / "ace-link").c_str(), 1);
  EXPECT_FALSE(tw::music::generator_env());
  // An interpreter that exists but cannot run: the start's system error.
  tw::test::put(home / "not-a-program", "text");
  setenv("TW_GEN_PY", (home / "not-a-program").c_str(), 1);
  setenv("TW_ACE_ROOT", ace.c_str(), 1);
  setenv("TW_GEN_SCRIPT", (home / "fake.py").c_str(), 1);
  r = ask({{"cmd", "probe"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("musicgen: ")) << r.error();
}

TEST_F(ServiceHost, WhereTheEngineIs) {
  using tw::music::generator_env;
  using tw::music::musicgen_root_dir;
  EXPECT_EQ(musicgen_root_dir(data), data / "musicgen");
  setenv("TW_GEN_PY", "/usr/bin/python3", 1);
  setenv("TW_ACE_ROOT", ace.c_str(), 1);
  ASSERT_TRUE(generator_env());
  EXPECT_EQ(generator_env()->python, "/usr/bin/python3");
  EXPECT_EQ(musicgen_root_dir(data), ace);
  // Without TW_GEN_SCRIPT the override runs the script of the source tree.
  auto located = tw::music::locate_musicgen_script();
  ASSERT_TRUE(located);
  EXPECT_EQ(located->script, fs::path(TW_SOURCE_DIR) / "src/music/service/twgen_serve.py");
  EXPECT_EQ(located->ace, ace);
  // TW_GEN_ROOT turns the override off and moves the root.
  setenv("TW_GEN_ROOT", (home / "elsewhere").c_str(), 1);
  EXPECT_FALSE(generator_env());
  EXPECT_EQ(musicgen_root_dir(data), home / "elsewhere");
  // A value that is not UTF-8 counts as unset.
  setenv("TW_GEN_ROOT", "\xff", 1);
  EXPECT_TRUE(generator_env());
  unsetenv("TW_GEN_ROOT");
  setenv("TW_GEN_SCRIPT", (home / "missing.py").c_str(), 1);
  EXPECT_FALSE(tw::music::locate_musicgen_script());
}

TEST_F(ServiceHost, TheInstalledEngineGetsTheCarriedScript) {
  const fs::path root = data / "musicgen";
  install_standin({"--root", root.string(), "--tiers", "fast"});
  ASSERT_FALSE(HasFailure());
  const fs::path script = root / "twgen_serve.py";
  auto probe = ask({{"cmd", "probe"}}, 60s);
  ASSERT_TRUE(probe) << probe.error() << "\n" << tw::test::get(data / "musicgen.log");
  EXPECT_EQ(probe->at("gpu").as_string(), "RTX 3060");
  EXPECT_EQ(tw::test::get(script), tw::music::embedded_service_script());
  EXPECT_EQ(tw::test::get(root / "py/python312._pth"), "python312.zip\n.\nLib\\site-packages\nimport site\n");

  // An unchanged script is left alone at the next start; one that differs is written again.
  tw::music::stop_musicgen_service();
  const auto before = fs::last_write_time(script);
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(ask({{"cmd", "probe"}}, 60s));
  EXPECT_EQ(fs::last_write_time(script), before);
  for (std::string changed : {std::string(tw::music::embedded_service_script()).substr(1),
                              "#" + std::string(tw::music::embedded_service_script()).substr(1)}) {
    tw::music::stop_musicgen_service();
    tw::test::put(script, changed);
    ASSERT_TRUE(ask({{"cmd", "probe"}}, 60s));
    EXPECT_EQ(tw::test::get(script), tw::music::embedded_service_script());
  }
}

TEST_F(ServiceHost, TheOverrideWritesNothingAndGeneratesWithProgress) {
  install_standin({ace.string(), "--tiers", "fast"});
  ASSERT_FALSE(HasFailure());
  setenv("TW_GEN_PY", "/usr/bin/python3", 1);
  setenv("TW_ACE_ROOT", ace.c_str(), 1);
  const fs::path out = home / "out";
  auto r = ask({{"cmd", "generate"}, {"duration", 3}, {"quality", "fast"}, {"out", out.string()},
                {"name", "Ночной город"}, {"tag", "g42"}, {"variants", 2}},
               60s);
  ASSERT_TRUE(r) << r.error() << "\n" << tw::test::get(data / "musicgen.log");
  EXPECT_EQ(r->at("paths").as_array().size(), 2u);
  EXPECT_TRUE(fs::exists(out / "Ночной город 2.flac.json"));
  EXPECT_FALSE(fs::exists(ace / "twgen_serve.py"));
  EXPECT_FALSE(fs::exists(ace / "python312._pth"));
  auto events = app.taken();
  ASSERT_FALSE(events.empty());
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "musicgen-progress");
    EXPECT_EQ(payload.at("tag").as_string(), "g42");
    EXPECT_EQ(payload.at("id").to_number<std::uint64_t>(), id_of(*r));
  }
  EXPECT_EQ(events.front().second.at("stage").as_string(), "load");
  EXPECT_EQ(events.back().second.at("pct").as_int64(), 95);
}

}  // namespace
