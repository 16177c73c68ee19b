// The arithmetic of placing the program's windows: the monitor under the cursor, the size and
// position of "main" at each opening, the quick window beside the cursor, the zoom's window size.
// Pure functions: the callers ask the desktop and the windows, these only compute.
#pragma once

#include "core/desktop.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tw::windows {

inline constexpr double kMainW = 1336, kMainH = 829;
inline constexpr Rect kFallbackWorkArea{0, 0, 1920, 1080};

// Nearest integer (halves away from zero), saturated to the signed 32-bit range; NaN gives 0.
std::int32_t round_i32(double v);
// The page zoom as the windows use it: into 0.7 … 1.5; a value that is not finite counts as 1.0.
double clamp_zoom(double z);
// The stored zoom: clamped as above, then rounded to hundredths.
double stored_zoom(double z);

// The monitor under a point: the one whose area holds it, else the nearest one. None for an
// empty list.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Point p);
// The monitor a window is on: the one its rectangle overlaps most, else the one nearest to
// its centre. None for an empty list.
std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, Rect window);

// The work area of the monitor under the cursor, the cursor, and that monitor's scale factor.
struct CursorMonitor {
  Rect work;
  Point cursor;
  double scale = 1.0;
};
// `window_scale`: the asking window's own scale factor (none when it cannot be read).
std::optional<CursorMonitor> cursor_monitor(std::optional<Point> cursor,
                                            const std::vector<Monitor>& monitors,
                                            std::optional<double> window_scale);

// One opening of "main" on the cursor's monitor.
struct MainPlanInput {
  CursorMonitor cm;
  double window_scale = 1.0;        // the window's own scale factor
  std::optional<Size> outer;        // its outer size in physical pixels (none: unknown)
  bool first_sizing = false;        // the first opening of the run that found the monitor
  double win_w = 0, win_h = 0;      // the remembered logical size
  double zoom = 1.0;                // already clamped
  bool center = false;
};
struct MainPlan {
  Size min_size;                    // logical
  Size size;                        // logical: the size the window should have
  bool resize = false;              // it differs from the current one by more than half a pixel
  Point position;                   // physical, rounded
  bool position_twice = false;      // the window moves between monitors of different scale
  Point anim;                       // where the page's opening animation starts (CSS pixels)
};
MainPlan plan_main(const MainPlanInput& in);

// The quick window's corner beside the cursor (physical pixels, rounded). `outer` is its outer
// size in physical pixels (none: unknown), `window_scale` its own scale factor.
Point plan_quick(const CursorMonitor& cm, std::optional<Size> outer, double window_scale);

// The logical size of "main" for a zoom: the base size times the zoom, each side bounded by the
// size of the window's monitor (when known) in logical pixels less 40, rounded.
Size zoom_size(double zoom, const std::optional<Monitor>& monitor);

// [x, y, width, height] of the work area of the window's monitor, or the fallback area.
std::vector<std::int32_t> work_area_of(const std::vector<Monitor>& monitors, Rect window);

}  // namespace tw::windows
