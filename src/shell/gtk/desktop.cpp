// What the GTK host gives the windows subsystem of the desktop: monitors from GDK, the pointer,
// the window in front, the shortcuts and the editor's window through X, drags out of the
// program and the clipboard's files through GTK.
#include "core/log.h"
#include "shell/gtk/host.h"
#include "shell/gtk/main_loop.h"

#include <fmt/format.h>

#include <future>
#include <sstream>

namespace tw::shell::gtk {

namespace {
Rect physical(const GdkRectangle& r, double k) { return Rect{r.x * k, r.y * k, r.width * k, r.height * k}; }
}  // namespace

std::vector<Monitor> GtkHost::read_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  for (int i = 0, n = d ? gdk_display_get_n_monitors(d) : 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    double k = gdk_monitor_get_scale_factor(m);
    out.push_back(Monitor{physical(g, k), physical(wa, k), k});
  }
  std::lock_guard lk(mu_);
  monitors_ = out;
  return out;
}

std::vector<Monitor> GtkHost::monitors() {
  // Work areas change with the panels; read afresh unless the main thread is busy.
  if (auto m = call_main<std::vector<Monitor>>([this] { return read_monitors(); }, std::chrono::milliseconds(500)))
    return *m;
  std::lock_guard lk(mu_);
  return monitors_;
}

std::optional<Point> GtkHost::cursor() { return x_->cursor(); }

std::optional<std::string> GtkHost::foreground() {
  std::uint64_t front = x_->active_window();
  if (!front) return std::nullopt;
  for (auto& w : windows_)
    if (w->is_visible() && x_->within(front, w->xid())) return w->label();
  return std::nullopt;
}

std::optional<bool> GtkHost::is_maximized(std::string_view label) {
  if (auto w = gtk_window(label)) return w->is_maximized();
  return std::nullopt;
}

void GtkHost::set_min_size(std::string_view label, Size logical) {
  if (auto w = gtk_window(label)) w->set_min_size(logical);
}

void GtkHost::bring_to_front(std::string_view label) {
  if (auto w = gtk_window(label)) w->set_focus();
}

std::expected<HotkeyHandle, std::string> GtkHost::register_hotkey(Hotkey desc, std::function<void()> on_press) {
  return x_->grab(desc, std::move(on_press));
}
void GtkHost::unregister_hotkey(HotkeyHandle h) { x_->ungrab(h); }

std::optional<Rect> GtkHost::editor_window() { return x_->editor_window(); }

// ---- a drag of files out of the program ----
//
// The drag starts from the window's toplevel (not the view, whose own drags are the page's) and
// offers the files as a text/uri-list. It ends when the user drops or gives up; a target that
// took the files makes it "dropped".

namespace {
struct OutDrag {
  std::vector<std::string> uris;
  std::promise<std::expected<DragOutcome, std::string>> done;
  bool finished = false;
  GtkWidget* source = nullptr;
  gulong on_get = 0, on_end = 0;

  void finish(std::expected<DragOutcome, std::string> r) {
    if (finished) return;
    finished = true;
    if (on_get) g_signal_handler_disconnect(source, on_get);
    if (on_end) g_signal_handler_disconnect(source, on_end);
    on_get = on_end = 0;
    done.set_value(std::move(r));
  }
};

void start_out_drag(const std::shared_ptr<OutDrag>& job, GtkWidget* source) {
  if (!source || !gtk_widget_get_realized(source))
    return job->finish(std::unexpected(std::string("the window is not on the screen")));
  job->source = source;
  // The job lives while the handlers may run: `finish` disconnects them before it goes.
  job->on_get = g_signal_connect(source, "drag-data-get",
                                 to_cb(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer p) {
                                   auto* j = static_cast<OutDrag*>(p);
                                   std::vector<gchar*> uris;
                                   for (auto& u : j->uris) uris.push_back(u.data());
                                   uris.push_back(nullptr);
                                   gtk_selection_data_set_uris(sel, uris.data());
                                 }),
                                 job.get());
  job->on_end = g_signal_connect(source, "drag-end", to_cb(+[](GtkWidget*, GdkDragContext* ctx, gpointer p) {
                                   static_cast<OutDrag*>(p)->finish(DragOutcome{bool(gdk_drag_drop_succeeded(ctx))});
                                 }),
                                 job.get());
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(source, targets, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE),
                                                        1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!ctx) job->finish(std::unexpected(std::string("the desktop did not start the drag")));
}
}  // namespace

