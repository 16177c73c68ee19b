// The program's log: one stamped line a message, echoed to standard output and appended to
// app.log once start-up has set its path. Also the panic hook and the look-up of panic lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tw::log {

// "[YYYY-MM-DD HH:MM:SS UTC] message\n"; never fails towards the caller.
void line(std::string_view message);

// The stamp for a moment given as seconds since 1970 (negative: before 1970, "????-??-?? ??:??:??").
std::string stamp(std::int64_t unix_seconds);

// Set once by start-up; until then lines reach standard output only.
void set_path(const std::filesystem::path& p);
std::optional<std::filesystem::path> path();

// Start-up rotation: app.log larger than 1,000,000 bytes becomes app.log.old.
void rotate(const std::filesystem::path& dir);

// The last line of the file that contains "!!! PANIC", whole; none for a missing or unreadable
// file, or one that is not UTF-8.
std::optional<std::string> find_last_panic_line(const std::filesystem::path& file);

// Installs handlers for what plays the role of a panic here: std::terminate (an uncaught
// exception), fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL). Each writes the panic
// lines, then the process ends as it would have.
void install_panic_hook();

// Writes the panic lines for a failure raised at `where` with a message (empty: none):
// "!!! PANIC: panicked at file:line:col:" and the message on the next line.
void report_panic(std::string_view where, std::string_view message);

// A broken invariant: reports it and ends the process as an uncaught failure would.
[[noreturn]] void panic(std::string_view message,
                        std::source_location loc = std::source_location::current());

// A panic inside a command body or a thread body: reported, then the caller goes on (the
// dispatcher answers the call with a failure).
struct Panic {
  std::string message;
  std::string where;
};

// Clock seam for tests: when set, `line` uses this moment instead of the system clock.
void set_test_clock(std::optional<std::int64_t> unix_seconds);

}  // namespace tw::log
