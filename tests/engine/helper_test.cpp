// The helper engine host against our engine (standins/cfhelper, laid out by its install.sh in a
// temporary data root) and the scenarios that make it slow, out of order, noisy or dead.
#include "core/log.h"
#include "engine/helper.h"
#include "engine/models.h"
#include "engine/stop.h"
#include "platform/process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace tw;
using tw::test::get;
using tw::test::put;
namespace fs = std::filesystem;

const fs::path kInstall = fs::path(TW_SOURCE_DIR) / "standins/cfhelper/install.sh";

void install_engine(const fs::path& root) {
  platform::Launch l;
  l.program = "/bin/bash";
  l.args = {kInstall.string(), root.string(), TW_CFHELPER};
  auto r = platform::run(std::move(l));
  ASSERT_TRUE(r && r->ok()) << "install.sh failed";
}

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Polls until `cond` holds, at most 10 s.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// A process that has ended (a zombie waiting for its new parent counts as ended).
bool gone(int pid) {
  std::string stat = get(fs::path("/proc") / std::to_string(pid) / "stat");
  if (stat.empty()) return true;
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

json::object info() { return json::object{{"cmd", "info"}}; }

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tw::test::make_temp_dir("engine-host");
    root_ = home_ / "Corvel";
    install_engine(root_);
    scenario_ = home_ / "scenario";
    put(scenario_, "");
    // Read again by the engine before every request, so a test changes it while the engine runs.
    setenv("CFHELPER_SCENARIO", scenario_.c_str(), 1);
    log::set_path(home_ / "app.log");
    helper_ = make();
  }
  void TearDown() override {
    helper_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::unique_ptr<engine::Helper> make(engine::Helper::Options o = {}) {
    if (!o.data_root) o.data_root = root_;
    o.on_progress = [this](const json::object& p) {
      std::lock_guard lk(mu_);
      progress_.push_back(p);
    };
    return std::make_unique<engine::Helper>(std::move(o));
  }

  void scene(std::string_view s) { put(scenario_, s); }
  std::string app_log() const { return get(home_ / "app.log"); }
  // The default limit only catches a hang: an engine start on a busy machine takes seconds.
  engine::Reply ask(json::object req = info(), std::chrono::milliseconds t = 120s) {
    return helper_->request(std::move(req), t);
  }

  fs::path home_, root_, scenario_;
  std::unique_ptr<engine::Helper> helper_;
  std::mutex mu_;
  std::vector<json::object> progress_;
};

constexpr std::string_view kStarted = "helper: служба помощника запущена";
constexpr std::string_view kEnded = "helper: служба помощника завершилась";

TEST_F(HelperTest, StartsOnTheFirstRequestWithItsEnvironmentAndKeepsRunning) {
  EXPECT_FALSE(helper_->engine_pid());
  EXPECT_FALSE(fs::exists(root_ / "corvel_helper.log"));

  auto first = ask();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at("id"), 1);
  EXPECT_EQ(first->at("ok"), true);
  EXPECT_EQ(first->at("engine"), "cfhelper");
  // The models folder and the thread count come from the environment the host set.
  EXPECT_EQ(first->at("models_dir"), json::value((root_ / "models").string()));
  EXPECT_EQ(first->at("models"), true);
  EXPECT_EQ(first->at("threads"), engine::helper_thread_count(std::thread::hardware_concurrency()));
  EXPECT_EQ(count(app_log(), kStarted), 1u);
  // The engine's standard error is its log; it knows it must stay off line.
  std::string elog = get(root_ / "corvel_helper.log");
  EXPECT_NE(elog.find("serving"), std::string::npos) << elog;
  EXPECT_NE(elog.find("offline 1"), std::string::npos) << elog;

  auto pid = helper_->engine_pid();
  auto second = ask();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->at("id"), 2);
  EXPECT_EQ(helper_->engine_pid(), pid);
  EXPECT_EQ(second->at("pid"), *pid);
  EXPECT_EQ(count(app_log(), kStarted), 1u);
}

TEST_F(HelperTest, ManyRequestsInFlightGetTheirOwnRepliesInAnyOrder) {
  constexpr int n = 16;
  // Texts of different words (digits only separate words for the engine's model).
  auto embed = [](int i) {
    std::string word = {char('a' + i % 26), char('k' + i / 3), char('q' + i % 7), 'z'};
    return json::object{{"cmd", "embed"}, {"text", "sound " + word}};
  };
  std::vector<json::value> expected(n);
  for (int i = 0; i < n; ++i) {
    auto r = ask(embed(i));
    ASSERT_TRUE(r) << r.error();
    expected[i] = r->at("vector");
  }
  ASSERT_NE(expected[0], expected[1]);

  // The engine now answers each four requests in reverse order, after a pause.
  scene("shuffle=4,slow=5");
  std::vector<engine::Reply> got(n);
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { got[i] = ask(embed(i)); });
  for (auto& t : ts) t.join();
  std::set<std::uint64_t> ids;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(got[i]) << got[i].error();
    EXPECT_EQ(got[i]->at("vector"), expected[i]) << "request " << i << " got another's reply";
    ids.insert(got[i]->at("id").to_number<std::uint64_t>());
  }
  EXPECT_EQ(ids.size(), std::size_t(n));
  EXPECT_EQ(helper_->waiting(), 0u);
}

