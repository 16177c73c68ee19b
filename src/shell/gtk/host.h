// The GTK host's application handle and desktop in one: the windows, the main thread's queue,
// the tray (an AppIndicator), and what the desktop gives the windows subsystem.
//
// Window effects of other desktops — a composited frame extended into the window, backdrop
// attributes, the system build number that tells which of them exist, and a window ghosting
// switch — have no counterpart on an X desktop: `effects_build` answers 0, and `extend_frame`
// and `set_window_attribute` do nothing. This is the one place where that is decided.
#pragma once

#include "core/desktop.h"
#include "shell/events.h"
#include "shell/gtk/window.h"
#include "shell/gtk/x11.h"
#include "shell/host.h"

#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::shell::gtk {

class GtkHost final : public HostApp, public Desktop {
 public:
  GtkHost(EventHub& hub, const Handlers& h, std::unique_ptr<X11Link> x);
  ~GtkHost() override;

  // Main thread: the windows, hidden, their pages of `origin` loaded with the run's token.
  void create_windows(const std::string& origin, const std::string& token);
  std::shared_ptr<GtkHostWindow> gtk_window(std::string_view label);
  // Main thread: the tray as the entry describes it, unless set-up made one already.
  void install_tray(const TrayDesc& t);
  // Ends the main loop; run_gtk returns `code`.
  void quit_loop(int code);
  int exit_code() const { return code_; }

  // HostApp
  void emit_all(std::string_view event, const json::value& payload) override;
  void emit_all_text(std::string_view event, std::shared_ptr<const std::string> payload) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  void exit(int code) override;
  void post(std::function<void()> task) override;
  std::shared_ptr<HostWindow> host_window(std::string_view label) override;
  std::optional<TrayDesc> tray() const override;
  void remove_tray() override;
  void set_tray_titles(const std::vector<std::pair<std::string, std::string>>& menu) override;

  // Desktop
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
  void set_language(std::string_view lang) override;
  void tray_remove() override;
  std::optional<Rect> editor_window() override;
  std::expected<DragOutcome, std::string> drag_files(std::string_view label,
                                                     const std::vector<std::string>& paths) override;
  std::vector<std::string> clipboard_files() override;
  std::uint32_t clipboard_sequence() override;
  std::optional<ClipboardPicture> clipboard_picture() override;
  std::uint32_t effects_build() override;
  void extend_frame(std::string_view label, int margin) override;
  void set_window_attribute(std::string_view label, std::uint32_t attribute, std::int32_t value) override;
  std::expected<WindowPicture, std::string> capture_window(std::string_view label) override;

 private:
  std::vector<Monitor> read_monitors();  // main thread
  void build_tray(const TrayDesc& t);     // main thread
  void on_window_event(GtkHostWindow& w, const WindowEvent& e);

  EventHub& hub_;
  const Handlers& h_;
  std::unique_ptr<X11Link> x_;
  std::vector<std::shared_ptr<GtkHostWindow>> windows_;
  GdkPixbuf* icon_ = nullptr;
  int code_ = 0;

  std::atomic<std::uint32_t> clipboard_seq_{0};  // owner changes of the clipboard seen

  mutable std::mutex mu_;
  std::vector<Monitor> monitors_;  // as last read on the main thread
  std::optional<TrayDesc> tray_;

  // Main thread only.
  AppIndicator* indicator_ = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> tray_items_;
};

// The program's icon, drawn at `size` pixels.
GdkPixbuf* make_icon(int size);

}  // namespace tw::shell::gtk
