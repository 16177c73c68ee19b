// The modules tests' fixtures: a fresh data root per test, the events the manager emits, and the
// vendor stand-in serving module files built at test time.
#pragma once

#include "core/app.h"
#include "core/json.h"
#include "engine/modules.h"
#include "engine/modules_state.h"
#include "platform/disks.h"
#include "platform/process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The error word of an outcome, "ok" for a success.
template <class E>
std::string word_of(const E& r) {
  if (r) return "ok";
  return r.error();
}

// Records every event; windows are not needed by the modules manager.
class EventsApp : public App {
 public:
  void emit_all(std::string_view event, const json::value& payload) override {
    std::lock_guard g(mu);
    events.emplace_back(std::string(event), payload);
  }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<Window>> windows() override { return {}; }
  void exit(int) override {}

  std::size_t count() {
    std::lock_guard g(mu);
    return events.size();
  }
  std::vector<json::value> progress() {
    std::lock_guard g(mu);
    std::vector<json::value> out;
    for (auto& [e, p] : events)
      if (e == "modules-progress") out.push_back(p);
    return out;
  }

  std::mutex mu;
  std::vector<std::pair<std::string, json::value>> events;
};

// The server's module files and its scenario, shared by a test program: built once.
class Vendor {
 public:
  static Vendor& instance() {
    static Vendor v;
    return v;
  }
  std::string base;      // http://127.0.0.1:N
  fs::path out;          // make_modules.py's output
  fs::path scenario;
  fs::path log;

  void set_scenario(const std::string& json) {
    put(scenario.string() + ".tmp", json);
    fs::rename(scenario.string() + ".tmp", scenario);
  }
  // The request lines logged since the last call.
  std::vector<json::object> requests() {
    std::vector<json::object> out_lines;
    std::string text = get(log);
    std::size_t start = seen_;
    seen_ = text.size();
    std::string_view rest = std::string_view(text).substr(start);
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      auto v = json::parse(rest.substr(0, nl));
      if (v && v->is_object()) out_lines.push_back(v->as_object());
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return out_lines;
  }

 private:
  Vendor() : dir_("tw-modules-vendor") {
    out = dir_.root / "out";
    scenario = dir_.root / "scenario.json";
    log = dir_.root / "requests.log";
    put(scenario, "{}");
    const fs::path vendor = fs::path(TW_TEST_DIR) / "../../standins/vendor";
    auto py = platform::find_program("python3");
    if (!py) throw std::runtime_error("python3 is not on PATH");
    platform::Launch make;
    make.program = *py;
    make.args = {(vendor / "make_modules.py").string(), out.string(), "--cfhelper", TW_CFHELPER, "--model-kb", "256"};
    make.err = platform::Output::tail(4096);
    auto made = platform::run(std::move(make));
    if (!made || !made->ok()) throw std::runtime_error("make_modules.py failed: " + (made ? made->err : made.error()));

    platform::Launch s;
    s.program = *py;
    s.args = {(vendor / "server.py").string(), "--port-file", (dir_.root / "port").string(), "--modules",
              (out / "modules").string(), "--scenario", scenario.string(), "--log", log.string()};
    auto p = platform::Process::start(std::move(s));
    if (!p) throw std::runtime_error(p.error());
    server_.emplace(std::move(*p));
    for (int i = 0; i < 2400 && get(dir_.root / "port").empty(); ++i) std::this_thread::sleep_for(25ms);
    base = "http://127.0.0.1:" + get(dir_.root / "port");
  }

  TempDir dir_;
  std::optional<platform::Process> server_;
  std::size_t seen_ = 0;
};

// A fresh home (so a fresh data root), the vendor's address, short retry waits, the stand-in's
// generation manifest, and the events of the manager.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& v = Vendor::instance();
    use_home(home.root);
    setenv("XDG_CACHE_HOME", (home.root / ".cache").c_str(), 1);
    setenv("TW_VENDOR_URL", v.base.c_str(), 1);
    setenv("TW_MODULES_RETRY_WAIT_MS", "20", 1);
    setenv("TW_MODULES_GEN_MANIFEST", (v.out / "gen.txt").c_str(), 1);
    unsetenv("TW_GEN_ROOT");
    unsetenv("TW_GEN_PY");
    unsetenv("TW_ACE_ROOT");
    v.set_scenario("{}");
    v.requests();
    engine::reset_modules_state();
    set_app(&app);
    root = home.root / ".local/share/Tarnwick/Corvel";
    fs::create_directories(root);
  }
  void TearDown() override {
    set_app(nullptr);
    platform::set_disks_seam({});
    engine::reset_modules_state();
  }

  // The rows of the stand-in's feed and generation manifest.
  std::vector<engine::ModuleFile> feed_rows() {
    auto l = engine::parse_modules_manifest(get(Vendor::instance().out / "modules/linux-x64.txt"), engine::modules_base_url());
    auto rows = engine::merge_gen_manifest(l ? l->files : std::vector<engine::ModuleFile>{}, engine::modules_base_url());
    return rows;
  }
  std::vector<engine::ModuleFile> rows_of(std::string_view id) {
    std::vector<engine::ModuleFile> out;
    for (auto& r : feed_rows())
      if (r.id == id) out.push_back(r);
    return out;
  }
  // Puts the stand-in's feed in place as the saved server manifest.
  void save_feed() { put(root / "modules_list.txt", get(Vendor::instance().out / "modules/linux-x64.txt")); }
  // Adds a mod entry as a pass would (the worker only updates entries that exist).
  void add_entry(std::string_view id, std::string status) {
    engine::with_state([&](engine::ModulesState& s) {
      engine::ModStatus m;
      m.id = std::string(id);
      m.status = std::move(status);
      s.mods.push_back(m);
    });
  }
  engine::ModStatus entry(std::string_view id) {
    for (auto& m : engine::state_snapshot().mods)
      if (m.id == id) return m;
    return {};
  }
  // Waits until the modules thread has ended.
  void wait_idle(std::chrono::seconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (engine::state_snapshot().running) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the modules thread did not end";
      std::this_thread::sleep_for(10ms);
    }
  }

  TempDir home{"tw-modules-home"};
  EventsApp app;
  fs::path root;
};

}  // namespace tw::test
