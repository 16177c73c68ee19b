// Showing and placing the windows: the one road by which "main" opens, the quick window's
// small commands, the cursor and work-area queries of the page, the remembered size, the zoom
// and the backdrop switch.
#pragma once

#include "core/app.h"
#include "core/json.h"
#include "windows/placement.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace tw::windows {

// A window's scale factor (1.0 when it reports none that can be used), its outer size in
// physical pixels (none when unknown) and its rectangle on the desktop.
double scale_of(Window& w);
std::optional<Size> outer_of(Window& w);
Rect rect_of(Window& w);

// Who asked for the next opening of "main"; taken by `show_at_mouse`.
enum class OpenSource : std::uint8_t { None, Hotkey, Tray };
void set_open_source(OpenSource s);

// Start with "--autostart": the launch flag that `launched_by_autostart` answers (never cleared)
// and the one-shot flag that swallows the first request to show "main".
void note_autostart_start();
bool launched_by_autostart();
// For tests: every process-wide flag back to its value at start.
void reset_show_flags_for_tests();

// Sizes "main" for the monitor under the cursor, places it at the cursor or centred, shows it
// with the focus and sends "show-anim" with the animation point.
void show_at_mouse(Window& w, std::optional<bool> center);
// Shows the window, brings it in front and gives it the focus.
void show_and_focus(Window& w);
std::optional<CursorMonitor> cursor_monitor_work_area(Window& w);

void quick_hide(App& app);
void quick_expand(App& app);
bool quick_is_front(App& app);
std::vector<std::int32_t> get_work_area(Window& w);
json::value cursor_in_window(Window& w);
// Stores the size of "main" when it is worth keeping; the store's error when the save fails.
std::expected<void, std::string> remember_window_size(Window& w);
void set_window_transparent(Window& w, bool transparent);
// Stores the zoom, applies it to "main" and sizes "main" for it; returns the stored value. When
// the save fails, nothing changes and the store's error is returned.
std::expected<double, std::string> set_ui_zoom(App& app, double zoom);
double get_ui_zoom();

}  // namespace tw::windows
