// Entry: flags, the web runtime's environment, the handlers of the shell, then the host's loop.
#include "app/program.h"
#include "app/startup.h"
#include "commands/dispatch.h"
#include "commands/flags.h"
#include "core/folders.h"
#include "windows/show.h"
#include "core/log.h"
#include "shell/desktop_module.h"
#include "shell/headless/desktop.h"
#include "shell/headless/headless.h"
#include "shell/process.h"
#include "shell/shell_config.h"
#include "shell/stdio.h"

#include <fmt/format.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool stdio = false, headless = false, desktop = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") {
      fmt::print("{}\n", tw::kAppVersion);
      return 0;
    }
    if (args[i] == "--list-commands") {
      tw::program::register_all_commands();
      tw::cmd::print_command_list();
      return 0;
    }
    if (args[i] == "--stdio") stdio = true;
    if (args[i] == "--headless") headless = true;
    if (args[i] == "--desktop") desktop = true;
  }
  // Standard output carries the JSON lines alone from here on; the log's echo goes to stderr.
  if (stdio) tw::shell::stdio_claim_stdout();

  // In this order: the web runtime's environment, the start flags, the handlers, then the host.
  // (Window ghosting is a Windows matter; no host here has it.)
  tw::shell::prepare_web_runtime_env();
  if (tw::startup::has_autostart(args)) {
    // The launch flag and the one-shot flag that swallows the first show.
    tw::windows::note_autostart_start();
  }

  tw::program::register_all_commands();
  const tw::startup::Services services = tw::program::services();
  // The handlers, in the order the host registers them.
  tw::shell::Handlers h = tw::program::handlers(services, tw::app_data_dir());

  // The host. The desktop host (GTK, a module of its own) runs when a display is there and
  // windows are wanted: not with "--headless", and not for the stdio harness unless "--desktop"
  // asks for windows too. Otherwise the headless host serves the page on loopback.
  tw::shell::RunOptions opts{args, stdio};
  if (!headless && (!stdio || desktop) && tw::shell::display_named()) {
    auto module = tw::shell::load_desktop_module();
    if (!module)
      tw::log::line(fmt::format("gtk: the desktop host cannot be loaded: {}; the headless host runs instead",
                                module.error()));
    else if ((*module)->open_desktop())
      tw::shell::exit_now((*module)->run(std::move(h), opts));
  }
  // Without a display the desktop's facilities come from a scenario.
  tw::shell::install_headless_desktop();
  tw::shell::exit_now(tw::shell::run_headless(std::move(h), opts));
}
