/*
 * Runs the app's start and quit steps against a temporary home, with fakes in place of the window,
 * the app and the outside services. A test first lays down config.json, app.log or app.log.old in
 * the data folder, then calls run(), which hands setup_app the fake app and services that write
 * into rec. Afterwards it reads back the files, the stored config and what was recorded. app and
 * rec live as long as the test, so results of repeated runs add up unless the test clears them.
 */
#include "app/startup.h"
#include "core/config.h"
#include "core/folders.h"
#include "support/temp_home.h"
#include "shell/process.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cmath>
#include <fstream>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Zoom is the one thing it remembers; the other members answer with constants or do nothing.
class FakeWindow : public Window {
 public:
  std::string label() const override { return "main"; }
  bool is_visible() const override { return false; }
  bool is_focused() const override { return false; }
  void show() override {}
  void hide() override {}
  void set_focus() override {}
  Point position() const override { return {}; }
  Size size() const override { return {}; }
  void set_position(Point) override {}
  void set_size(Size) override {}
  void set_always_on_top(bool) override {}
  double scale_factor() const override { return 1; }
  // Appended rather than overwritten, so a test sees how often the zoom was set as well as the
  // value.
  void set_zoom(double z) override { zooms.push_back(z); }
  double zoom() const override { return zooms.empty() ? 1.0 : zooms.back(); }
  void emit(std::string_view, const json::value&) override {}
  std::vector<double> zooms;
};

class FakeApp : public App {
 public:
  void emit_all(std::string_view, const json::value&) override {}
  std::shared_ptr<Window> window(std::string_view l) override { return l == "main" ? main : nullptr; }
  std::vector<std::shared_ptr<Window>> windows() override { return {main}; }
  // Keeps the code instead of ending the process, so a test can go on after a quit. An empty
  // exit_code means exit was not called, which differs from a code of 0.
  void exit(int code) override { exit_code = code; }
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
  std::optional<int> exit_code;
};

// reports and tails are filled by the same call, so equal indexes belong to the same report.
struct Recorded {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> reports;  // error texts
  std::vector<std::string> tails;
  int threads = 0;
};

// The lambdas hold a reference to r, which therefore has to outlive the services made here and any
// copy of them.
startup::Services fake_services(Recorded& r) {
  startup::Services s;
  s.enqueue_usage_event = [&r](std::string e, std::string p) { r.events.emplace_back(e, p); };
  s.spawn_error_report = [&r](std::string, std::string version, std::string error, std::string tail) {
    EXPECT_EQ(version, "1.0.27");
    r.reports.push_back(error);
    r.tails.push_back(tail);
  };
  s.spawn = [&r](std::function<void()>) { ++r.threads; };  // not run: the timer never ends
  return s;
}

class Startup : public TempHome {
 protected:
  fs::path dir() { return *app_data_dir(); }
  // Replaces the file's former text. Binary mode keeps \r\n as written, and the temporary stream
  // closes at the end of the statement, so the text is on disk before startup reads it.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A failed ASSERT leaves just this helper; the calling test is marked failed but goes on.
  void config(const std::function<void(Config&)>& change) { ASSERT_TRUE(update_config_v(change)); }
  void run() { startup::setup_app(app, fake_services(rec), dir()); }
  FakeApp app;
  Recorded rec;
};

// A missing file reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(Startup, RotatesOnlyALogLargerThanTheLimit) {
  // The limit itself still fits: 1000000 bytes stay in app.log, one byte more moves the log to
  // app.log.old and replaces the one there.
  struct Case {
    std::size_t size;
    bool rotated;
  } cases[] = {{1000000, false}, {1000001, true}};
  for (const auto& c : cases) {
    write(dir() / "app.log", std::string(c.size, 'x'));
    write(dir() / "app.log.old", "older");
    run();
    EXPECT_EQ(fs::file_size(dir() / "app.log.old") == c.size, c.rotated) << c.size;
    // Compared by its beginning, because the run adds its own lines after the kept text.
    EXPECT_EQ(read(dir() / "app.log").starts_with(std::string(c.size, 'x')), !c.rotated) << c.size;
    fs::remove(dir() / "app.log");
  }
}

TEST_F(Startup, WritesBannerMarkerAndVersion) {
  run();
  EXPECT_THAT(read(dir() / "app.log"), ::testing::HasSubstr("=== Tarnwick Corvel v1.0.27 запущен ==="));
  EXPECT_EQ(read(dir() / ".running"), std::to_string(shell::process_id()));
  EXPECT_EQ(load_config().last_run_version, "1.0.27");
  EXPECT_EQ(rec.threads, 1);  // the timer; the other threads' parts are not given
}

