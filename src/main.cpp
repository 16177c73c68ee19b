// Entry: flags, environment, start-up, then the host's loop.
#include "commands/core_commands.h"
#include "commands/dispatch.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/log.h"
#include "feature_bodies.h"
#include "shell/stdio.h"

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <system_error>
#include <unistd.h>

int main(int argc, char** argv) {
  bool stdio = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      fmt::print("{}\n", tw::kAppVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--list-commands") == 0) {
      tw::register_features();
      tw::cmd::register_core_commands();
      tw::cmd::print_command_list();
      return 0;
    }
    if (std::strcmp(argv[i], "--stdio") == 0) stdio = true;
  }
  if (stdio) tw::shell::stdio_claim_stdout();
  auto dir = tw::app_data_dir().value_or(".");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  tw::log::rotate(dir);
  tw::log::set_path(dir / "app.log");
  tw::log::install_panic_hook();
  tw::log::line(fmt::format("=== Tarnwick Corvel v{} запущен ===", tw::kAppVersion));
  (void)tw::update_config_v([](tw::Config& c) { c.last_run_version = tw::kAppVersion; });
  if (stdio) {
    tw::register_features();
    tw::cmd::register_core_commands();
    return tw::shell::run_stdio({});
  }
  return 0;
}
