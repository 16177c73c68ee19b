// What the entry registers with a window host, and what every host gives beyond the core
// Window interface: the shell's own window operations that the page calls directly.
#pragma once

#include "commands/dispatch.h"
#include "core/app.h"
#include "core/json.h"
#include "shell/shell_config.h"
#include "shell/single_instance.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::shell {

class HostWindow : public Window {
 public:
  virtual void center() = 0;
  virtual void minimize() = 0;
  virtual bool is_minimized() const = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  // Logical pixels; none removes the limit.
  virtual void set_min_size(std::optional<Size> s) = 0;
  virtual bool always_on_top() const = 0;
};

// The application handle as the shell's own handlers see it: the core interface plus the main
// thread's queue, the tray and the host's windows.
class HostApp : public App {
 public:
  // Runs a task on the main thread, after what is queued there already.
  virtual void post(std::function<void()> task) = 0;
  virtual std::shared_ptr<HostWindow> host_window(std::string_view label) = 0;
  // The tray: present from installation until taken down.
  virtual std::optional<TrayDesc> tray() const = 0;
  virtual void remove_tray() = 0;
  virtual void set_tray_titles(const std::vector<std::pair<std::string, std::string>>& menu) = 0;
};

// A click on the tray icon ("click": "left", "right", "double") or a menu item ("menu": its id).
struct TrayEvent {
  std::string kind;
  std::string id;
};

// An event of one window: "focus", "blur", "moved", "resized", "drag-hover", "drag-drop",
// "drag-cancel" …, with its data ({"x":…,"y":…}, {"paths":[…]}).
struct WindowEvent {
  std::string kind;
  json::object data;
};

// The program's handlers, registered in this order and called on the host's main thread.
struct Handlers {
  std::function<void(HostApp&)> setup;
  std::function<void(HostApp&, SecondStart)> second_instance;
  TrayDesc tray;
  std::function<void(HostApp&, const TrayEvent&)> tray_event;
  std::function<void(HostApp&, Window&, const WindowEvent&)> window_event;
  std::function<void(std::string name, json::value args, std::string window, cmd::ReplyFn)> command;
  // Shell events of the headless host's stdio that the shell itself does not know (a scenario of
  // the desktop, a shortcut press, a second start, a drag); false when nobody knew it.
  std::function<bool(const json::object&)> shell_event;
};

// The shell's own call "window.<op>" on a window (window_of_call): center, hide, isMinimized,
// isVisible, minimize, setAlwaysOnTop, setFocus, setMinSize, setPosition, setSize, show,
// toggleMaximize. Replies null, or a boolean for the two questions.
void window_op(HostWindow& w, std::string_view op, const json::object& args, const cmd::ReplyFn& reply);
// The window a "window.<op>" call is for: the one its text "label" names, else the caller's.
std::string window_of_call(const json::object& args, const std::string& caller);

}  // namespace tw::shell
