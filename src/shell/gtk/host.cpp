#include "shell/gtk/host.h"

#include "core/folders.h"
#include "core/log.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "shell/gtk/main_loop.h"
#include "shell/process.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

namespace tw::shell::gtk {

GdkPixbuf* make_icon(int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  double k = size / 256.0;
  // A dark rounded square with a warm ring: the program's mark.
  double r = 48 * k, w = size;
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, w - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, w - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.11, 0.12, 0.15);
  cairo_fill(cr);
  cairo_set_line_width(cr, 30 * k);
  cairo_set_source_rgb(cr, 1.0, 0.55, 0.2);
  cairo_arc(cr, w / 2, w / 2, 74 * k, 0.35, 2 * M_PI - 0.35);
  cairo_stroke(cr);
  cairo_destroy(cr);
  GdkPixbuf* p = gdk_pixbuf_get_from_surface(s, 0, 0, size, size);
  cairo_surface_destroy(s);
  return p;
}

GtkHost::GtkHost(EventHub& hub, const Handlers& h, std::unique_ptr<X11Link> x)
    : hub_(hub), h_(h), x_(std::move(x)) {
  icon_ = make_icon(256);
  for (const auto& s : window_descs()) windows_.push_back(std::make_shared<GtkHostWindow>(s, hub_));
  monitors_ = read_monitors();
  // Monitors come and go; the list other threads read follows.
  g_signal_connect(gdk_screen_get_default(), "monitors-changed",
                   to_cb(+[](GdkScreen*, gpointer self) { static_cast<GtkHost*>(self)->read_monitors(); }), this);
  // Whatever another program puts on the clipboard is a change; the pictures' watcher counts them.
  g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
                   to_cb(+[](GtkClipboard*, GdkEvent*, gpointer self) { ++static_cast<GtkHost*>(self)->clipboard_seq_; }),
                   this);
}

GtkHost::~GtkHost() {
  if (icon_) g_object_unref(icon_);
}

namespace {

// The pages' web context. Their local storage (the page's own settings) is kept in the data
// folder, under the page's origin, which the page server keeps from run to run; cookies stay in
// memory and the page server's answers are not cached. Without a data folder nothing is kept.
WebKitWebContext* page_context() {
  auto dir = app_data_dir();
  if (!dir) return webkit_web_context_new_ephemeral();
  const std::string data = (*dir / "webview").string(), cache = (*dir / "webview" / "cache").string();
  WebKitWebsiteDataManager* m = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(m);
  g_object_unref(m);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return ctx;
}

}  // namespace

void GtkHost::create_windows(const std::string& origin, const std::string& token) {
  WebKitWebContext* ctx = page_context();
  for (auto& w : windows_)
    w->create(ctx, origin, icon_, [this](GtkHostWindow& win, const WindowEvent& e) { on_window_event(win, e); });
  for (auto& w : windows_) w->load(token);
}

std::shared_ptr<GtkHostWindow> GtkHost::gtk_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->desc().label == label) return w;
  return nullptr;
}

void GtkHost::on_window_event(GtkHostWindow& w, const WindowEvent& e) {
  if (h_.window_event) h_.window_event(*this, w, e);
}

// ---- HostApp ----

void GtkHost::emit_all(std::string_view event, const json::value& payload) { hub_.emit(event, payload, std::nullopt); }
void GtkHost::emit_all_text(std::string_view event, std::shared_ptr<const std::string> payload) {
  hub_.emit_text(event, payload, std::nullopt);
}
std::shared_ptr<Window> GtkHost::window(std::string_view label) { return gtk_window(label); }
std::shared_ptr<HostWindow> GtkHost::host_window(std::string_view label) { return gtk_window(label); }
std::vector<std::shared_ptr<Window>> GtkHost::windows() { return {windows_.begin(), windows_.end()}; }
void GtkHost::exit(int code) { exit_now(code); }
void GtkHost::post(std::function<void()> task) { post_main(std::move(task)); }

void GtkHost::quit_loop(int code) {
  post_main([this, code] {
    code_ = code;
    gtk_main_quit();
  });
}

