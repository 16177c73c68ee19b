// The headless window host: windows are state (visible, position, size, focus, zoom, always on
// top), events go to the pages opened from the loopback server, and the main thread runs a queue
// of tasks. Used with the stdio transport, in tests, and wherever no display is present.
#pragma once

#include "shell/events.h"
#include "shell/host.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::shell {

// The screen a headless window lives on: one work area, one scale.
struct HeadlessScreen {
  double x = 0, y = 0, w = 1920, h = 1080;
  double scale = 1.0;
};

// Which window of the host has the focus: one at a time.
struct FocusOwner {
  void take(const std::string& label);
  void drop(const std::string& label);
  bool has(const std::string& label) const;

 private:
  mutable std::mutex mu;
  std::string owner;
};

class HeadlessWindow : public HostWindow {
 public:
  HeadlessWindow(const WindowDesc& desc, EventHub& hub, const HeadlessScreen& desk,
                 std::shared_ptr<FocusOwner> focus);

  std::string label() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  void show() override;
  void hide() override;
  void set_focus() override;
  Point position() const override;
  Size size() const override;
  void set_position(Point p) override;
  void set_size(Size s) override;
  void set_always_on_top(bool on) override;
  double scale_factor() const override;
  void set_zoom(double zoom) override;
  double zoom() const override;
  void emit(std::string_view event, const json::value& payload) override;

  void center() override;
  void minimize() override;
  bool is_minimized() const override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  void set_min_size(std::optional<Size> s) override;
  bool always_on_top() const override;

  // A window event from outside (the stdio scenario): focus, blur, moved, resized.
  void apply(const WindowEvent& e);
  const WindowDesc& desc() const { return desc_; }

 private:
  Size clamp(Size s) const;
  WindowDesc desc_;
  EventHub& hub_;
  HeadlessScreen desk_;
  std::shared_ptr<FocusOwner> focus_;
  mutable std::mutex mu_;
  bool visible_ = false, focused_ = false, minimized_ = false, maximized_ = false, on_top_ = false;
  Point pos_;
  Size size_;
  Point restore_pos_;
  Size restore_size_;
  std::optional<Size> min_;  // logical
  double zoom_ = 1.0;
};

class HeadlessApp : public HostApp {
 public:
  explicit HeadlessApp(EventHub& hub, HeadlessScreen desk = {});

  void emit_all(std::string_view event, const json::value& payload) override;
  void emit_all_text(std::string_view event, std::shared_ptr<const std::string> payload) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  void exit(int code) override;

  std::shared_ptr<HostWindow> host_window(std::string_view label) override;
  std::shared_ptr<HeadlessWindow> headless_window(std::string_view label);
  EventHub& hub() { return hub_; }

  void install_tray(TrayDesc t);
  void remove_tray() override;
  std::optional<TrayDesc> tray() const override;
  void set_tray_titles(const std::vector<std::pair<std::string, std::string>>& menu) override;

  // The main thread's queue: `post` from any thread; `run` executes tasks in order until
  // `quit_loop` and returns its code.
  void post(std::function<void()> task) override;
  int run();
  void quit_loop(int code);

 private:
  EventHub& hub_;
  HeadlessScreen desk_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  mutable std::mutex mu_;
  std::optional<TrayDesc> tray_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> quit_code_;
};

struct RunOptions {
  std::vector<std::string> argv;
  bool stdio = false;
};

// The whole life of the headless host: the single-instance check (a second start hands over its
// arguments and returns 0), the windows, the loopback server and its address on standard
// output, set-up, the tray, the stdio transport when asked for, then the main loop.
int run_headless(Handlers h, const RunOptions& opts);

// A shell event of the stdio transport: {"shell":"tray","item":"quit"}, {"shell":"tray",
// "click":"left"}, {"shell":"window","window":"main","event":"moved","x":…,"y":…} and the
// scenario's {"shell":"emit","event":…,"payload":…,"window":…}. Runs on the main thread.
void handle_shell_event(HeadlessApp& app, const Handlers& h, const json::object& ev);

}  // namespace tw::shell