TEST_F(Startup, StartEventsFollowTheStoredVersion) {
  using Events = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    bool config_file;
    // Without a config file the opening counts as first; a file with usage_seen false does not, so
    // it is the file that decides. A version change is reported when an older version is stored,
    // and a missing one gives no app_updated.
    bool usage_seen;
    std::optional<std::string> last;  // none: no such key
    Events events;
  } cases[] = {
      {"first start", false, false, std::nullopt, {{"app_open", "first"}}},
      {"update", true, true, "1.0.26", {{"app_open", ""}, {"app_updated", "1.0.26>1.0.27"}}},
      {"same version", true, true, "1.0.27", {{"app_open", ""}}},
      {"file without usage_seen", true, false, "1.0.27", {{"app_open", ""}}},
      {"file without version", true, false, std::nullopt, {{"app_open", ""}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    // Assigned in place, since fake_services binds to this same object on the next run.
    rec = {};
    if (c.config_file) {
      // Doubled braces are fmt's escape for single ones: the update case becomes
      // {"usage_seen":true,"last_run_version":"1.0.26"}.
      std::string text = c.last ? fmt::format(R"({{"usage_seen":{},"last_run_version":"{}"}})", c.usage_seen, *c.last)
                                : fmt::format(R"({{"usage_seen":{}}})", c.usage_seen);
      write(dir() / "config.json", text);
    }
    auto before = fs::exists(dir() / "config.json") ? fs::last_write_time(dir() / "config.json")
                                                     : fs::file_time_type{};
    run();
    EXPECT_EQ(rec.events, c.events) << c.name;
    Config cfg = load_config();
    EXPECT_TRUE(cfg.usage_seen) << c.name;
    EXPECT_EQ(cfg.last_run_version, "1.0.27") << c.name;
    // True for the "same version" case alone. Nothing in the config changes there, so the file
    // must keep its time; the other cases have a value to store and are saved.
    if (c.config_file && c.usage_seen && c.last == "1.0.27") {
      EXPECT_EQ(fs::last_write_time(dir() / "config.json"), before) << c.name << ": saved anyway";
    }
  }
}

TEST_F(Startup, TelemetryOffReportsNothingButKeepsTheVersion) {
  config([](Config& c) {
    c.telemetry_enabled = false;
    c.last_run_version = "1.0.20";
  });
  // A panic that would be reported with telemetry on. It must not be stored as reported either,
  // since nothing was sent.
  write(dir() / "app.log", "[x] !!! PANIC: panicked at a.cpp:1:1:\n");
  run();
  EXPECT_TRUE(rec.reports.empty());
  Config c = load_config();
  EXPECT_EQ(c.last_panic_reported, "");
  EXPECT_EQ(c.last_run_version, "1.0.27");
}

TEST_F(Startup, APanicIsReportedOnceAndNotTwice) {
  // The whole line with its time is what identifies a panic. It is stored in last_panic_reported,
  // and that memory in the config is what stops a second report on the next start.
  const std::string line1 = "[2026-01-01 10:00:00 UTC] !!! PANIC: panicked at a.cpp:1:1:";
  // The line before ends in \r\n and the panic in \n, so both endings have to split lines; "boom"
  // after it is not part of the error text.
  write(dir() / "app.log", "one\r\n" + line1 + "\nboom\n");
  run();
  ASSERT_EQ(rec.reports, std::vector<std::string>{line1});
  EXPECT_EQ(load_config().last_panic_reported, line1);
  run();  // the same line again: nothing is sent
  EXPECT_EQ(rec.reports.size(), 1u);
  // The same panic at another time is another line: sent once.
  const std::string line2 = "[2026-01-01 10:00:01 UTC] !!! PANIC: panicked at a.cpp:1:1:";
  write(dir() / "app.log", line2 + "\n");
  run();
  run();
  EXPECT_EQ(rec.reports, (std::vector<std::string>{line1, line2}));
}

TEST_F(Startup, APanicOnlyInTheOldLogIsReportedWithItsTail) {
  std::string old;
  for (int i = 0; i < 80; ++i) old += fmt::format("line {}\n", i);
  old += "[t] !!! PANIC: panicked at b.cpp:2:3:\n";
  write(dir() / "app.log.old", old);
  write(dir() / "app.log", "quiet\n");
  run();
  ASSERT_EQ(rec.reports.size(), 1u);
  EXPECT_EQ(rec.tails[0], startup::log_tail(old));
  EXPECT_THAT(rec.tails[0], ::testing::StartsWith("line 31\n"));
}

TEST_F(Startup, WithoutTheTelemetryPartAPanicStaysUnreported) {
  write(dir() / "app.log", "[t] !!! PANIC: panicked at c.cpp:1:1:\n");
  // The reporting member stays unset, and setup_app has to cope with that. The panic is not marked
  // as reported, so it is not lost for a later start that can send it.
  startup::Services s;
  s.spawn = [](std::function<void()>) {};
  startup::setup_app(app, s, dir());
  EXPECT_EQ(load_config().last_panic_reported, "");
}

TEST(LogTail, KeepsTheLastFiftyLines) {
  auto lines = [](int n, const char* end) {
    std::string s;
    for (int i = 0; i < n; ++i) s += fmt::format("l{}{}", i, end);
    return s;
  };
  struct Case {
    std::string text;
    std::size_t count;
    std::string first;
  } cases[] = {
      {lines(10, "\n"), 10, "l0"},
      {lines(80, "\n"), 50, "l30"},
      {lines(80, "\r\n"), 50, "l30"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    std::string t = startup::log_tail(c.text);
    // The tail has no newline at its end, so its lines are the newlines plus one, except that an
    // empty tail has none. For 80 lines the first 30 go and "l30" comes first.
    std::size_t n = t.empty() ? 0 : std::count(t.begin(), t.end(), '\n') + 1;
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(t.substr(0, t.find('\n')), c.first);
    EXPECT_EQ(t.find('\r'), std::string::npos);
  }
  EXPECT_EQ(startup::log_tail("a\nb"), "a\nb");
  // A blank line inside the text is kept; the final newline alone is dropped.
  EXPECT_EQ(startup::log_tail("a\n\nb\n"), "a\n\nb");
}

TEST_F(Startup, StoredZoomIsClampedAndAppliedToMain) {
  struct Case {
    double stored;
    // What set_zoom must receive. The stored value is held between 0.7 and 1.5, and one so near 1
    // as 1.0005 is not applied at all, hence the empty lists.
    std::vector<double> applied;
  } cases[] = {{1.0005, {}}, {0.5, {0.7}}, {2.0, {1.5}}, {1.2, {1.2}}, {1.0, {}}};
  for (const auto& c : cases) {
    config([&](Config& cfg) { cfg.ui_zoom = c.stored; });
    // The fake window keeps its zooms across runs, so those of the case before must go.
    app.main->zooms.clear();
    run();
    EXPECT_EQ(app.main->zooms, c.applied) << c.stored;
  }
  EXPECT_EQ(startup::clamp_zoom(std::nan("")), 1.0);
  // Infinity falls back to 1.0 like a value that is not a number, not to the upper end 1.5.
  EXPECT_EQ(startup::clamp_zoom(INFINITY), 1.0);
}

TEST_F(Startup, QuitRemovesTheMarkerAndEndsWithZero) {
  run();
  // Without this the later check on the marker would pass even if it had never been written.
  ASSERT_TRUE(fs::exists(dir() / ".running"));
  std::vector<std::string> order;
  startup::Services s;
  s.track_app_quit = [&](App&) { order.push_back("track"); };
  s.remove_template_folders = [&](App&) {
    // Looks at the marker from inside the call: the expected plain "templates" proves that
    // .running is already gone when the template folders are removed.
    order.push_back(fs::exists(dir() / ".running") ? "templates, marker still there" : "templates");
  };
  startup::quit_app_thread(app, s, dir());
  EXPECT_EQ(order, (std::vector<std::string>{"track", "templates"}));
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(Startup, QuitEndsTheDownloadersChildOnce) {
  run();
  std::vector<std::string> order;
  startup::Services s;
  s.stop_link_download = [&] { order.push_back("child"); };
  // The quit's tracking ends the child itself; the quit does not end it again.
  s.track_app_quit = [&](App&) { order.push_back("track"); };
  startup::quit_app_thread(app, s, dir());
  EXPECT_EQ(order, (std::vector<std::string>{"track"}));
  // With no tracking left to end the child, the quit has to call stop_link_download itself.
  s.track_app_quit.reset();
  order.clear();
  startup::quit_app_thread(app, s, dir());
  EXPECT_EQ(order, (std::vector<std::string>{"child"}));
}

// The argument may stand anywhere, even first, but must match in case and length: "--autostart=1"
// and a trailing space do not count.
TEST(Autostart, OnlyTheExactWholeArgument) {
  struct Case {
    std::vector<std::string> argv;
    bool on;
  } cases[] = {
      {{"prog", "--autostart"}, true},
      {{"prog", "--x", "y", "--autostart"}, true},
      {{"--autostart"}, true},
      {{"prog", "--Autostart"}, false},
      {{"prog", "autostart"}, false},
      {{"prog", "--autostart=1"}, false},
      {{"prog", "--autostart "}, false},
      {{"prog"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(startup::has_autostart(c.argv), c.on) << c.argv.back();
}

TEST(WebRuntimeEnv, SetsTheBackgroundAndRemovesTheOverrides) {
  ::setenv("WEBVIEW2_USER_DATA_FOLDER", "/elsewhere", 1);
  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--x", 1);
  ::setenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "/opt/x", 1);
  // The three overrides were given values above, so finding them null afterwards shows that this
  // call removed them.
  shell::prepare_web_runtime_env();
  EXPECT_STREQ(std::getenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR"), "00000000");
  EXPECT_EQ(std::getenv("WEBVIEW2_USER_DATA_FOLDER"), nullptr);
  EXPECT_EQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), nullptr);
  EXPECT_EQ(std::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
}
