/*
 * Turns monitor rectangles, the cursor and a window's measured size into sizes and positions,
 * keeping no state. Lookups pick a monitor by containment or overlap and fall back to the nearest
 * one. The planners take the result and work in two units: positions in physical pixels, sizes in
 * logical ones, with a scale factor converting between them. A monitor's scale and the window's
 * own scale can differ, so which of the two a line uses matters.
 */
#include "windows/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::windows {

std::int32_t round_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // Compared before the cast, because converting a double outside the 32-bit range is undefined;
  // infinities end at these bounds too.
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

double clamp_zoom(double z) {
  // std::clamp would let NaN through and turn an infinity into a bound.
  if (!std::isfinite(z)) return 1.0;
  return std::clamp(z, 0.7, 1.5);
}

double stored_zoom(double z) { return std::round(clamp_zoom(z) * 100.0) / 100.0; }

namespace {

double distance_to(const Rect& r, Point p) {
  // 0 while the point is within the span, else the gap to the nearer edge: x 0, width 100 and p.x
  // 130 give 30.
  double dx = std::max({r.x - p.x, 0.0, p.x - (r.x + r.w)});
  double dy = std::max({r.y - p.y, 0.0, p.y - (r.y + r.h)});
  return std::hypot(dx, dy);
}

double overlap(const Rect& a, const Rect& b) {
  double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  // Both sides must be positive: rectangles apart on both axes would otherwise multiply two
  // negatives into an area.
  return (w > 0 && h > 0) ? w * h : 0.0;
}

// Clamp into [lo, max(lo, hi)]: a window larger than the area sticks to its near edge.
double clamp_low(double v, double lo, double hi) { return std::clamp(v, lo, std::max(lo, hi)); }

}  // namespace

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Point p) {
  const Monitor* best = nullptr;
  double best_d = 0;
  for (auto& m : monitors) {
    if (m.bounds.contains(p)) return m;
    double d = distance_to(m.bounds, p);
    // The strict comparison keeps the earlier monitor on a tie.
    if (!best || d < best_d) best = &m, best_d = d;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, Rect window) {
  const Monitor* best = nullptr;
  double best_a = 0;
  for (auto& m : monitors) {
    double a = overlap(m.bounds, window);
    // Starting from 0, a window that touches no monitor leaves `best` null and is placed by its
    // centre.
    if (a > best_a) best = &m, best_a = a;
  }
  if (best) return *best;
  return monitor_at(monitors, {window.x + window.w / 2, window.y + window.h / 2});
}

std::optional<CursorMonitor> cursor_monitor(std::optional<Point> cursor,
                                            const std::vector<Monitor>& monitors,
                                            std::optional<double> window_scale) {
  if (!cursor) return std::nullopt;
  CursorMonitor cm;
  cm.cursor = *cursor;
  auto near = monitor_at(monitors, *cursor);
  cm.work = near ? near->work : kFallbackWorkArea;
  // A cursor in a gap between monitors takes the nearest one's work area but the window's own
  // scale, since no monitor holds it.
  auto holder = std::find_if(monitors.begin(), monitors.end(),
                             [&](const Monitor& m) { return m.bounds.contains(*cursor); });
  cm.scale = holder != monitors.end() ? holder->scale : window_scale.value_or(1.0);
  return cm;
}

MainPlan plan_main(const MainPlanInput& in) {
  const double L = in.cm.work.x, T = in.cm.work.y, W = in.cm.work.w, H = in.cm.work.h;
  const double cx = in.cm.cursor.x, cy = in.cm.cursor.y, s = in.cm.scale, z = in.zoom;
  const double ws = in.window_scale;
  const Size cur = in.outer ? Size{in.outer->w / ws, in.outer->h / ws} : Size{kMainW, kMainH};

  Size v = cur;
  if (in.first_sizing) {
    // A remembered size below 300 by 200 is ignored for a share of the work area: 1920 by 1080 at
    // scale 1 gives 1344 by 864.
    if (in.win_w >= 300 && in.win_h >= 200)
      v = {in.win_w, in.win_h};
    else
      v = {std::round(W / s * 0.7), std::round(H / s * 0.8)};
  }

  MainPlan p;
  const double m = 10 * s;
  // The largest logical size that leaves the margin on both sides: width 1920 at scale 1.5 gives
  // (1920 - 30) / 1.5 = 1260.
  const Size fit{std::floor((W - 2 * m) / s), std::floor((H - 2 * m) / s)};
  p.min_size = {std::min(std::round(kMainW * z), fit.w), std::min(std::round(kMainH * z), fit.h)};
  // `fit` is applied last, so on a small screen it wins over the minimum and the remembered size.
  p.size = {std::min(std::max(p.min_size.w, v.w), fit.w), std::min(std::max(p.min_size.h, v.h), fit.h)};
  p.resize = std::abs(p.size.w - cur.w) > 0.5 || std::abs(p.size.h - cur.h) > 0.5;

  const Size P{s * p.size.w, s * p.size.h};
  double x, y;
  if (in.center) {
    x = L + (W - P.w) * 0.5;
    y = T + (H - P.h) * 0.5;
  } else {
    x = cx - P.w * 0.5;
    y = cy - P.h * 0.5;
  }
  x = clamp_low(x, L + m, L + W - P.w - m);
  y = clamp_low(y, T + m, T + H - P.h - m);
  p.position = {static_cast<double>(round_i32(x)), static_cast<double>(round_i32(y))};
  p.position_twice = std::abs(s - ws) > 0.01;
  // Uses the clamped corner, so the animation still starts at the cursor when the window was
  // pushed inward; dividing by the zoom needs it non-zero.
  if (in.center)
    p.anim = {p.size.w * 0.5 / z, p.size.h * 0.5 / z};
  else
    p.anim = {(cx - x) / s / z, (cy - y) / s / z};
  return p;
}

Point plan_quick(const CursorMonitor& cm, std::optional<Size> outer, double window_scale) {
  const double s = cm.scale;
  const Size logical =
      outer ? Size{outer->w / window_scale, outer->h / window_scale} : Size{300, 226};
  const double m = 8 * s;
  // The cursor lands inside the window, 26 logical pixels from its left edge unless clamped:
  // cursor x 500 at scale 2 gives 448.
  double x = clamp_low(cm.cursor.x - 26 * s, cm.work.x + m, cm.work.x + cm.work.w - s * logical.w - m);
  double y = clamp_low(cm.cursor.y - 24 * s, cm.work.y + m, cm.work.y + cm.work.h - s * logical.h - m);
  return {static_cast<double>(round_i32(x)), static_cast<double>(round_i32(y))};
}

Size zoom_size(double zoom, const std::optional<Monitor>& monitor) {
  double w = kMainW * zoom, h = kMainH * zoom;
  if (monitor) {
    // 1920 at scale 1.5 is 1280, less 40 is 1240, which caps the base width of 1336.
    w = std::min(w, monitor->bounds.w / monitor->scale - 40);
    h = std::min(h, monitor->bounds.h / monitor->scale - 40);
  }
  return {std::round(w), std::round(h)};
}

std::vector<std::int32_t> work_area_of(const std::vector<Monitor>& monitors, Rect window) {
  auto m = monitor_of(monitors, window);
  Rect r = m ? m->work : kFallbackWorkArea;
  return {round_i32(r.x), round_i32(r.y), round_i32(r.w), round_i32(r.h)};
}

}  // namespace tw::windows
