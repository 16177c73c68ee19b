// Entry: flags, the web runtime's environment, the handlers of the shell, then the host's loop.
#include "app/handlers.h"
#include "app/startup.h"
#include "commands/core_commands.h"
#include "commands/dispatch.h"
#include "commands/flags.h"
#include "core/folders.h"
#include "feature_bodies.h"
#include "shell/headless/headless.h"
#include "shell/process.h"
#include "shell/shell_config.h"
#include "shell/stdio.h"

#include <fmt/format.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool stdio = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") {
      fmt::print("{}\n", tw::kAppVersion);
      return 0;
    }
    if (args[i] == "--list-commands") {
      tw::register_features();
      tw::cmd::register_core_commands();
      tw::cmd::print_command_list();
      return 0;
    }
    if (args[i] == "--stdio") stdio = true;
  }
  // Standard output carries the JSON lines alone from here on; the log's echo goes to stderr.
  if (stdio) tw::shell::stdio_claim_stdout();

  // 1–2: the web runtime's environment, then the start flags.
  tw::shell::prepare_web_runtime_env();
  if (tw::startup::has_autostart(args)) {
    tw::cmd::launched_by_autostart_flag.exchange(true);
    // The one-shot flag that swallows the first show belongs to the windows part, which sets
    // it here once it is part of the program.
  }
  // 3: window ghosting is a Windows matter; no host here has it.

  tw::register_features();
  tw::cmd::register_core_commands();
  const tw::startup::Services services = tw::startup::program_services();
  const std::optional<std::filesystem::path> dir = tw::app_data_dir();

  // 4–5: the handlers, in their order.
  tw::shell::Handlers h;
  h.setup = [&](tw::shell::HostApp& app) { tw::startup::setup_app(app, services, dir); };
  h.second_instance = tw::startup::on_second_instance;
  h.tray = tw::shell::default_tray();
  h.tray_event = [&](tw::shell::HostApp& app, const tw::shell::TrayEvent& e) {
    tw::startup::on_tray_event(app, e, services, dir);
  };
  // The window-event handler (drops) comes with the windows part.
  h.command = [](std::string name, tw::json::value a, std::string window, tw::cmd::ReplyFn reply) {
    tw::cmd::invoke(name, std::move(a), std::move(window), std::move(reply));
  };

  // 6–7: the host. The headless one serves the page on loopback; the desktop host (GTK) is
  // picked here when it is built and a display is present.
  tw::shell::RunOptions opts{args, stdio};
  tw::shell::exit_now(tw::shell::run_headless(std::move(h), opts));
}