TEST_F(HelperTest, ACrashFailsTheWaitingRequestsAndTheNextRequestStartsANewEngine) {
  auto first = ask();
  ASSERT_TRUE(first) << first.error();
  int pid = *helper_->engine_pid();

  // The engine answers nothing more and dies on reading the fifth request: that one and the
  // three before it are lost. One scenario for all four, as the engine may read the three
  // waiting requests after the host has sent the fourth.
  scene("hang,die_at=5");
  std::vector<engine::Reply> got(3);
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) ts.emplace_back([&, i] { got[i] = ask(info(), 60s); });
  ASSERT_TRUE(eventually([&] { return helper_->waiting() == 3; }));
  auto fourth = ask(info(), 60s);
  for (auto& t : ts) t.join();
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), "helper exited");
  for (auto& r : got) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "helper exited");
  }
  EXPECT_EQ(count(app_log(), kEnded), 1u);
  EXPECT_TRUE(eventually([&] { return gone(pid); }));

  scene("");
  auto next = ask();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->at("id"), 6);
  EXPECT_NE(next->at("pid"), pid);
  EXPECT_EQ(count(app_log(), kStarted), 2u);
}

TEST_F(HelperTest, AReplyWithoutItsLineFeedBeforeTheEngineEndsStillCounts) {
  scene("die_after=1,nolf");
  auto r = ask();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(eventually([&] { return count(app_log(), kEnded) == 1; }));
  scene("");
  auto next = ask();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(count(app_log(), kStarted), 2u);
}

TEST_F(HelperTest, RepliesAndLinesOfEveryForm) {
  struct Case {
    const char* scenario;
    const char* error;  // null: success
  };
  const Case cases[] = {
      {"garbage", nullptr}, {"crlf", nullptr},   {"pad=300000", nullptr}, {"progress", nullptr},
      {"fail", "error"},    {"fail=busy", "busy"}, {"ok=yes", "error"},
  };
  for (const Case& c : cases) {
    scene(c.scenario);
    auto r = ask();
    if (c.error) {
      ASSERT_FALSE(r) << c.scenario;
      EXPECT_EQ(r.error(), c.error) << c.scenario;
    } else {
      ASSERT_TRUE(r) << c.scenario << ": " << r.error();
      EXPECT_EQ(r->at("engine"), "cfhelper") << c.scenario;
    }
  }
  // Junk is logged and skipped, the engine's other events are not junk, and one engine served all.
  std::string log = app_log();
  EXPECT_NE(log.find("helper: строка службы помощника пропущена: garbage, not json"), std::string::npos) << log;
  EXPECT_NE(log.find("пропущена: {\"id\":1.5,\"ok\":true}"), std::string::npos);
  EXPECT_EQ(log.find("{\"ev\":\"other\"}"), std::string::npos);
  EXPECT_EQ(count(log, kStarted), 1u);
  // A progress line that carries the request's id went to the page only.
  std::lock_guard lk(mu_);
  ASSERT_EQ(progress_.size(), 1u);
  EXPECT_EQ(progress_[0].at("ev"), "progress");
  EXPECT_EQ(progress_[0].at("total"), 2);
  EXPECT_EQ(progress_[0].at("id"), 4);
}

TEST_F(HelperTest, ALineThatIsNotUtf8EndsThatEngine) {
  scene("bad_utf8");
  auto r = ask();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "helper exited");
  EXPECT_EQ(count(app_log(), kEnded), 1u);
  scene("");
  auto next = ask();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(count(app_log(), kStarted), 2u);
}

TEST_F(HelperTest, ATimedOutRequestLeavesTheEngineAndItsLateReplyIsDropped) {
  scene("slow=400");
  auto late = ask(info(), 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "timeout");
  EXPECT_EQ(helper_->waiting(), 0u);
  auto pid = helper_->engine_pid();
  scene("");
  // Written while the engine still works on the first; the first's reply comes before it.
  auto next = ask();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->at("id"), 2);
  EXPECT_EQ(helper_->engine_pid(), pid);
}

