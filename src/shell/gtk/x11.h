// What the GTK host reads of the X server on a connection of its own, usable from any thread:
// the pointer, the window in front, the editor's window, and the grabs of the global shortcuts
// (with a thread that waits for their presses). GDK's connection stays the main thread's.
#pragma once

#include "core/desktop.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::shell::gtk {

// The X keysym of one of the program's key codes (letters and digits by their capital character
// code, 0x70.. for F1.., the arrows, Home, End …); 0 for a code it does not know.
unsigned long keysym_for(unsigned key);

class X11Link {
 public:
  // Opens the display named by $DISPLAY; fails with a text when there is none.
  static std::expected<std::unique_ptr<X11Link>, std::string> open();
  ~X11Link();

  std::optional<Point> cursor();
  // The X window in front: the window manager's active window, else the input focus.
  // 0 when nothing is.
  std::uint64_t active_window();
  // Whether `w` is `top` or inside it.
  bool within(std::uint64_t w, std::uint64_t top);
  // The editor's main window on the screen: a mapped top-level whose class is "resolve".
  std::optional<Rect> editor_window();

  // Grabs the combination on the root window. Fails when another program holds it.
  std::expected<HotkeyHandle, std::string> grab(Hotkey desc, std::function<void()> on_press);
  void ungrab(HotkeyHandle h);

 private:
  X11Link() = default;
  void event_loop();

  struct Grab {
    unsigned keycode = 0;
    unsigned mods = 0;  // X modifier mask
    bool no_repeat = false;
    bool held = false;
    std::function<void()> on_press;
  };
  std::mutex mu_;
  void* dpy_ = nullptr;  // Display*
  std::map<HotkeyHandle, Grab> grabs_;
  HotkeyHandle next_ = 1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tw::shell::gtk
