// What the entry and start-up need of the process itself.
#pragma once

#include <cstdint>

namespace tw::shell {

std::int64_t process_id();

// Flushes standard output and ends the process at once; no thread is waited for.
[[noreturn]] void exit_now(int code);

// The web runtime's environment: WEBVIEW2_DEFAULT_BACKGROUND_COLOR set to "00000000" (a
// transparent background), the three override variables (extra browser arguments, browser
// folder, user-data folder) removed, so an inherited value cannot change the web views.
// A failure stops the program.
void prepare_web_runtime_env();

// One pass of the timer loop: an 80 ms one-shot timer, armed and waited for. Sleeps 80 ms
// instead when the timer cannot be made, armed or waited on.
void timer_pass();

}  // namespace tw::shell
