#include "app/handlers.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace tw::startup {

void on_second_instance(shell::HostApp& app, shell::SecondStart) {
  static const char msg[] = "Попытка повторного запуска! Разворачиваем окно.\n";
  std::fflush(stdout);
  (void)!::write(STDOUT_FILENO, msg, sizeof msg - 1);
  // Placing the window near the pointer comes with the windows part (show_at_mouse).
  if (auto w = app.window("main")) {
    w->show();
    w->set_focus();
  }
}

void on_tray_event(shell::HostApp& app, const shell::TrayEvent& e, const Services& s,
                   std::optional<std::filesystem::path> dir) {
  if (e.kind == "menu" && e.id == "quit") {
    for (auto& w : app.windows()) w->hide();
    app.remove_tray();
    std::thread([&app, s, dir] { quit_app_thread(app, s, dir); }).detach();
  }
  // Clicks, "open" and "settings" show the window through the windows part (show_at_mouse).
}

}  // namespace tw::startup
