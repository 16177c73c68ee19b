// The desktop shell's fixed configuration: the product's identity, the two windows, the tray
// menu, the page's security policy and the asset scope.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

inline constexpr std::string_view kProductName = "Tarnwick Corvel";

// One window of the program, as created (hidden) before set-up runs. Sizes are logical pixels.
struct WindowDesc {
  std::string label;
  std::string page;  // file of the page, relative to the page's root
  std::string title;
  double width = 0, height = 0;
  std::optional<std::pair<double, double>> min_size;
  bool visible = false;
  bool decorations = false;
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool focused = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool file_drops = false;  // drops become window events for the window-event handler
};

// "main" and "quick", in this order.
const std::vector<WindowDesc>& window_descs();
const WindowDesc* window_desc(std::string_view label);
// The window whose page is this file ("index.html" -> "main"); none for other files.
const WindowDesc* window_for_page(std::string_view page);

struct TrayItem {
  std::string_view id, ru, en;
};
// "open", "settings", "quit" with their Russian and English titles.
const std::vector<TrayItem>& tray_items();

struct TrayDesc {
  std::string tooltip;
  std::vector<std::pair<std::string, std::string>> menu;  // id, title
  bool menu_on_left_click = false;
};
// The tray as the entry builds it: Russian titles.
TrayDesc default_tray();

// The vendor's web server base address: $TW_VENDOR_URL, else the built-in one.
std::string vendor_base_url();
// Scheme, host and port of an address ("https://a.b/c" -> "https://a.b").
std::string origin_of(std::string_view url);

// The page's Content-Security-Policy, one line. `shell_origin` serves the page and the asset
// route; the command channel is its WebSocket (ws://…, same host and port). Pictures may also
// come from the stock site's CDN (vendor::stock_cdn_url).
std::string content_security_policy(std::string_view shell_origin, std::string_view vendor_origin);

// The 23 file-name patterns of the asset scope ("**/*.[wW][aA][vV]" …).
const std::vector<std::string>& asset_scope_patterns();

}  // namespace tw::shell
