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
// The same line on standard output only: diagnostics that stay out of app.log.
void console_line(std::string_view message);

// The stamp for a moment given as seconds since 1970 (negative: before 1970, "????-??-?? ??:??:??").
std::string stamp(std::int64_t unix_seconds);

// Set once by start-up; until then lines reach standard output only. The file is the user's
// alone (0600): made so, and an older one with wider rights is narrowed.
void set_path(const std::filesystem::path& p);
std::optional<std::filesystem::path> path();

// Start-up rotation: app.log larger than 1,000,000 bytes becomes app.log.old.
void rotate(const std::filesystem::path& dir);

// The whole text of a log file: none unless it is a regular file (a folder, a pipe or a device
// is not read, and opening it does not block), of at most kMaxLogRead bytes, read without
// failure, and valid UTF-8.
inline constexpr std::uint64_t kMaxLogRead = 256ull << 20;
std::optional<std::string> read_log_text(const std::filesystem::path& file);

// The last line of the file that contains "!!! PANIC", whole; none for a file that
// `read_log_text` does not give.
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
