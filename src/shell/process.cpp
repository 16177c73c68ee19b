/*
 * Wraps the few process-level calls that start-up and shutdown need: the process id, an exit that
 * skips clean-up, the web runtime's environment, and a wait that uses no processor time. The
 * functions share no state of their own.
 */
#include "shell/process.h"

#include "core/log.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tw::shell {

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

void exit_now(int code) {
  // Only the output streams: the stdio reader may hold standard input's lock while it waits.
  std::cout.flush();
  // std::cout may hand its text to stdout's buffer, so it is flushed first and the C streams after
  // it; std::_Exit runs no destructors or exit handlers that would do it later.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// setenv and unsetenv must not race with getenv on another thread, so this belongs before other
// threads start.
void prepare_web_runtime_env() {
  platform::keep_messages_language();
  if (::setenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "00000000", 1) != 0)
    log::panic(fmt::format("cannot set WEBVIEW2_DEFAULT_BACKGROUND_COLOR: {}",
                           platform::os_error_text(errno)));
  for (const char* name : {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                           "WEBVIEW2_USER_DATA_FOLDER"})
    if (::unsetenv(name) != 0)
      log::panic(fmt::format("cannot remove {}: {}", name, platform::os_error_text(errno)));
}

void timer_pass() {
  using namespace std::chrono_literals;
  int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) {
    // Returning at once would make the caller's loop spin.
    std::this_thread::sleep_for(1h);
    return;
  }
  // A timer that is not armed never expires: the read waits.
  std::uint64_t expirations = 0;
  ssize_t r = ::read(fd, &expirations, sizeof expirations);
  ::close(fd);
  if (r != static_cast<ssize_t>(sizeof expirations) && errno != EINTR) std::this_thread::sleep_for(1h);
}

}  // namespace tw::shell
