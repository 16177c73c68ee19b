// The program's handlers of shell events: a second start and the tray.
#pragma once

#include "app/startup.h"
#include "shell/host.h"

namespace tw::startup {

// Writes "Попытка повторного запуска! Разворачиваем окно." to standard output and brings the
// window "main" forward. The arguments and folder of the second start are not used.
void on_second_instance(shell::HostApp& app, shell::SecondStart s);

// The tray's "quit": hides every window, takes the tray icon down and starts the quit thread.
void on_tray_event(shell::HostApp& app, const shell::TrayEvent& e, const Services& s,
                   std::optional<std::filesystem::path> dir);

}  // namespace tw::startup
