// The program as the entry point assembles it: the features built into it and the handlers that
// the window host calls.
#pragma once

#include "app/startup.h"
#include "shell/host.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::program {

// Binds every feature's command bodies.
void register_all_commands();

// The services that set-up and quit call of the features.
startup::Services services();

// The handlers for the window host, in their order: set-up, second start, tray, window events,
// commands, and the stdio shell events of the features.
shell::Handlers handlers(const startup::Services& services,
                         std::optional<std::filesystem::path> data_dir);

}  // namespace tw::program