// ---- the tray ----
//
// One AppIndicator, made by whichever comes first: the windows subsystem's set-up or the entry's
// description. An indicator has no click of its own: any click opens its menu, and the middle
// button activates the menu's first item (the one that opens the window).

void GtkHost::build_tray(const TrayDesc& t) {
  {
    std::lock_guard lk(mu_);
    tray_ = t;
  }
  if (!indicator_) {
    // The indicator reads its icon from a folder by name: the user's private one, written as a
    // new file and renamed into place, never through a link someone else left there.
    std::string dir;
    GdkPixbuf* png = make_icon(128);
    gchar* bytes = nullptr;
    gsize size = 0;
    auto folder = platform::private_work_folder("tray");
    if (folder && gdk_pixbuf_save_to_buffer(png, &bytes, &size, "png", nullptr, nullptr)) {
      auto part = folder->create_part("tarnwick-corvel-tray.png");
      std::error_code ec = part ? part->write(std::string_view(bytes, size)) : part.error();
      if (!ec) ec = part->commit("tarnwick-corvel-tray.png");
      if (ec) log::line("gtk: the tray icon was not written: " + ec.message());
      else dir = folder->path().string();
    } else {
      log::line("gtk: the tray icon was not written: " + (folder ? std::string("no PNG") : folder.error()));
    }
    g_free(bytes);
    g_object_unref(png);
    indicator_ = app_indicator_new("tarnwick-corvel", "tarnwick-corvel-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!dir.empty()) app_indicator_set_icon_theme_path(indicator_, dir.c_str());
    app_indicator_set_icon_full(indicator_, "tarnwick-corvel-tray", t.tooltip.c_str());
  }
  app_indicator_set_title(indicator_, t.tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  tray_items_.clear();
  for (const auto& [id, title] : t.menu) {
    if (id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    g_object_set_data_full(G_OBJECT(item), "tw-id", g_strdup(id.c_str()), g_free);
    g_signal_connect(item, "activate", to_cb(+[](GtkMenuItem* mi, gpointer self) {
                       auto* me = static_cast<GtkHost*>(self);
                       auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tw-id"));
                       if (me->tray() && me->h_.tray_event) me->h_.tray_event(*me, TrayEvent{"menu", id});
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    tray_items_.emplace_back(id, item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  if (!tray_items_.empty()) app_indicator_set_secondary_activate_target(indicator_, tray_items_.front().second);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void GtkHost::install_tray(const TrayDesc& t) {
  if (tray()) return;
  build_tray(t);
}

std::optional<TrayDesc> GtkHost::tray() const {
  std::lock_guard lk(mu_);
  return tray_;
}

void GtkHost::remove_tray() {
  {
    std::lock_guard lk(mu_);
    tray_.reset();
  }
  post_main([this] {
    if (indicator_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  });
}

void GtkHost::set_tray_titles(const std::vector<std::pair<std::string, std::string>>& menu) {
  for (const auto& [id, title] : menu) tray_set_title(id, title);
}

void GtkHost::tray_create(std::string_view tooltip, const std::vector<tw::TrayItem>& menu) {
  TrayDesc t;
  t.tooltip = std::string(tooltip);
  for (const auto& i : menu) t.menu.emplace_back(i.id, i.title);
  if (on_main_thread()) return build_tray(t);
  post_main([this, t] { build_tray(t); });
}

// GTK's own texts (the file chooser's) follow the page's language; set on the main thread, where
// every GTK widget is built.
void GtkHost::set_language(std::string_view lang) {
  post_main([lang = std::string(lang)] {
    platform::set_messages_language(lang);
    trace(fmt::format("language {}: {}", lang, g_dgettext("gtk30", "_Cancel")));
  });
}

void GtkHost::tray_set_title(std::string_view id, std::string_view title) {
  {
    std::lock_guard lk(mu_);
    if (!tray_) return;
    for (auto& [i, t] : tray_->menu)
      if (i == id) t = std::string(title);
  }
  post_main([this, id = std::string(id), title = std::string(title)] {
    for (auto& [i, item] : tray_items_)
      if (i == id) gtk_menu_item_set_label(GTK_MENU_ITEM(item), title.c_str());
  });
}

void GtkHost::tray_remove() { remove_tray(); }

}  // namespace tw::shell::gtk
