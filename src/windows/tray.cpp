/*
 * Turns one table of menu rows into the tray menu and its titles, and tray events into window
 * actions. Each path that opens "main" from the tray first records the tray as the source, because
 * show_at_mouse takes that mark during the call. A second start of the program opens "main" by the
 * same function but sets no source.
 */
#include "windows/tray.h"

#include "core/events.h"
#include "windows/hooks.h"
#include "windows/show.h"

#include <atomic>

namespace tw::windows {
namespace {
std::atomic<bool> g_tray_lang_set{false};
}

const std::vector<TrayRow>& tray_rows() {
  static const std::vector<TrayRow> rows = {
      {"open", "Открыть Tarnwick Corvel", "Open Tarnwick Corvel"},
      {"settings", "Настройки", "Settings"},
      {"quit", "Выйти", "Quit"},
  };
  return rows;
}

std::vector<TrayItem> tray_menu() {
  std::vector<TrayItem> menu;
  const auto& rows = tray_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Index 2 is the "quit" row, so reordering the table means changing this number too.
    if (i == 2) menu.push_back({"", ""});
    menu.push_back({rows[i].id, rows[i].ru});
  }
  return menu;
}

void build_tray() { desktop().tray_create(kTrayTooltip, tray_menu()); }

void set_tray_lang(std::string_view lang) {
  // exchange returns the old value, so the check starts on the first call only, however often the
  // language changes.
  if (!g_tray_lang_set.exchange(true)) start_named_copies_check();
  const bool en = lang == "en";
  for (const auto& r : tray_rows()) desktop().tray_set_title(r.id, en ? r.en : r.ru);
  desktop().set_language(en ? "en" : "ru");
}

void reset_tray_flag_for_tests() { g_tray_lang_set = false; }

void on_tray_event(App& app, const TrayEvent& e) {
  if (e.kind == TrayEvent::LeftClick) {
    if (auto m = app.window("main")) {
      set_open_source(OpenSource::Tray);
      show_at_mouse(*m, std::nullopt);
    }
    return;
  }
  if (e.kind != TrayEvent::MenuItem) return;
  if (e.item == "open" || e.item == "settings") {
    auto m = app.window("main");
    if (!m) return;
    // A window already in front stays where it is; "settings" still sends its event below.
    const bool in_front =
        m->is_visible() && desktop().foreground() == std::optional<std::string>("main");
    if (!in_front) {
      set_open_source(OpenSource::Tray);
      show_at_mouse(*m, std::nullopt);
    }
    if (e.item == "settings") m->emit(events::kTraySettings, nullptr);
  } else if (e.item == "quit") {
    // Windows and icon go first, so nothing is left to click while the quit thread runs.
    for (auto& w : app.windows()) w->hide();
    desktop().tray_remove();
    start_quit_thread();
  }
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  print_line("Попытка повторного запуска! Разворачиваем окно.");
  if (auto m = app.window("main")) show_at_mouse(*m, std::nullopt);
}

}  // namespace tw::windows
