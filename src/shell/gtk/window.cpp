/*
 * Runs one top-level GTK window around a WebKitWebView and turns what GTK and WebKit signal into
 * events for a sink. Setters store the wanted state under mu_ first and then pass the GTK call to
 * on_main(), so getters on other threads answer from the fields without touching GTK; signal
 * handlers later write back what GTK reports. The order of use is constructor, create(), then
 * load() and the setters. pos_ and size_ are in physical pixels while the GTK calls take logical
 * ones, so scale_ links the two.
 */
#include "shell/gtk/window.h"

#include "core/log.h"
#include "shell/gtk/main_loop.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>

namespace tw::shell::gtk {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of files from another program: it offers a URI list and no widget of ours started it.
bool is_outside_file_drag(GdkDragContext* ctx) {
  // GTK knows the source widget only for drags begun in this process, so a non-null result means
  // the drag is our own.
  if (gtk_drag_get_source_widget(ctx)) return false;
  // The list belongs to the drag context and must not be freed here.
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

// No paths give an empty array rather than null, so receivers can always iterate over "paths".
json::array json_paths(const std::vector<std::string>& paths) {
  json::array a;
  for (const auto& p : paths) a.emplace_back(p);
  return a;
}

}  // namespace

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> out;
  if (!data) return out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return out;
  for (gchar** u = uris; *u; ++u) {
    // The result is null for anything but a file URI, which drops web addresses from the list.
    // Escapes are decoded: a URI ending in /tmp/a%20b comes out as /tmp/a b.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

// Only copies settings; no GTK object exists until create(). size_ holds the logical size from the
// description for now, and create() converts it once the scale is known.
GtkHostWindow::GtkHostWindow(const WindowDesc& desc, EventHub& hub) : desc_(desc), hub_(hub) {
  on_top_ = desc.always_on_top;
  size_ = Size{desc.width, desc.height};
  if (desc.min_size) min_ = Size{desc.min_size->first, desc.min_size->second};
}

GtkHostWindow::~GtkHostWindow() = default;

// From another thread the call is queued with a bare this, so the window must still exist when it
// runs. On the main thread fn runs before this returns, so a caller must not hold mu_ if fn, or a
// signal handler it sets off, locks it.
void GtkHostWindow::on_main(std::function<void(GtkHostWindow&)> fn) {
  if (on_main_thread()) return fn(*this);
  post_main([this, fn = std::move(fn)] { fn(*this); });
}

// Calls the sink directly on the current thread; with no sink the event is dropped. Call it
// without holding mu_: a sink that asks for position() or is_focused() would otherwise lock the
// same non-recursive mutex twice.
void GtkHostWindow::send(const std::string& kind, json::object data) {
  trace(fmt::format("event {} {}", desc_.label, kind));
  if (sink_) sink_(*this, WindowEvent{kind, std::move(data)});
}

// Builds everything while the window is still hidden. The visual has to be chosen before the
// window is realized, and the signals are connected before load() can start any navigation, so the
// policy check sees the first page too.
void GtkHostWindow::create(WebKitWebContext* ctx, std::string origin, GdkPixbuf* icon, WindowEventSink sink) {
  origin_ = std::move(origin);
  sink_ = std::move(sink);
  win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win_);
  gtk_window_set_title(w, desc_.title.c_str());
  gtk_window_set_role(w, desc_.label.c_str());
  gtk_window_set_default_size(w, int(desc_.width), int(desc_.height));
  gtk_window_set_decorated(w, desc_.decorations);
  gtk_window_set_resizable(w, desc_.resizable);
  gtk_window_set_keep_above(w, desc_.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, desc_.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, desc_.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, desc_.focused);
  // GTK has no separate switch for these two buttons. The dialog hint asks the window manager for
  // a window that usually has neither, so forbidding one of them tends to remove both.
  if (!desc_.minimizable || !desc_.maximizable) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_deletable(w, desc_.closable);
  if (icon) gtk_window_set_icon(w, icon);

  // An alpha visual, so the page's transparent parts show what lies behind the window. Only a
  // compositor draws that; without one such a window would show black where the page is clear,
  // so the window stays opaque there.
  GdkScreen* screen = gtk_widget_get_screen(win_);
  const bool transparent = desc_.transparent && gdk_screen_is_composited(screen);
  if (transparent) {
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win_, v);
    // Keeps GTK from painting the theme's background, which would cover the transparent parts.
    gtk_widget_set_app_paintable(win_, TRUE);
  } else if (desc_.transparent) {
    log::line(fmt::format("gtk: {}: no compositor, the window is opaque", desc_.label));
  }

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(ctx));
  if (transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    // The view paints an opaque background of its own unless told otherwise, so the window's alpha
    // visual alone would not be enough.
    webkit_web_view_set_background_color(view_, &clear);
  }
  WebKitSettings* st = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(st, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(st, TRUE);
  // GTK sizes a non-resizable window by its content's request and not by the default size set
  // above, so the view has to ask for the size.
  if (!desc_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), int(desc_.width), int(desc_.height));
  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));

  // The view shows the program's own pages only: navigation elsewhere and new windows are refused.
  g_signal_connect(view_, "decide-policy",
                   to_cb(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     auto* me = static_cast<GtkHostWindow*>(self);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(d);
                       // TRUE means the decision has been made here; FALSE leaves it to WebKit's
                       // default handling.
                       return TRUE;
                     }
                     // What remains are decisions about responses, which keep WebKit's default.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* nav = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(d));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                     std::string_view u = uri ? uri : "";
                     // The slash is part of the test: without it an origin ending in port 80 would
                     // also match an address on port 8080. origin_ must therefore come without a
                     // trailing slash, as load() expects too. A missing URI was turned into an
                     // empty string and is refused.
                     if (u.starts_with(me->origin_ + "/")) return FALSE;
                     log::line(fmt::format("gtk: {}: navigation away from the program's pages refused", me->desc_.label));
                     webkit_policy_decision_ignore(d);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "load-changed",
                   to_cb(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
                     if (ev != WEBKIT_LOAD_FINISHED) return;
                     auto* me = static_cast<GtkHostWindow*>(self);
                     log::line(fmt::format("gtk: {}: page loaded", me->desc_.label));
                     const char* uri = webkit_web_view_get_uri(me->view_);
                     trace(fmt::format("loaded {} {}", me->desc_.label, uri ? uri : ""));
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   to_cb(+[](WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer self) {
                     auto* me = static_cast<GtkHostWindow*>(self);
                     // The page anew after a crash (reloading the view did not bring its scripts back), but not in
                     // a loop when its process cannot live.
                     auto now = std::chrono::steady_clock::now();
                     // Every crash moves the mark, including one that is not answered by a reload.
                     // With crashes at 100 s, 105 s and 112 s the first loads the page again,
                     // while the second and third come 5 s and 7 s after the one before and leave
                     // it blank.
                     bool again = now - me->last_crash_ > std::chrono::seconds(10);
                     me->last_crash_ = now;
                     log::line(fmt::format("gtk: {}: the page's process ended ({}){}", me->desc_.label, int(r),
                                           again ? "; loading the page again" : " again; left blank"));
                     // Goes through load() so that the address carries the token again, which the
                     // page had removed from it.
                     if (again) me->load(me->token_);
                   }),
                   this);

  // A close request hides nothing by itself: the window-event handler decides.
  g_signal_connect(win_, "delete-event", to_cb(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkHostWindow*>(self)->send("close-requested");
                     // TRUE stops GTK's default answer to a close request, which would destroy the
                     // window.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(win_, "map-event", to_cb(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* me = static_cast<GtkHostWindow*>(self);
                     {
                       // Repeats what show() stored, and also covers a map that did not come from
                       // show().
                       std::lock_guard lk(me->mu_);
                       me->visible_ = true;
                     }
                     trace("shown " + me->desc_.label);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(win_, "unmap-event", to_cb(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* me = static_cast<GtkHostWindow*>(self);
                     {
                       std::lock_guard lk(me->mu_);
                       // visible_ is left as it is: only hide() clears it, so an unmap from
                       // another cause does not make the window count as hidden.
                       me->focused_ = false;
                     }
                     trace("hidden " + me->desc_.label);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(win_, "configure-event", to_cb(+[](GtkWidget* w, GdkEventConfigure* e, gpointer self) -> gboolean {
                     auto* me = static_cast<GtkHostWindow*>(self);
                     // GTK reports logical units and the fields hold physical ones: 800 by 600 at
                     // scale 2 is stored as 1600 by 1200.
                     double k = gtk_widget_get_scale_factor(w);
                     Point p{e->x * k, e->y * k};
                     Size s{e->width * k, e->height * k};
                     bool moved, resized;
                     {
                       std::lock_guard lk(me->mu_);
                       me->scale_ = k;
                       // Compared with the stored values, which set_position() and set_size() have
                       // already written, so an event is sent only where the outcome differs. At
                       // scale 2 a request for x = 101 moves the window to logical 50, which comes
                       // back as 100 and is announced as a move.
                       moved = p.x != me->pos_.x || p.y != me->pos_.y;
                       resized = s.w != me->size_.w || s.h != me->size_.h;
                       me->pos_ = p;
                       me->size_ = s;
                     }
                     // Sent after the lock is released, from the local copies, so the sink may
                     // call the getters.
                     if (moved) me->send("moved", json::object{{"x", p.x}, {"y", p.y}});
                     if (resized) me->send("resized", json::object{{"width", s.w}, {"height", s.h}});
                     return FALSE;
                   }),
                   this);
  g_signal_connect(win_, "window-state-event", to_cb(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                     auto* me = static_cast<GtkHostWindow*>(self);
                     // Replaces the guesses that minimize(), set_focus() and toggle_maximize()
                     // stored in advance with the state GTK reports. No event goes to the sink for
                     // this.
                     std::lock_guard lk(me->mu_);
                     me->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                     me->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(win_, "notify::is-active", to_cb(+[](GObject* o, GParamSpec*, gpointer self) {
                     auto* me = static_cast<GtkHostWindow*>(self);
                     bool active = gtk_window_is_active(GTK_WINDOW(o));
                     {
                       std::lock_guard lk(me->mu_);
                       // Only a change is announced; a state already recorded by another path ends
                       // here.
                       if (me->focused_ == active) return;
                       me->focused_ = active;
                     }
                     me->send(active ? "focus" : "blur");
                   }),
                   this);

  if (desc_.file_drops) connect_drops();
  apply_min_size();
  // Showing a toplevel does not show its children. With the view marked visible now, show() needs
  // to deal with win_ alone.
  gtk_widget_show(GTK_WIDGET(view_));
  // Realized while hidden: the X window exists from the start, for the foreground test.
  gtk_widget_realize(win_);
  if (GdkWindow* gw = gtk_widget_get_window(win_)) {
    // Atomic, so xid() can be read from any thread without mu_.
    xid_.store(gdk_x11_window_get_xid(gw));
    std::lock_guard lk(mu_);
    scale_ = gdk_window_get_scale_factor(gw);
    // The constructor stored the logical size; with the scale known it becomes physical, for
    // example 800 by 600 at scale 2 becomes 1600 by 1200.
    size_ = Size{desc_.width * scale_, desc_.height * scale_};
  }
}

// Needs create() first, for origin_ and view_. The token is kept so that the crash handler can
// load the same page again.
void GtkHostWindow::load(const std::string& token) {
  token_ = token;
  webkit_web_view_load_uri(view_, fmt::format("{}/{}#token={}", origin_, desc_.page, token_).c_str());
}

// Needs no lock, since desc_ is not written after construction.
std::string GtkHostWindow::label() const { return desc_.label; }

bool GtkHostWindow::is_visible() const {
  std::lock_guard lk(mu_);
  return visible_;
}
bool GtkHostWindow::is_focused() const {
  std::lock_guard lk(mu_);
  // Focus counts only while the window is visible, whichever of the two signals comes first.
  return visible_ && focused_;
}

void GtkHostWindow::show() {
  {
    std::lock_guard lk(mu_);
    visible_ = true;
  }
  on_main([](GtkHostWindow& me) { gtk_widget_show(me.win_); });
}

void GtkHostWindow::hide() {
  {
    std::lock_guard lk(mu_);
    visible_ = false;
    // Cleared here so that is_focused() is already false for the caller, without waiting for GTK's
    // report.
    focused_ = false;
  }
  on_main([](GtkHostWindow& me) { gtk_widget_hide(me.win_); });
}

void GtkHostWindow::set_focus() {
  {
    std::lock_guard lk(mu_);
    minimized_ = false;
  }
  on_main([](GtkHostWindow& me) {
    // Presenting maps a hidden window; the focus alone must not show it.
    if (!gtk_widget_get_visible(me.win_)) return;
    gtk_window_deiconify(GTK_WINDOW(me.win_));
    // The event time lets the window manager judge whether the request follows a user action;
    // outside an event it is GDK_CURRENT_TIME.
    gtk_window_present_with_time(GTK_WINDOW(me.win_), gtk_get_current_event_time());
  });
}

Point GtkHostWindow::position() const {
  std::lock_guard lk(mu_);
  return pos_;
}
Size GtkHostWindow::size() const {
  std::lock_guard lk(mu_);
  return size_;
}

// Takes physical pixels. The scale is copied together with the write of pos_, so a queued move
// uses the scale that held when it was asked for: 300 at scale 2 moves to logical 150. Fractions
// are cut off.
void GtkHostWindow::set_position(Point p) {
  double k;
  {
    std::lock_guard lk(mu_);
    pos_ = p;
    k = scale_;
  }
  on_main([p, k](GtkHostWindow& me) { gtk_window_move(GTK_WINDOW(me.win_), int(p.x / k), int(p.y / k)); });
}

// The caller must hold mu_, as set_size() and set_min_size() do, because min_ and scale_ are read
// here. min_ is logical and s physical: with a minimum of 400 by 300 at scale 2, 700 by 900
// becomes 800 by 900.
Size GtkHostWindow::clamp(Size s) const {
  if (min_) {
    s.w = std::max(s.w, min_->w * scale_);
    s.h = std::max(s.h, min_->h * scale_);
  }
  return s;
}

void GtkHostWindow::set_size(Size s) {
  double k;
  {
    std::lock_guard lk(mu_);
    s = clamp(s);
    // Stores the clamped size, so size() gives what is really asked of GTK and not the raw
    // argument.
    size_ = s;
    k = scale_;
  }
  on_main([s, k](GtkHostWindow& me) {
    // GTK accepts only positive sizes, and a small request divided by the scale can be cut down to
    // 0.
    int w = std::max(1, int(s.w / k)), h = std::max(1, int(s.h / k));
    // A window the user may not resize takes the size of its content.
    if (!me.desc_.resizable) gtk_widget_set_size_request(GTK_WIDGET(me.view_), w, h);
    gtk_window_resize(GTK_WINDOW(me.win_), w, h);
  });
}

void GtkHostWindow::set_always_on_top(bool on) {
  {
    std::lock_guard lk(mu_);
    // Keeps the wish. Keeping above is a request to the window manager, and no handler here reads
    // back whether it was granted.
    on_top_ = on;
  }
  on_main([on](GtkHostWindow& me) { gtk_window_set_keep_above(GTK_WINDOW(me.win_), on); });
}
bool GtkHostWindow::always_on_top() const {
  std::lock_guard lk(mu_);
  return on_top_;
}

// Physical pixels per logical one; 1.0 until create() has realized the window, then updated by
// each configure event.
double GtkHostWindow::scale_factor() const {
  std::lock_guard lk(mu_);
  return scale_;
}

void GtkHostWindow::set_zoom(double z) {
  {
    std::lock_guard lk(mu_);
    zoom_ = z;
  }
  on_main([z](GtkHostWindow& me) { webkit_web_view_set_zoom_level(me.view_, z); });
}
double GtkHostWindow::zoom() const {
  std::lock_guard lk(mu_);
  return zoom_;
}

// Goes to the hub with this window's label as the target, unlike send(), which reports to the
// sink.
void GtkHostWindow::emit(std::string_view event, const json::value& payload) {
  hub_.emit(event, payload, desc_.label);
}

// Does not write pos_; the configure event that follows the move brings the new position in.
void GtkHostWindow::center() {
  on_main([](GtkHostWindow& me) {
    GdkDisplay* disp = gtk_widget_get_display(me.win_);
    GdkWindow* gw = gtk_widget_get_window(me.win_);
    GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(disp, gw) : gdk_display_get_primary_monitor(disp);
    // There may be no primary monitor, so the first one is tried next; with no monitor at all the
    // window stays where it is.
    if (!mon) mon = gdk_display_get_monitor(disp, 0);
    if (!mon) return;
    GdkRectangle wa;
    gdk_monitor_get_workarea(mon, &wa);
    int w, h;
    gtk_window_get_size(GTK_WINDOW(me.win_), &w, &h);
    // Everything here is logical, so no scale is applied. For a work area of 1920 by 1040 starting
    // at 0, 40 and a window of 800 by 600, the window goes to x = 560 and y = 40 + 220 = 260.
    gtk_window_move(GTK_WINDOW(me.win_), wa.x + (wa.width - w) / 2, wa.y + (wa.height - h) / 2);
  });
}

void GtkHostWindow::minimize() {
  {
    std::lock_guard lk(mu_);
    minimized_ = true;
    focused_ = false;
  }
  on_main([](GtkHostWindow& me) { gtk_window_iconify(GTK_WINDOW(me.win_)); });
}
bool GtkHostWindow::is_minimized() const {
  std::lock_guard lk(mu_);
  return minimized_;
}

void GtkHostWindow::toggle_maximize() {
  bool was;
  {
    std::lock_guard lk(mu_);
    was = maximized_;
    // Read and flipped under one lock, so two quick calls give a maximize and an unmaximize even
    // if GTK has not yet reported the first.
    maximized_ = !was;
  }
  on_main([was](GtkHostWindow& me) {
    if (was)
      gtk_window_unmaximize(GTK_WINDOW(me.win_));
    else
      gtk_window_maximize(GTK_WINDOW(me.win_));
  });
}
bool GtkHostWindow::is_maximized() const {
  std::lock_guard lk(mu_);
  return maximized_;
}

// Takes logical units; an empty value lifts the limit. A stored size below the new minimum is
// raised at once, so size() does not wait for GTK.
void GtkHostWindow::set_min_size(std::optional<Size> s) {
  {
    std::lock_guard lk(mu_);
    min_ = s;
    size_ = clamp(size_);
  }
  on_main([](GtkHostWindow& me) { me.apply_min_size(); });
}

void GtkHostWindow::apply_min_size() {
  std::optional<Size> m;
  {
    std::lock_guard lk(mu_);
    // Copied out so that mu_ is free during the GTK call, which could run a handler that locks it.
    m = min_;
  }
  GdkGeometry g{};
  if (m) {
    g.min_width = int(m->w);
    g.min_height = int(m->h);
  }
  // The hints are in logical units like min_, so no scale is applied. Without a minimum the mask
  // is 0, which makes GTK ignore the zeroed geometry and drop an earlier limit.
  gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &g, m ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
}

// ---- files dragged in ----
//
// The view is the drop target. A drag of files from another program is taken here before the
// page sees it: its first motion asks for the list (announced as "drag-hover"), the drop asks
// again ("drag-drop"), and a leave that no drop follows is "drag-cancel". GTK sends a leave just
// before every drop, so the cancel waits for the main loop's next idle turn. Drags inside the
// page (no files, or started by the view itself) stay the page's.

void GtkHostWindow::connect_drops() {
  GtkWidget* v = GTK_WIDGET(view_);
  g_signal_connect(v, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(v, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(v, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(v, "drag-data-received", G_CALLBACK(on_drag_data), this);
}

// Motion arrives again and again during one drag. Only the first one for a context resets drag_
// and asks for the list; each one answers with a status, which tells the source that a copy would
// be accepted here.
gboolean GtkHostWindow::on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer self) {
  auto* me = static_cast<GtkHostWindow*>(self);
  if (!is_outside_file_drag(ctx)) return FALSE;
  if (me->drag_.ctx != ctx) {
    me->drag_ = IncomingDrag{ctx};
    gtk_drag_get_data(w, ctx, uri_list_atom(), time);
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkHostWindow::on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer self) {
  auto* me = static_cast<GtkHostWindow*>(self);
  if (me->drag_.ctx != ctx) return;
  // Keeps the leave from the view's later handlers, since the page was never told of this drag.
  g_signal_stop_emission_by_name(w, "drag-leave");
  me->drag_.left = true;
  g_idle_add(end_of_leave, me);
}

// Tells a real leave from the one before a drop. If a drop followed, dropping is set or its data
// has already reset drag_, and nothing is sent. After two leaves the first call clears ctx, so the
// second sends no further cancel.
gboolean GtkHostWindow::end_of_leave(gpointer self) {
  auto* me = static_cast<GtkHostWindow*>(self);
  if (me->drag_.left && !me->drag_.dropping && me->drag_.ctx) {
    me->drag_ = IncomingDrag{};
    me->send("drag-cancel", json::object{{"paths", json::array{}}});
  }
  return G_SOURCE_REMOVE;
}

gboolean GtkHostWindow::on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer self) {
  auto* me = static_cast<GtkHostWindow*>(self);
  if (!is_outside_file_drag(ctx)) return FALSE;
  // A drop on a context that is not being tracked starts a fresh record, so that on_drag_data()
  // will accept its data.
  if (me->drag_.ctx != ctx) me->drag_ = IncomingDrag{ctx};
  // Must be set before the data arrives, since on_drag_data() tells the drop's answer from the
  // hover's by this flag alone.
  me->drag_.dropping = true;
  gtk_drag_get_data(w, ctx, uri_list_atom(), time);
  return TRUE;
}

// Receives the answers to both requests, the one from the first motion and the one from the drop.
// Data for a context not tracked here belongs to the page and passes through.
void GtkHostWindow::on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                 guint time, gpointer self) {
  auto* me = static_cast<GtkHostWindow*>(self);
  if (me->drag_.ctx != ctx) return;
  g_signal_stop_emission_by_name(w, "drag-data-received");
  std::vector<std::string> paths = paths_of(data);
  if (me->drag_.dropping) {
    // Reports success only if at least one local path came out. The FALSE tells the source not to
    // delete its files, as this is a copy.
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    // Reset before the event goes out, so an idle call still waiting from the leave finds no
    // context and sends no cancel. The event is sent even with an empty list, which ends the hover
    // for the receiver.
    me->drag_ = IncomingDrag{};
    me->send("drag-drop", json::object{{"paths", json_paths(paths)}});
    return;
  }
  // One hover event per drag, even if the list is delivered more than once.
  if (!me->drag_.hovered) {
    me->drag_.hovered = true;
    me->send("drag-hover", json::object{{"paths", json_paths(paths)}});
  }
}

}  // namespace tw::shell::gtk
