// What the windows subsystem calls of its neighbours, set once at start by whoever owns them:
// the usage-event queue, the quit thread's body, the library's named-copies check. Unset hooks
// do nothing, except quit, which then ends the process through the application handle.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tw::windows {

// Usage events ("window_open" with "hotkey", "tray", "start" or "other").
void set_usage_sink(std::function<void(const std::string& event, const std::string& value)> fn);
void usage_event(const std::string& event, const std::string& value);

// The body of the thread that the tray's "quit" starts; it ends the process.
void set_quit_body(std::function<void()> fn);
// Starts that thread (detached).
void start_quit_thread();

// The library check that the first `set_tray_lang` of the run starts on a thread of its own.
void set_named_copies_check(std::function<void()> fn);
void start_named_copies_check();

// A diagnostic line on standard output only (not the log): one write, so lines never mix.
void print_line(std::string_view text);

}  // namespace tw::windows
