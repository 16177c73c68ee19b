// What the desktop gives beyond the windows themselves: monitors and their work areas, the
// cursor, which window is in front, global shortcuts, the tray, the editor's window, a drag of
// files out of the program, the clipboard's files, and window effects that only some desktops
// have. The window hosts implement it (headless: a scenario; GTK: the real desktop); features
// see only this header.
#pragma once

#include "core/app.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(Point p) const { return x <= p.x && p.x < x + w && y <= p.y && p.y < y + h; }
  bool operator==(const Rect&) const = default;
};

// One monitor, in physical pixels: its whole area, its work area (less panels and docks), and
// its scale factor.
struct Monitor {
  Rect bounds;
  Rect work;
  double scale = 1.0;
};

// Modifier flags of a global shortcut (the values the program's shortcut texts parse to).
inline constexpr unsigned kModAlt = 0x1, kModControl = 0x2, kModShift = 0x4, kModSuper = 0x8,
                          kModNoRepeat = 0x4000;

// A global shortcut: modifier flags and the key as the program's key code (the letter's or
// digit's capital character code, 0x70.. for F1.., and so on; the host maps it to its own).
struct Hotkey {
  unsigned mods = 0;
  unsigned key = 0;
};
using HotkeyHandle = std::uint64_t;

// "Alt+Q" → flags (always with kModNoRepeat) and key code; none when the text does not parse.
std::optional<Hotkey> parse_shortcut(std::string_view text);

// One entry of the tray menu; an empty id is a separator.
struct TrayItem {
  std::string id;
  std::string title;
};

// What a tray handler receives: a left click on the icon, or a menu item by its id.
struct TrayEvent {
  enum Kind { LeftClick, RightClick, DoubleClick, MenuItem } kind = LeftClick;
  std::string item;
};

// What a window-event handler receives.
struct WindowEvent {
  enum Kind { CloseRequested, FileHover, FileDrop, FileCancel, Other } kind = Other;
  std::vector<std::string> paths;  // hovered or dropped files, in the order the desktop gave them
};

// A picture on the clipboard as the desktop holds it: a PNG file's bytes, or a device-independent
// bitmap (a BITMAPV5HEADER or BITMAPINFOHEADER block, as Windows keeps CF_DIBV5 and CF_DIB).
struct ClipboardPicture {
  enum class Format { png, dibv5, dib } format = Format::png;
  std::string bytes;
};

// How a drag of files out of the program ended: whether a target took the files.
struct DragOutcome {
  bool dropped = false;
};

// A picture of a window: rows from the top of the window down, three bytes a pixel (red, green,
// blue), no padding between rows.
struct WindowPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width × height × 3 bytes
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Every monitor; empty when the desktop cannot tell.
  virtual std::vector<Monitor> monitors() = 0;
  // The pointer in physical desktop pixels; none when it cannot be read.
  virtual std::optional<Point> cursor() = 0;
  // The label of the program's window that is the foreground window; none when another
  // program's window (or nothing) is in front.
  virtual std::optional<std::string> foreground() = 0;
  // Whether a window is maximized; none when the desktop cannot tell.
  virtual std::optional<bool> is_maximized(std::string_view label) = 0;
  // Smallest size the user may resize a window to, in logical pixels.
  virtual void set_min_size(std::string_view label, Size logical) = 0;
  // Raises a window above the others and makes it the foreground window with the keyboard focus.
  virtual void bring_to_front(std::string_view label) = 0;

  // Global shortcuts. `on_press` may be called from any thread. Fails with a text when the
  // combination is held by another program (or cannot be had on this desktop).
  virtual std::expected<HotkeyHandle, std::string> register_hotkey(
      Hotkey desc, std::function<void()> on_press) = 0;
  virtual void unregister_hotkey(HotkeyHandle h) = 0;

  // The tray: built once at start, titles changed by item id, removed at quit.
  virtual void tray_create(std::string_view tooltip, const std::vector<TrayItem>& menu) = 0;
  virtual void tray_set_title(std::string_view id, std::string_view title) = 0;
  virtual void tray_remove() = 0;
  // The language of the desktop's own texts in the program's windows (a file chooser's buttons
  // and places): "ru" or "en", as the page shows itself. A desktop without such texts ignores it.
  virtual void set_language(std::string_view /*lang*/) {}

  // The editor's main window, for docking beside it; none when it is not open.
  virtual std::optional<Rect> editor_window() = 0;

  // Runs a drag of files (one or more) that continues the gesture the user began in a window's
  // page; blocks until the user drops or cancels. Fails when no drag can be started at all.
  virtual std::expected<DragOutcome, std::string> drag_files(std::string_view label,
                                                             const std::vector<std::string>& paths) = 0;
  // The files on the clipboard; empty when there are none.
  virtual std::vector<std::string> clipboard_files() = 0;
  // Counts the clipboard's changes, whatever they put there; a desktop that cannot tell stays 0.
  virtual std::uint32_t clipboard_sequence() { return 0; }
  // The clipboard's picture in the first format it has of PNG, DIBV5, DIB; none without one.
  virtual std::optional<ClipboardPicture> clipboard_picture() { return std::nullopt; }

  // Window effects of desktops that have them (a composited frame, a backdrop attribute): the
  // system's build number (0: no such effects), and the effects themselves.
  virtual std::uint32_t effects_build() = 0;
  virtual void extend_frame(std::string_view label, int margin) = 0;
  virtual void set_window_attribute(std::string_view label, std::uint32_t attribute,
                                    std::int32_t value) = 0;

  // A picture of one of the program's windows as it shows now, frame included, at its outer size
  // in physical pixels. A window that is minimised or not shown gives a picture of 0 × 0. Fails
  // with the reason, in the user's words, when the window cannot be drawn or the desktop cannot
  // picture windows at all: never a picture that is not the window's.
  virtual std::expected<WindowPicture, std::string> capture_window(std::string_view) {
    return std::unexpected(std::string("снимки окон здесь недоступны"));
  }
};

// The one desktop of the process; set by the window host at start. Until then (and in tests
// that set none) a desktop that has nothing answers: no monitors, no cursor, no shortcuts.
Desktop& desktop();
void set_desktop(Desktop* d);

}  // namespace tw
