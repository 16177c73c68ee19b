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

// One pass of the timer loop: a wait on its timer. Nothing of the program is ever due on that
// timer, so it is never armed and the wait lasts until a signal breaks it: the loop costs no
// wake-ups while the program rests. A long sleep stands in when no timer can be made.
void timer_pass();

}  // namespace tw::shell
