#include "core/desktop.h"

#include <atomic>

namespace tw {
namespace {

// The desktop before a host has set one: it knows nothing and can do nothing.
class NoDesktop final : public Desktop {
 public:
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<Point> cursor() override { return std::nullopt; }
  std::optional<std::string> foreground() override { return std::nullopt; }
  std::optional<bool> is_maximized(std::string_view) override { return std::nullopt; }
  void set_min_size(std::string_view, Size) override {}
  void bring_to_front(std::string_view) override {}
  std::expected<HotkeyHandle, std::string> register_hotkey(Hotkey,
                                                           std::function<void()>) override {
    return std::unexpected(std::string("global shortcuts are not available on this desktop"));
  }
  void unregister_hotkey(HotkeyHandle) override {}
  void tray_create(std::string_view, const std::vector<TrayItem>&) override {}
  void tray_set_title(std::string_view, std::string_view) override {}
  void tray_remove() override {}
  std::optional<Rect> editor_window() override { return std::nullopt; }
  std::expected<DragOutcome, std::string> drag_file(std::string_view,
                                                    const std::string&) override {
    return std::unexpected(std::string("drag and drop is not available on this desktop"));
  }
  std::vector<std::string> clipboard_files() override { return {}; }
  std::uint32_t effects_build() override { return 0; }
  void extend_frame(std::string_view, int) override {}
  void set_window_attribute(std::string_view, std::uint32_t, std::int32_t) override {}
};

NoDesktop g_none;
std::atomic<Desktop*> g_desktop{nullptr};

}  // namespace

Desktop& desktop() {
  Desktop* d = g_desktop.load(std::memory_order_acquire);
  return d ? *d : g_none;
}
void set_desktop(Desktop* d) { g_desktop.store(d, std::memory_order_release); }

}  // namespace tw
