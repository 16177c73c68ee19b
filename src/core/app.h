// What a command body needs of the desktop shell: events to the page, windows by label.
// The shell (src/shell/) implements these; features see only this header.
#pragma once

#include "core/json.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double w = 0, h = 0;
};

// One web view window of the program ("main", "quick", …). Positions and sizes are in physical
// pixels of the desktop, as the host reports them.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual Point position() const = 0;
  virtual Size size() const = 0;
  virtual void set_position(Point p) = 0;
  virtual void set_size(Size s) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual double scale_factor() const = 0;
  virtual void set_zoom(double zoom) = 0;
  virtual double zoom() const = 0;
  // Event to this window's page.
  virtual void emit(std::string_view event, const json::value& payload) = 0;
};

class App {
 public:
  virtual ~App() = default;
  // Event to every window's page.
  virtual void emit_all(std::string_view event, const json::value& payload) = 0;
  // The same with the payload's JSON text written already (one JSON value), placed in the
  // transports' frames as it is: for large payloads that would otherwise be built as a value
  // and written again for each transport.
  virtual void emit_all_text(std::string_view event, std::shared_ptr<const std::string> payload) {
    auto v = json::parse(*payload);
    emit_all(event, v ? *v : json::value(nullptr));
  }
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Ends the process with this exit code, after the host has let go of its windows.
  virtual void exit(int code) = 0;
};

// The one application handle of the process; set by the shell before any command runs.
App* app();
void set_app(App* a);

// The transports tell when they have handed a reply on (any reply, every time: only the first
// counts). Work that the first answer does not need (the telemetry's HTTP stack, dozens of
// libraries) waits for it, so that it does not slow the start down.
void reply_sent();
// Waits until a first reply has been handed on, or `bound` has passed; true when it was.
bool wait_first_reply(std::chrono::milliseconds bound);

}  // namespace tw
