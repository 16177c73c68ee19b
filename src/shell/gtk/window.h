// One window of the GTK host: a GtkWindow holding a WebKitWebView that shows one page of the
// loopback server. Its state (visible, focus, position, size …) is kept here as GTK reports it,
// so any thread can read it; changes made from other threads are handed to the main thread.
#pragma once

#include "shell/events.h"
#include "shell/host.h"
#include "shell/shell_config.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::shell::gtk {

class GtkHostWindow;
using WindowEventSink = std::function<void(GtkHostWindow&, const WindowEvent&)>;

class GtkHostWindow : public HostWindow {
 public:
  GtkHostWindow(const WindowDesc& desc, EventHub& hub);
  ~GtkHostWindow() override;

  // Main thread: makes the window (hidden) and its view; `origin` is the server's address, whose
  // pages alone the view may show.
  void create(WebKitWebContext* ctx, std::string origin, GdkPixbuf* icon, WindowEventSink sink);
  // Main thread: loads the window's page; the run's token goes in the address's fragment, which
  // no request carries (the page takes it out of the address at once).
  void load(const std::string& token);

  std::string label() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  void show() override;
  void hide() override;
  void set_focus() override;
  Point position() const override;
  Size size() const override;
  void set_position(Point p) override;
  void set_size(Size s) override;
  void set_always_on_top(bool on) override;
  double scale_factor() const override;
  void set_zoom(double zoom) override;
  double zoom() const override;
  void emit(std::string_view event, const json::value& payload) override;

  void center() override;
  void minimize() override;
  bool is_minimized() const override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  void set_min_size(std::optional<Size> s) override;
  bool always_on_top() const override;

  const WindowDesc& desc() const { return desc_; }
  GtkWidget* widget() const { return win_; }
  // The X window of the toplevel (0 before it is realized).
  std::uint64_t xid() const { return xid_.load(); }

 private:
  // Runs `fn` on the main thread: now when already there.
  void on_main(std::function<void(GtkHostWindow&)> fn);
  Size clamp(Size s) const;  // physical, by the minimum size
  void apply_min_size();      // main thread
  void send(const std::string& kind, json::object data = {});

  // Files dragged in from other programs (the windows that take drops).
  void connect_drops();
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer);
  static gboolean end_of_leave(gpointer);

  WindowDesc desc_;
  EventHub& hub_;
  WindowEventSink sink_;
  std::string origin_;
  std::string token_;
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<std::uint64_t> xid_{0};
  std::chrono::steady_clock::time_point last_crash_{};  // main thread

  mutable std::mutex mu_;
  bool visible_ = false, focused_ = false, minimized_ = false, maximized_ = false, on_top_ = false;
  Point pos_;
  Size size_;  // physical
  std::optional<Size> min_;  // logical
  double scale_ = 1.0;
  double zoom_ = 1.0;

  // The drag of files over the window now (main thread only).
  struct IncomingDrag {
    GdkDragContext* ctx = nullptr;
    bool hovered = false;   // the hover has been announced
    bool dropping = false;  // the drop has begun: the leave before it is no cancel
    bool left = false;
  } drag_;
};

// The files of a text/uri-list selection, as local paths in the order given; other addresses
// are left out.
std::vector<std::string> paths_of(GtkSelectionData* data);

}  // namespace tw::shell::gtk