TEST_F(HelperTest, AMissingModelFileRefusesTheStartOnly) {
  fs::rename(root_ / "models/clap_labels.npz", home_ / "labels");
  auto r = ask();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "models");
  EXPECT_FALSE(helper_->engine_pid());
  EXPECT_FALSE(fs::exists(root_ / "corvel_helper.log"));
  EXPECT_EQ(count(app_log(), kStarted), 0u);

  fs::rename(home_ / "labels", root_ / "models/clap_labels.npz");
  auto ok = ask();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->at("id"), 1) << "a request refused before it went out takes no id";
  // A running engine is not checked again.
  fs::remove(root_ / "models/clap_labels.npz");
  EXPECT_TRUE(ask());
}

TEST_F(HelperTest, AnEngineThatStopsReadingIsEndedBeforeTheNextStarts) {
  // An engine that answers one request, then closes its input and lives on.
  fs::path exe = root_ / "helper/cfhelper/cfhelper";
  put(exe,
      "#!/bin/bash\n"
      "read -r line\n"
      "id=${line##*\\\"id\\\":}; id=${id%\\}}\n"
      "echo \"{\\\"id\\\":$id,\\\"ok\\\":true}\"\n"
      "exec 0<&-\n"
      "exec sleep 30\n");
  fs::permissions(exe, fs::perms::owner_all);
  auto first = ask(json::object{{"cmd", "pause"}});
  ASSERT_TRUE(first) << first.error();
  int pid = *helper_->engine_pid();
  ASSERT_TRUE(eventually([&] { return !fs::exists(fs::path("/proc") / std::to_string(pid) / "fd/0"); }));

  auto failed = ask();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "helper");
  EXPECT_TRUE(gone(pid)) << "not ended and reaped";
  EXPECT_FALSE(helper_->engine_pid());
  auto again = ask(json::object{{"cmd", "pause"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*helper_->engine_pid(), pid);
}

TEST_F(HelperTest, NoEngineOrNoDataRoot) {
  fs::remove(root_ / "helper/cfhelper/cfhelper");
  auto r = ask();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "helper");

  engine::Helper::Options o;
  o.data_root = std::nullopt;
  engine::Helper rootless(std::move(o));
  auto n = rootless.request(info(), 1s);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "no LOCALAPPDATA");
}

TEST_F(HelperTest, RequestsWaitOutAModulesChange) {
  std::atomic<bool> changing{true};
  engine::Helper::Options o;
  o.modules_changing = &changing;
  o.modules_poll = 10ms;
  o.modules_polls = 500;
  auto h = make(o);
  engine::Reply r;
  std::thread t([&] { r = h->request(info(), 120s); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(h->engine_pid()) << "started during a modules change";
  changing = false;
  t.join();
  ASSERT_TRUE(r) << r.error();

  // A change that outlasts the budget fails the request before anything is started or numbered.
  helper_->stop();
  changing = true;
  o.modules_polls = 5;
  auto h2 = make(o);
  auto refused = h2->request(info(), 120s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "modules");
  EXPECT_FALSE(h2->engine_pid());
}

TEST_F(HelperTest, StopEndsTheEngineAndAnswersItsWaitingRequests) {
  ASSERT_TRUE(ask());
  int pid = *helper_->engine_pid();
  scene("hang");
  std::vector<engine::Reply> got(2);
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) ts.emplace_back([&, i] { got[i] = ask(info(), 60s); });
  ASSERT_TRUE(eventually([&] { return helper_->waiting() == 2; }));
  helper_->stop();
  // Ended and reaped before stop() returns.
  EXPECT_TRUE(gone(pid));
  for (auto& t : ts) t.join();
  for (auto& r : got) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "helper exited");
  }
  EXPECT_FALSE(helper_->engine_pid());

  // Stopping with nothing running does nothing and logs nothing.
  std::string before = app_log();
  helper_->stop();
  EXPECT_EQ(app_log(), before);
}

TEST(EngineStop, TheHooksRunInTheirOrderAfterTheHelperEngine) {
  std::vector<int> order;
  engine::set_stop_hook(engine::StopSlot::link_mux, [&] { order.push_back(4); });
  engine::set_stop_hook(engine::StopSlot::subtitle_jobs, [&] { order.push_back(2); });
  engine::set_stop_hook(engine::StopSlot::preview_service, [&] { order.push_back(1); });
  engine::stop_engines_for_modules();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
  for (auto s : {engine::StopSlot::preview_service, engine::StopSlot::subtitle_jobs, engine::StopSlot::link_mux})
    engine::set_stop_hook(s, nullptr);
}

