// The update tests' fixtures: the vendor stand-in serving updates that make_update.py builds and
// signs with minisign at test time, a fresh temporary folder per test, and the events sent.
#pragma once

#include "core/app.h"
#include "core/json.h"
#include "platform/process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records every event.
class EventsApp : public App {
 public:
  void emit_all(std::string_view event, const json::value& payload) override {
    std::lock_guard g(mu);
    events.emplace_back(std::string(event), payload);
  }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<Window>> windows() override { return {}; }
  void exit(int) override {}

  // The payloads of "upd-progress", as {done, total} pairs.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() {
    std::lock_guard g(mu);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (auto& [e, p] : events)
      if (e == "upd-progress")
        out.emplace_back(p.at("done").to_number<std::uint64_t>(), p.at("total").to_number<std::uint64_t>());
    return out;
  }
  void clear() {
    std::lock_guard g(mu);
    events.clear();
  }

  std::mutex mu;
  std::vector<std::pair<std::string, json::value>> events;
};

inline std::string run_python(std::vector<std::string> args) {
  auto py = platform::find_program("python3");
  if (!py) throw std::runtime_error("python3 is not on PATH");
  platform::Launch l;
  l.program = *py;
  l.args = std::move(args);
  l.out = platform::Output::capture();
  l.err = platform::Output::tail(4096);
  auto r = platform::run(std::move(l));
  if (!r || !r->ok()) throw std::runtime_error("python3 failed: " + (r ? r->err : r.error()));
  return r->out;
}

inline fs::path standins() { return fs::path(TW_TEST_DIR) / "../../standins/vendor"; }

// The stand-in server, shared by the tests of one program, and the releases it serves.
class Vendor {
 public:
  static Vendor& instance() {
    static Vendor v;
    return v;
  }
  std::string base;  // http://127.0.0.1:N
  fs::path updates;  // the served folder
  fs::path scenario, log;

  // Builds and serves the update of `version`, signed with the test key (or another one); gives
  // the test key in the form of TW_UPDATE_PUBKEY.
  std::string release(const std::string& version, std::vector<std::string> more = {}, bool other_key = false) {
    std::vector<std::string> args = {(standins() / "make_update.py").string(), updates.string(), "--version",
                                     version, "--keys", (dir_.root / (other_key ? "keys2" : "keys")).string()};
    args.insert(args.end(), more.begin(), more.end());
    run_python(std::move(args));
    if (!other_key) key = get(updates / "pubkey.b64");
    return key;
  }
  std::string manifest() { return get(updates / "corvel_linux.json"); }
  fs::path installer(const std::string& version) { return updates / ("corvel-setup-" + version); }

  void set_scenario(const std::string& json) {
    put(scenario.string() + ".tmp", json);
    fs::rename(scenario.string() + ".tmp", scenario);
  }
  // The paths requested since the last call.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::string text = get(log);
    std::string_view rest = std::string_view(text).substr(std::min(seen_, text.size()));
    seen_ = text.size();
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      auto v = json::parse(rest.substr(0, nl));
      if (v && v->is_object()) out.emplace_back(v->as_object().at("path").as_string());
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return out;
  }

  std::string key;

 private:
  Vendor() : dir_("tw-update-vendor") {
    updates = dir_.root / "updates";
    fs::create_directories(updates);
    scenario = dir_.root / "scenario.json";
    log = dir_.root / "requests.log";
    put(scenario, "{}");
    auto py = platform::find_program("python3");
    if (!py) throw std::runtime_error("python3 is not on PATH");
    platform::Launch s;
    s.program = *py;
    s.args = {(standins() / "server.py").string(), "--port-file", (dir_.root / "port").string(), "--updates",
              updates.string(), "--scenario", scenario.string(), "--log", log.string()};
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

// A fresh temporary folder (so a fresh update folder), the stand-in's address and key, and the
// events of the application handle.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& v = Vendor::instance();
    use_home(home.root);
    fs::create_directories(home.root / "tmp");
    setenv("TMPDIR", (home.root / "tmp").c_str(), 1);
    fs::create_directories(home.root / "run");
    fs::permissions(home.root / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (home.root / "run").c_str(), 1);
    setenv("TW_VENDOR_URL", v.base.c_str(), 1);
    v.set_scenario("{}");
    v.requests();
    set_app(&app);
  }
  void TearDown() override {
    set_app(nullptr);
    unsetenv("TW_UPDATE_PUBKEY");
    unsetenv("XDG_RUNTIME_DIR");
    if (start_tmp) setenv("TMPDIR", start_tmp->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  void use_key(const std::string& key) { setenv("TW_UPDATE_PUBKEY", key.c_str(), 1); }
  fs::path dir() const { return home.root / "run" / "tarnwick-corvel" / "TarnwickCorvelUpdate"; }
  // Nothing but an empty update folder, if any.
  bool nothing_written() const { return !fs::exists(dir()) || fs::is_empty(dir()); }

  // The temporary folder the program started with, for the next test's own folders.
  inline static const std::optional<std::string> start_tmp = [] {
    const char* t = std::getenv("TMPDIR");
    return t ? std::optional<std::string>(t) : std::nullopt;
  }();
  TempDir home{"tw-update-home"};
  EventsApp app;
};

}  // namespace tw::test
