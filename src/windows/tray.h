// The tray icon's menu in the page's language, its click and menu handler, and what a second
// start of the program does.
#pragma once

#include "core/app.h"
#include "core/desktop.h"

#include <string>
#include <string_view>
#include <vector>

namespace tw::windows {

inline constexpr const char* kTrayTooltip = "Tarnwick Corvel";

struct TrayRow {
  const char* id;
  const char* ru;
  const char* en;
};
// The menu table: ids with their Russian and English titles, in menu order.
const std::vector<TrayRow>& tray_rows();
// The menu as the start-up builds it: Russian titles, a separator before "quit".
std::vector<TrayItem> tray_menu();
// Builds the tray with its tooltip and menu.
void build_tray();

void set_tray_lang(std::string_view lang);
void on_tray_event(App& app, const TrayEvent& e);
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// For tests: the tray-language flag back to its value at start.
void reset_tray_flag_for_tests();

}  // namespace tw::windows