std::expected<DragOutcome, std::string> GtkHost::drag_files(std::string_view label,
                                                            const std::vector<std::string>& paths) {
  auto job = std::make_shared<OutDrag>();
  for (const auto& path : paths) {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
      std::string why = err ? err->message : "not an absolute path";
      if (err) g_error_free(err);
      return std::unexpected(fmt::format("{}: {}", path, why));
    }
    job->uris.emplace_back(uri);
    g_free(uri);
  }
  if (job->uris.empty()) return std::unexpected(std::string("no file to drag"));
  auto answer = job->done.get_future();
  auto w = gtk_window(label);
  GtkWidget* source = w ? w->widget() : nullptr;
  post_main([job, source] { start_out_drag(job, source); });
  if (on_main_thread()) {
    // Called on the main thread: the loop keeps running here until the drag is over.
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
  }
  return answer.get();
}

// ---- the clipboard ----

std::vector<std::string> GtkHost::clipboard_files() {
  auto read = []() -> std::vector<std::string> {
    std::vector<std::string> out;
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // File managers of GNOME's kind: a verb line ("copy" or "cut"), then one address a line.
    if (GtkSelectionData* d = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("x-special/gnome-copied-files"))) {
      int n = 0;
      const guchar* bytes = gtk_selection_data_get_data_with_length(d, &n);
      std::istringstream lines(std::string(reinterpret_cast<const char*>(bytes), n > 0 ? n : 0));
      std::string line;
      std::getline(lines, line);
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (gchar* p = g_filename_from_uri(line.c_str(), nullptr, nullptr)) {
          out.emplace_back(p);
          g_free(p);
        }
      }
      gtk_selection_data_free(d);
      if (!out.empty()) return out;
    }
    if (GtkSelectionData* d = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("text/uri-list"))) {
      out = paths_of(d);
      gtk_selection_data_free(d);
    }
    return out;
  };
  return call_main<std::vector<std::string>>(read, std::chrono::milliseconds(3000)).value_or(std::vector<std::string>{});
}

// ---- a picture of a window ----
//
// The toplevel's own GDK window holds all of it: the program's windows have no frame of the
// window manager's, so the window's outer size is its size here.

std::expected<WindowPicture, std::string> GtkHost::capture_window(std::string_view label) {
  using Picture = std::expected<WindowPicture, std::string>;
  const auto failed = [] { return Picture(std::unexpected(std::string("не удалось снять окно"))); };
  auto w = gtk_window(label);
  if (!w) return failed();
  std::function<Picture()> take = [w, failed]() -> Picture {
    GtkWidget* win = w->widget();
    GdkWindow* gw = win ? gtk_widget_get_window(win) : nullptr;
    if (!gw || !gtk_widget_get_visible(win) || w->is_minimized() || !gdk_window_is_viewable(gw))
      return WindowPicture{};
    const int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
    if (width <= 0 || height <= 0) return WindowPicture{};
    // In physical pixels: the picture is the window's size times its scale.
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, width, height);
    if (!pb) return failed();
    WindowPicture p{gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb), {}};
    const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* bytes = gdk_pixbuf_read_pixels(pb);
    if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || channels < 3 || !bytes) {
      g_object_unref(pb);
      return failed();
    }
    p.rgb.resize(std::size_t(p.width) * std::size_t(p.height) * 3);
    std::uint8_t* out = p.rgb.data();
    for (int y = 0; y < p.height; ++y) {
      const guchar* row = bytes + std::size_t(y) * std::size_t(stride);
      for (int x = 0; x < p.width; ++x, row += channels) {
        *out++ = row[0];
        *out++ = row[1];
        *out++ = row[2];
      }
    }
    g_object_unref(pb);
    return p;
  };
  return call_main(std::move(take), std::chrono::milliseconds(3000)).value_or(failed());
}

// ---- the clipboard's pictures ----

std::uint32_t GtkHost::clipboard_sequence() { return clipboard_seq_.load(); }

// The picture as image/png, the form X programs offer pictures in.
std::optional<ClipboardPicture> GtkHost::clipboard_picture() {
  auto read = []() -> std::optional<ClipboardPicture> {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkSelectionData* d = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("image/png"));
    if (!d) return std::nullopt;
    int n = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(d, &n);
    std::optional<ClipboardPicture> out;
    if (bytes && n > 0) out = ClipboardPicture{ClipboardPicture::Format::png, std::string(reinterpret_cast<const char*>(bytes), n)};
    gtk_selection_data_free(d);
    return out;
  };
  return call_main<std::optional<ClipboardPicture>>(read, std::chrono::milliseconds(3000)).value_or(std::nullopt);
}

// ---- window effects: none on this desktop (see host.h) ----

std::uint32_t GtkHost::effects_build() { return 0; }
void GtkHost::extend_frame(std::string_view, int) {}
void GtkHost::set_window_attribute(std::string_view, std::uint32_t, std::int32_t) {}

}  // namespace tw::shell::gtk
