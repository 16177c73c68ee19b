/*
 * Builds the shell's fixed tables and the strings derived from addresses. Windows, tray entries
 * and asset patterns are function-local statics, made at the first call and then handed out by
 * reference; the window lookups return pointers into their table. The security policy is put
 * together anew at each call from the two origins it is given and the stock CDN's address.
 */
#include "shell/shell_config.h"

#include "core/vendor.h"

#include <fmt/format.h>

namespace tw::shell {

const std::vector<WindowDesc>& window_descs() {
  static const std::vector<WindowDesc> descs = [] {
    // Fields not set here keep WindowDesc's defaults, so both windows start hidden and without
    // decorations.
    WindowDesc main;
    main.label = "main";
    main.page = "index.html";
    main.title = std::string(kProductName);
    main.width = 1336;
    main.height = 829;
    main.min_size = std::pair{380.0, 320.0};
    main.transparent = true;
    main.resizable = true;
    main.file_drops = true;

    WindowDesc quick;
    quick.label = "quick";
    quick.page = "quick.html";
    quick.title = std::string(kProductName);
    quick.width = 300;
    quick.height = 400;
    quick.resizable = false;
    quick.always_on_top = true;
    quick.skip_taskbar = true;
    return std::vector<WindowDesc>{main, quick};
  }();
  return descs;
}

// The match is exact and heeds case. The pointer stays valid while the program runs, because the
// table is never changed after it is made.
const WindowDesc* window_desc(std::string_view label) {
  for (const auto& s : window_descs())
    if (s.label == label) return &s;
  return nullptr;
}

const WindowDesc* window_for_page(std::string_view page) {
  for (const auto& s : window_descs())
    if (s.page == page) return &s;
  return nullptr;
}

const std::vector<TrayItem>& tray_items() {
  static const std::vector<TrayItem> items = {
      {"open", "Открыть Tarnwick Corvel", "Open Tarnwick Corvel"},
      {"settings", "Настройки", "Settings"},
      {"quit", "Выйти", "Quit"},
  };
  return items;
}

TrayDesc default_tray() {
  TrayDesc t;
  t.tooltip = std::string(kProductName);
  // The menu keeps the order of tray_items.
  for (const auto& i : tray_items()) t.menu.emplace_back(std::string(i.id), std::string(i.ru));
  return t;
}

std::string vendor_base_url() { return vendor::base_url(); }

std::string origin_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

std::string content_security_policy(std::string_view shell, std::string_view vendor) {
  // The command channel is the WebSocket of the same host and port.
  std::string ipc(shell);
  if (ipc.starts_with("http://")) ipc.replace(0, 4, "ws");
  else if (ipc.starts_with("https://")) ipc.replace(0, 5, "wss");
  const std::vector<std::string> directives = {
      "default-src 'self'",
      "script-src 'self' 'unsafe-inline'",
      "style-src 'self' 'unsafe-inline'",
      // Stock clips' posters come from the stock site's CDN.
      fmt::format("img-src 'self' data: blob: asset: {} {} {}", shell, vendor, origin_of(vendor::stock_cdn_url())),
      // Media only from the page's own server (and the vendor's): never another local server.
      fmt::format("media-src 'self' blob: asset: {} {}", shell, vendor),
      fmt::format("font-src 'self' data: asset: {}", shell),
      fmt::format("connect-src 'self' ipc: {} asset: {} {} ws://localhost:3421 http://localhost:3421",
                  ipc, shell, vendor),
      "object-src 'none'",
      "base-uri 'self'",
      "frame-src 'none'",
  };
  return fmt::format("{}", fmt::join(directives, "; "));
}

const std::vector<std::string>& asset_scope_patterns() {
  // Each letter is a class of both its cases, so "a.WaV" matches even where globbing heeds case.
  // The last pattern requires the 2: a plain .woff file is not covered.
  static const std::vector<std::string> p = {
      "**/*.[wW][aA][vV]",     "**/*.[mM][pP]3",        "**/*.[oO][gG][gG]",
      "**/*.[fF][lL][aA][cC]", "**/*.[mM]4[aA]",        "**/*.[aA][aA][cC]",
      "**/*.[aA][iI][fF]",     "**/*.[aA][iI][fF][fF]", "**/*.[oO][pP][uU][sS]",
      "**/*.[wW][mM][aA]",     "**/*.[mM][pP]4",        "**/*.[mM][oO][vV]",
      "**/*.[mM]4[vV]",        "**/*.[wW][eE][bB][mM]", "**/*.[jJ][pP][gG]",
      "**/*.[jJ][pP][eE][gG]", "**/*.[pP][nN][gG]",     "**/*.[wW][eE][bB][pP]",
      "**/*.[gG][iI][fF]",     "**/*.[bB][mM][pP]",     "**/*.[tT][tT][fF]",
      "**/*.[oO][tT][fF]",     "**/*.[wW][oO][fF][fF]2",
  };
  return p;
}

}  // namespace tw::shell
