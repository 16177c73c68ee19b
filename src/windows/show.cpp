/*
 * Shows, hides, sizes and zooms the windows by feeding live desktop readings into the placement
 * arithmetic and applying the results. The main window opens through one function that consumes
 * process-wide flags: a showing to skip, the source of the opening, and whether the first showing
 * and first sizing have happened. A caller that knows the source sets it just before. Window sizes
 * are stored in logical pixels and multiplied by a scale factor when applied.
 */
#include "windows/show.h"

#include "commands/flags.h"
#include "core/config.h"
#include "core/desktop.h"
#include "core/events.h"
#include "core/log.h"
#include "windows/hooks.h"

#include <atomic>
#include <cmath>

namespace tw::windows {
namespace {

std::atomic<bool> g_skip_first_show{false};
std::atomic<std::uint8_t> g_open_source{0};
std::atomic<bool> g_first_show_done{false};
std::atomic<bool> g_first_sizing_done{false};

// JSON has no NaN or infinity, so these become null.
json::value num_or_null(double v) { return std::isfinite(v) ? json::value(v) : json::value(nullptr); }

}  // namespace

double scale_of(Window& w) {
  double s = w.scale_factor();
  // Callers divide by this, so a zero, negative or non-finite factor becomes 1.
  return (std::isfinite(s) && s > 0) ? s : 1.0;
}

std::optional<Size> outer_of(Window& w) {
  Size s = w.size();
  // Written as a negation so that a NaN side is refused as well.
  if (!(s.w > 0 && s.h > 0)) return std::nullopt;
  return s;
}

Rect rect_of(Window& w) {
  Point p = w.position();
  Size s = w.size();
  return {p.x, p.y, s.w, s.h};
}

void set_open_source(OpenSource s) { g_open_source.store(static_cast<std::uint8_t>(s)); }

void note_autostart_start() {
  g_skip_first_show.store(true);
  cmd::launched_by_autostart_flag.store(true);
}
bool launched_by_autostart() { return cmd::launched_by_autostart_flag.load(); }

void reset_show_flags_for_tests() {
  g_skip_first_show = false;
  cmd::launched_by_autostart_flag = false;
  g_open_source = 0;
  g_first_show_done = false;
  g_first_sizing_done = false;
}

std::optional<CursorMonitor> cursor_monitor_work_area(Window& w) {
  auto& d = desktop();
  return cursor_monitor(d.cursor(), d.monitors(), scale_of(w));
}

void show_and_focus(Window& w) {
  w.show();
  desktop().bring_to_front(w.label());
  w.set_focus();
}

void show_at_mouse(Window& w, std::optional<bool> center) {
  // Swallows one showing only. The pending source is dropped with it, and the first-show flag is
  // untouched, so the next showing can still count as "start".
  if (g_skip_first_show.exchange(false)) {
    g_open_source.store(0);
    return;
  }
  // Reset while reading, so a source counts for one opening.
  auto source = static_cast<OpenSource>(g_open_source.exchange(0));
  const bool first = !g_first_show_done.exchange(true);
  // Read before the window is shown; afterwards a fresh opening could not be told from a window
  // already on screen, which sends no "other" event.
  const bool visible = w.is_visible();
  if (source == OpenSource::Hotkey)
    usage_event("window_open", "hotkey");
  else if (source == OpenSource::Tray)
    usage_event("window_open", "tray");
  else if (first)
    usage_event("window_open", "start");
  else if (!visible)
    usage_event("window_open", "other");

  Config cfg = load_config();
  const double z = clamp_zoom(cfg.ui_zoom);
  // The setting forces centring; the argument can ask for it but not turn it off.
  const bool c = cfg.center_on_screen || center.value_or(false);

  Point anim{0, 0};
  if (auto cm = cursor_monitor_work_area(w)) {
    MainPlanInput in;
    in.cm = *cm;
    in.window_scale = scale_of(w);
    in.outer = outer_of(w);
    // Used up only when a cursor was found, so an opening without one leaves the first sizing to
    // the next.
    in.first_sizing = !g_first_sizing_done.exchange(true);
    in.win_w = cfg.win_w;
    in.win_h = cfg.win_h;
    in.zoom = z;
    in.center = c;
    MainPlan p = plan_main(in);
    // The minimum goes in first, so the size is applied under the limits it was planned with.
    desktop().set_min_size(w.label(), p.min_size);
    // Uses the target monitor's scale, not the window's current one: width 1000 at scale 1.5 is
    // set as 1500.
    if (p.resize) w.set_size({p.size.w * cm->scale, p.size.h * cm->scale});
    w.set_position(p.position);
    if (p.position_twice) w.set_position(p.position);
    anim = p.anim;
  }
  desktop().extend_frame(w.label(), 1);
  show_and_focus(w);
  json::object payload;
  payload["x"] = num_or_null(anim.x);
  payload["y"] = num_or_null(anim.y);
  w.emit(events::kShowAnim, payload);
}

void quick_hide(App& app) {
  if (auto q = app.window("quick")) q->hide();
}

void quick_expand(App& app) {
  quick_hide(app);
  // No source is set here, so unless one is pending this counts as "start" or "other".
  if (auto m = app.window("main")) show_at_mouse(*m, std::nullopt);
}

bool quick_is_front(App& app) {
  if (!app.window("quick")) return false;
  return desktop().foreground() == std::optional<std::string>("quick");
}

std::vector<std::int32_t> get_work_area(Window& w) {
  return work_area_of(desktop().monitors(), rect_of(w));
}

json::value cursor_in_window(Window& w) {
  auto c = desktop().cursor();
  double s = w.scale_factor();
  // Unlike `scale_of`, a bad factor gives null here, since a guessed scale would yield a wrong
  // position.
  if (!c || !std::isfinite(s) || s <= 0) return nullptr;
  Point p = w.position();
  json::array a;
  // Both values are rounded to whole pixels before subtracting: cursor 500, window 200 and scale
  // 1.5 give 200. A cursor left of the window gives a negative number.
  a.emplace_back((static_cast<double>(round_i32(c->x)) - round_i32(p.x)) / s);
  a.emplace_back((static_cast<double>(round_i32(c->y)) - round_i32(p.y)) / s);
  return a;
}

std::expected<void, std::string> remember_window_size(Window& w) {
  if (w.label() != "main") return {};
  // A maximized size is not remembered; an unknown state counts as not maximized.
  if (desktop().is_maximized("main").value_or(false)) return {};
  if (!w.is_visible()) return {};
  const double s = scale_of(w);
  Size in = w.size();
  if (!(in.w > 0 && in.h > 0)) return {};
  const double ww = std::round(in.w / s), hh = std::round(in.h / s);
  // The same limits as in `plan_main`, which would ignore a smaller size.
  if (ww < 300 || hh < 200) return {};
  bool unchanged = false;
  auto saved = update_config([&](Config& c) -> std::expected<void, std::string> {
    // A change under one logical pixel on both sides is not saved; the error returned here
    // abandons the update, and the flag turns it back into success below.
    if (std::abs(c.win_w - ww) < 1 && std::abs(c.win_h - hh) < 1) {
      unchanged = true;
      return std::unexpected(std::string("unchanged"));  // nothing to write
    }
    c.win_w = ww;
    c.win_h = hh;
    return {};
  });
  if (unchanged) return {};
  return saved;
}

void set_window_transparent(Window& w, bool transparent) {
  const std::uint32_t build = desktop().effects_build();
  // The higher bound is tested first because such builds also pass the second test; below 22000
  // nothing is changed.
  if (build >= 22523)
    desktop().set_window_attribute(w.label(), 38, transparent ? 1 : 2);
  else if (build >= 22000)
    desktop().set_window_attribute(w.label(), 1029, transparent ? 0 : 1);
}

double get_ui_zoom() { return clamp_zoom(load_config().ui_zoom); }

std::expected<double, std::string> set_ui_zoom(App& app, double zoom) {
  // The rounded value is what gets stored, applied and returned: 1.234 becomes 1.23.
  const double z = stored_zoom(zoom);
  bool dock_mode = false;
  auto saved = update_config_v([&](Config& c) {
    c.ui_zoom = z;
    dock_mode = c.dock_mode;
  });
  // What the window shows stays what is stored.
  if (!saved) return std::unexpected(saved.error());
  if (auto m = app.window("main")) {
    m->set_zoom(z);
    // In dock mode the page zoom changes but the window keeps its size.
    if (!dock_mode) {
      Size s = zoom_size(z, monitor_of(desktop().monitors(), rect_of(*m)));
      const double ws = scale_of(*m);
      m->set_size({s.w * ws, s.h * ws});
    }
  }
  return z;
}

}  // namespace tw::windows