TEST(EngineModels, WhichFileSetsCountAsInstalled) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool present;
  };
  const std::vector<std::string> rest = {"clap.json", "clap_mel.npy", "clap_labels.npz", "clap_tok/tokenizer.json"};
  auto with = [&](std::vector<std::string> v) {
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  };
  const Case cases[] = {
      {"quantised encoders", with({"clap_audio_int8.onnx", "clap_text_int8.onnx"}), true},
      {"a full audio encoder", with({"clap_audio.onnx", "clap_text_int8.onnx"}), true},
      {"full encoders", with({"clap_audio.onnx", "clap_text.onnx"}), true},
      {"no text encoder", with({"clap_audio_int8.onnx"}), false},
      {"no labels", {"clap_audio_int8.onnx", "clap_text_int8.onnx", "clap.json", "clap_mel.npy", "clap_tok/tokenizer.json"}, false},
      {"tokenizer outside its folder", {"clap_audio_int8.onnx", "clap_text_int8.onnx", "clap.json", "clap_mel.npy", "clap_labels.npz", "tokenizer.json"}, false},
  };
  for (const Case& c : cases) {
    fs::path dir = tw::test::make_temp_dir("models");
    for (const auto& f : c.files) put(dir / f, "x");
    EXPECT_EQ(engine::model_files_present(dir), c.present) << c.what;
    fs::remove_all(dir);
  }
}

TEST(EngineModels, OurEngineIsLaidOutAtTheNamesTheCheckExpects) {
  fs::path root = tw::test::make_temp_dir("layout");
  install_engine(root);
  EXPECT_TRUE(engine::model_files_present(root / "models"));
  EXPECT_TRUE(engine::helper_exe_path(root));
  fs::remove_all(root);
}

TEST(EngineHost, ThreadCountForTheEngine) {
  const std::pair<unsigned, unsigned> cases[] = {{0, 2}, {4, 2},  {7, 2},  {8, 2},  {11, 2}, {12, 3},
                                                 {16, 4}, {20, 5}, {23, 5}, {24, 6}, {64, 6}};
  for (auto [n, want] : cases) EXPECT_EQ(engine::helper_thread_count(n), want) << n << " processors";
}

TEST(EngineHost, RequestLines) {
  EXPECT_EQ(engine::request_line(json::object{{"cmd", "pause"}}, 7), "{\"cmd\":\"pause\",\"id\":7}\n");
  EXPECT_EQ(engine::request_line(json::object{{"cmd", "search"}, {"text", "собака\n"}, {"limit", 5}, {"qx", nullptr}}, 3),
            "{\"cmd\":\"search\",\"text\":\"собака\\n\",\"limit\":5,\"qx\":null,\"id\":3}\n");
  EXPECT_EQ(engine::request_line(json::object{{"id", "x"}, {"cmd", "cancel"}}, 9), "{\"id\":9,\"cmd\":\"cancel\"}\n");
}

// ---- the program's end: no engine outlives it ----

// Run as a child of the test below: starts an engine, writes its pid, then ends this process
// the orderly way (as the tray's quit does) or abruptly.
TEST(EngineQuitChild, Run) {
  const char* mode = std::getenv("TW_ENGINE_QUIT_MODE");
  const char* root = std::getenv("TW_ENGINE_QUIT_ROOT");
  if (!mode || !root) GTEST_SKIP() << "run by EngineQuit";
  engine::Helper::Options o;
  o.data_root = fs::path(root);
  engine::Helper h(std::move(o));
  auto r = h.request(info(), 120s);
  if (!r) std::_Exit(2);
  put(fs::path(root) / "pid", std::to_string(*h.engine_pid()));
  if (std::string_view(mode) == "orderly") platform::end_all_processes();
  std::_Exit(0);
}

TEST(EngineQuit, NoEngineIsLeftBehind) {
  for (const char* mode : {"orderly", "abrupt"}) {
    fs::path root = tw::test::make_temp_dir("quit");
    install_engine(root);
    platform::Launch l;
    l.program = fs::read_symlink("/proc/self/exe");
    l.args = {"--gtest_filter=EngineQuitChild.Run"};
    // The engine ignores the polite signal and outlives the end of its input.
    l.env.set("TW_ENGINE_QUIT_MODE", mode).set("TW_ENGINE_QUIT_ROOT", root.string()).set("CFHELPER_SCENARIO", "linger");
    l.time_limit = 30s;
    auto r = platform::run(std::move(l));
    ASSERT_TRUE(r && r->ok()) << mode << ": " << (r ? r->describe() : r.error());
    int pid = std::atoi(get(root / "pid").c_str());
    ASSERT_GT(pid, 0) << mode;
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << mode << ": engine " << pid << " still runs";
    if (!gone(pid)) ::kill(pid, SIGKILL);
    fs::remove_all(root);
  }
}

}  // namespace
