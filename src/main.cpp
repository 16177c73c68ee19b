// Entry: flags, the web runtime's environment, the handlers of the shell, then the host's loop.
#include "app/program.h"
#include "app/startup.h"
#include "commands/dispatch.h"
#include "commands/flags.h"
#include "core/folders.h"
#include "windows/show.h"
#include "core/log.h"
#include "core/paths.h"
#include "shell/desktop_module.h"
#include "shell/headless/desktop.h"
#include "shell/headless/headless.h"
#include "shell/process.h"
#include "shell/shell_config.h"
#include "shell/stdio.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The options the program reads, for --help and for naming the others.
struct Option {
  std::string_view name, what;
};
constexpr Option kOptions[] = {
    {"--stdio", "answer commands as JSON lines on standard input and output (for tests and scripts)"},
    {"--headless", "show no windows: serve the page on loopback and print its address"},
    {"--desktop", "with --stdio: show the windows as well, when a display is there"},
    {"--autostart", "started with the session: stay in the tray until the window is asked for"},
    {"--list-commands", "print every command with its mode and whether it is bound, then exit"},
    {"--version", "print the version, then exit"},
    {"--help", "print these options, then exit"},
};

void print_help() {
  std::string out = "usage: tarnwick-corvel [options]\n";
  for (const Option& o : kOptions) out += fmt::format("  {:<16} {}\n", o.name, o.what);
  fmt::print("{}", out);
}

bool known(std::string_view a) {
  for (const Option& o : kOptions)
    if (o.name == a) return true;
  return false;
}

// An option as standard error shows it: control characters (a terminal's escape sequences, line
// breaks) and, in a text that is not UTF-8, every byte past ASCII are written as escapes, so the
// line is only text and stays one line.
std::string shown(std::string_view s) {
  const bool utf8 = tw::paths::is_valid_utf8(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto after = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f || (c >= 0x80 && !utf8)) out += fmt::format("\\x{:02x}", c);
    else if (c == 0xc2 && after >= 0x80 && after <= 0x9f) out += fmt::format("\\u{:04x}", s[++i] & 0xff);  // C1
    else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool stdio = false, headless = false, desktop = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help") {
      print_help();
      return 0;
    }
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
    // Launchers may add options of their own: named, and the program starts all the same.
    if (args[i].starts_with("-") && !known(args[i]))
      fmt::print(stderr, "tarnwick-corvel: unknown option {} (ignored; --help lists the options)\n",
                 shown(args[i]));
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
