// The desktop of the headless host: what Windows would report is read from a small scenario
// (monitors, the cursor, the window in front, shortcuts other programs hold, the editor's
// window, how a drag ends, the clipboard), and what the program asks of it (the tray, the
// registered shortcuts, minimum sizes, window effects, drags) is recorded.
//
// Scenario: a JSON object from the file named by TW_DESKTOP_SCENARIO, changed at run time by
// the stdio shell event {"shell":"scenario", ...keys}. Keys (each optional):
//   "monitors":  [{"bounds":[x,y,w,h], "work":[x,y,w,h], "scale":1.0}, ...]
//   "cursor":    [x, y] or null (cannot be read)
//   "foreground": a window label or null (another program in front)
//   "taken":     ["Alt+W", ...] shortcuts held by other programs
//   "maximized": ["main", ...]
//   "editor_window": [x,y,w,h] or null
//   "drag":      "dropped", "refused" or "fail" (no drag can start)
//   "clipboard": ["/path", ...]
//   "clipboard_image": "/path" of a PNG or DIB file (a DIB block as Windows keeps CF_DIB or
//                CF_DIBV5, told apart by its header size), or null for none; read when asked
// Each "clipboard" or "clipboard_image" is a change of the clipboard: its counter goes up, and
// it holds what that key gave (files or a picture), no longer the other.
//   "build":     the build number for window effects (0: none)
//   "test_picture": [w, h]: window pictures become a fixed test pattern of that size (0 × 0:
//                a minimised window), or null: the window cannot be drawn. Only tests set it:
//                without it there is no picture, since no window shows on a screen here
// Record: when TW_DESKTOP_RECORD names a file, the recorded state is written there as JSON
// after every change: {"tray":{...},"hotkeys":[...],"min_size":{...},"effects":[...],
// "drags":[...],"foreground":...}; a drag is {"window", "path" (its first file), "paths" (all of
// them), "dropped"}.
#pragma once

#include "core/desktop.h"
#include "core/json.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::shell {

class HeadlessDesktop : public Desktop {
 public:
  HeadlessDesktop();
  // Merges the keys of a scenario object; fails with a text for a key of the wrong shape.
  std::expected<void, std::string> apply(const json::object& scenario);
  // A press of a combination: the registered shortcut's handler runs. False when none holds it.
  bool press(std::string_view shortcut_text);
  // The recorded state, as written to the record file.
  json::value record();
  void set_record_file(std::optional<std::filesystem::path> p);

  std::vector<Monitor> monitors() override;
  std::optional<Point> cursor() override;
  std::optional<std::string> foreground() override;
  std::optional<bool> is_maximized(std::string_view label) override;
  void set_min_size(std::string_view label, Size logical) override;
  void bring_to_front(std::string_view label) override;
  std::expected<HotkeyHandle, std::string> register_hotkey(Hotkey desc,
                                                           std::function<void()> on_press) override;
  void unregister_hotkey(HotkeyHandle h) override;
  void tray_create(std::string_view tooltip, const std::vector<tw::TrayItem>& menu) override;
  void tray_set_title(std::string_view id, std::string_view title) override;
  void tray_remove() override;
  std::optional<Rect> editor_window() override;
  std::expected<DragOutcome, std::string> drag_files(std::string_view label,
                                                     const std::vector<std::string>& paths) override;
  std::vector<std::string> clipboard_files() override;
  std::uint32_t clipboard_sequence() override;
  std::optional<ClipboardPicture> clipboard_picture() override;
  std::uint32_t effects_build() override;
  void extend_frame(std::string_view label, int margin) override;
  void set_window_attribute(std::string_view label, std::uint32_t attribute,
                            std::int32_t value) override;
  std::expected<WindowPicture, std::string> capture_window(std::string_view label) override;

 private:
  struct Registration {
    Hotkey desc;
    std::function<void()> on_press;
  };
  void changed();  // writes the record (called with mu_ held)
  json::value record_locked();

  std::mutex mu_;
  std::vector<Monitor> monitors_;
  std::optional<Point> cursor_;
  std::optional<std::string> foreground_;
  std::vector<Hotkey> taken_;
  std::vector<std::string> maximized_;
  std::optional<Rect> editor_;
  std::string drag_ = "dropped";
  std::vector<std::string> clipboard_;
  std::optional<std::filesystem::path> clipboard_image_;
  std::uint32_t clipboard_seq_ = 0;
  std::uint32_t build_ = 0;
  // The test picture's size: unset, no picture (there is no window on a screen); a null size, a
  // window that cannot be drawn.
  std::optional<std::optional<Size>> capture_;

  HotkeyHandle next_handle_ = 1;
  std::map<HotkeyHandle, Registration> hotkeys_;
  bool tray_present_ = false;
  std::string tray_tooltip_;
  std::vector<tw::TrayItem> tray_;
  std::map<std::string, Size> min_size_;
  json::array effects_;
  json::array drags_;
  std::optional<std::filesystem::path> record_file_;
};

// A shell event of the stdio transport for this desktop: {"shell":"scenario", ...keys} changes
// the scenario, {"shell":"press","shortcut":"Alt+Q"} presses a global shortcut. False for any
// other event, and when no headless desktop is installed.
bool handle_desktop_event(const json::object& ev);

// Makes a headless desktop the process's desktop, with the scenario of TW_DESKTOP_SCENARIO and
// the record file of TW_DESKTOP_RECORD. Returns it (it lives until the process ends).
HeadlessDesktop& install_headless_desktop();
// The installed headless desktop, if any.
HeadlessDesktop* headless_desktop();

}  // namespace tw::shell
