// A small window model for the tests: windows are state, events are recorded.
#pragma once

#include "core/app.h"
#include "core/desktop.h"
#include "shell/headless/desktop.h"
#include "windows/hooks.h"
#include "windows/shortcuts.h"
#include "windows/show.h"
#include "windows/tray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace twt {

// One recorded event, kept in FakeApp::events in the order the calls came, so a test can check the
// sender as well as the content.
struct Emitted {
  std::string window;  // "*" for every window
  std::string event;
  tw::json::value payload;
};

// Declared ahead because the two classes refer to each other: a window reports its events to the
// app, and the app owns the windows.
class FakeApp;

// A window made only of remembered values. Code under test may call it from the shortcut listener
// thread while the test thread reads it, so the state sits behind mu_. label_ needs no lock
// because it never changes after construction.
class FakeWindow : public tw::Window {
 public:
  FakeWindow(FakeApp* app, std::string label, tw::Size size) : app_(app), label_(std::move(label)), size_(size) {}
  std::string label() const override { return label_; }
  bool is_visible() const override { std::lock_guard g(mu_); return visible_; }
  bool is_focused() const override { std::lock_guard g(mu_); return focused_; }
  void show() override { std::lock_guard g(mu_); visible_ = true; }
  // Hiding also drops the focus, while show() does not give it: a window has focus only after
  // set_focus().
  void hide() override { std::lock_guard g(mu_); visible_ = false; focused_ = false; }
  void set_focus() override { std::lock_guard g(mu_); focused_ = true; }
  tw::Point position() const override { std::lock_guard g(mu_); return pos_; }
  tw::Size size() const override { std::lock_guard g(mu_); return size_; }
  void set_position(tw::Point p) override { std::lock_guard g(mu_); pos_ = p; ++position_sets; }
  void set_size(tw::Size s) override { std::lock_guard g(mu_); size_ = s; ++size_sets; }
  void set_always_on_top(bool) override {}
  double scale_factor() const override { std::lock_guard g(mu_); return scale_; }
  void set_zoom(double z) override { std::lock_guard g(mu_); zoom_ = z; }
  double zoom() const override { std::lock_guard g(mu_); return zoom_; }
  void emit(std::string_view event, const tw::json::value& payload) override;

  void set_scale(double s) { std::lock_guard g(mu_); scale_ = s; }
  // Count calls, not changes: setting the same size again still adds one, so a test can tell "not
  // touched" from "set to the same value".
  int position_sets = 0, size_sets = 0;

 private:
  // Not owned. The app holds its windows by shared_ptr, so a window pointer kept by a test must
  // not emit once the app is gone.
  FakeApp* app_;
  std::string label_;
  mutable std::mutex mu_;
  bool visible_ = false, focused_ = false;
  tw::Point pos_{0, 0};
  tw::Size size_;
  double scale_ = 1.0, zoom_ = 1.0;
};

class FakeApp : public tw::App {
 public:
  FakeApp() {
    // These sizes are relied on by the tests: main starts at the smallest size at zoom 1, and the
    // quick window's 300 is compared after it is shown.
    add("main", {1336, 829});
    add("quick", {300, 400});
  }
  // A label that is already there is replaced in the map; pointers handed out earlier then refer
  // to a window the app no longer knows.
  std::shared_ptr<FakeWindow> add(const std::string& label, tw::Size s) {
    auto w = std::make_shared<FakeWindow>(this, label, s);
    wins_[label] = w;
    return w;
  }
  // Throws std::out_of_range for an unknown label, where window() returns null. Gives the concrete
  // type, with the counters and set_scale().
  std::shared_ptr<FakeWindow> fake(const std::string& label) { return wins_.at(label); }
  void emit_all(std::string_view event, const tw::json::value& payload) override { record("*", event, payload); }
  std::shared_ptr<tw::Window> window(std::string_view label) override {
    auto it = wins_.find(std::string(label));
    return it == wins_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<tw::Window>> windows() override {
    std::vector<std::shared_ptr<tw::Window>> v;
    // The map is sorted, so windows come in the order of their labels: "main" before "quick".
    for (auto& [k, w] : wins_) v.push_back(w);
    return v;
  }
  // Only notes the code and returns; the test process goes on. exit_code stays empty as long as
  // nobody asked to exit.
  void exit(int code) override { std::lock_guard g(mu_); exit_code = code; }

  // The one way into events, for emit_all() and for FakeWindow::emit() alike.
  void record(std::string window, std::string_view event, const tw::json::value& payload) {
    std::lock_guard g(mu_);
    events.push_back({std::move(window), std::string(event), payload});
  }
  // Returns a copy made under the lock, so the caller can walk through it while another thread
  // goes on recording.
  std::vector<Emitted> named(std::string_view event) {
    std::lock_guard g(mu_);
    std::vector<Emitted> out;
    for (auto& e : events)
      if (e.event == event) out.push_back(e);
    return out;
  }

  // Public because WinTest guards its usage list with this same mutex.
  std::mutex mu_;
  std::vector<Emitted> events;
  std::optional<int> exit_code;

 private:
  // Read without mu_, so windows have to be added before another thread starts to look them up.
  std::map<std::string, std::shared_ptr<FakeWindow>> wins_;
};

// Defined down here because it needs the complete FakeApp.
inline void FakeWindow::emit(std::string_view event, const tw::json::value& payload) {
  app_->record(label_, event, payload);
}

// Every test gets its own HOME and XDG folders, a fresh window model and a fresh scenario
// desktop; the process-wide flags start as at a new start.
class WinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the test name separates
    // the tests within one. A folder left by an earlier run under the same name is removed first.
    root = std::filesystem::temp_directory_path() /
           ("tw-win-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    desk = std::make_unique<tw::shell::HeadlessDesktop>();
    // Both setters get plain pointers to members of this fixture, which is why TearDown has to
    // take them back before the fixture is destroyed.
    tw::set_desktop(desk.get());
    tw::set_app(&app);
    tw::windows::reset_show_flags_for_tests();
    tw::windows::reset_tray_flag_for_tests();
    // The sink can run on the listener thread, hence the lock. It captures this, so it must not
    // outlive the test.
    tw::windows::set_usage_sink([this](const std::string& e, const std::string& v) {
      std::lock_guard g(app.mu_);
      usage.push_back(e + ":" + v);
    });
  }
  void TearDown() override {
    // Has to come first: a press still being handled uses the app, the desktop and the sink, which
    // the next lines take away.
    tw::windows::stop_shortcut_listener();
    tw::windows::set_usage_sink(nullptr);
    tw::set_app(nullptr);
    tw::set_desktop(nullptr);
    std::filesystem::remove_all(root);
  }
  // Applies a JSON object of desktop facts such as "cursor", "taken" or "monitors". A failed
  // ASSERT leaves only this helper; the test that called it carries on with the failure noted.
  void scenario(std::string_view text) {
    auto v = tw::json::parse(text);
    ASSERT_TRUE(v && v->is_object()) << text;
    auto r = desk->apply(v->as_object());
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<std::string> usage_events() {
    std::lock_guard g(app.mu_);
    return usage;
  }

  std::filesystem::path root;
  FakeApp app;
  std::unique_ptr<tw::shell::HeadlessDesktop> desk;
  // Entries read "event:value", for example "window_open:hotkey". Guarded by app.mu_;
  // usage_events() gives a copy.
  std::vector<std::string> usage;
};

}  // namespace twt
