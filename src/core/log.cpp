/*
 * Stamps messages with UTC time, writes them to standard output and, once set_path has stored a
 * path, appends them to the log file. Panics take the same route: panic, the terminate handler and
 * the signal handler call report_panic, which writes through line and then to standard error. In
 * the other direction, find_last_panic_line searches the text that read_log_text accepts. The path
 * and the test clock are atomics, so logging takes no lock.
 */
#include "core/log.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

#include <cxxabi.h>

namespace tw::log {

namespace fs = std::filesystem;

namespace {
// Set once at start-up, read from every thread afterwards.
std::atomic<const std::string*> g_path{nullptr};
std::atomic<bool> g_has_test_clock{false};
std::atomic<std::int64_t> g_test_clock{0};

// The lead byte gives the number of continuation bytes, and each of those adds six bits: E2 82 AC
// starts with cp 2, becomes 0x82, then 0x20AC. An empty string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c >> 5) == 6) { extra = 1; cp = c & 0x1F; }
    else if ((c >> 4) == 14) { extra = 2; cp = c & 0x0F; }
    else if ((c >> 3) == 30) { extra = 3; cp = c & 0x07; }
    else return false;
    if (i + static_cast<std::size_t>(extra) >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Indexed by extra: the smallest code point that needs that length. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static const std::uint32_t min_cp[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t w = ::write(fd, s.data(), s.size());
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(w));
  }
}
}  // namespace

std::string stamp(std::int64_t secs) {
  if (secs < 0) return "?\?\?\?-\?\?-\?\? \?\?:\?\?:\?\?";
  std::int64_t days = secs / 86400, sod = secs % 86400;
  // Civil-from-days, eras of 146097 days starting 0000-03-01.
  std::int64_t z = days + 719468;
  // Years here begin on 1 March, so a leap day comes last in its year. For secs 0, z is 719468,
  // era 4, doe 135080, yoe 369 and doy 306; mp 10 then gives 1 January, and the step for m <= 2
  // turns 1969 into 1970.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", y, m, d, sod / 3600, sod / 60 % 60, sod % 60);
}

// The moment is stored before the flag, so a thread that sees the flag newly raised also sees its
// moment.
void set_test_clock(std::optional<std::int64_t> s) {
  if (s) g_test_clock = *s;
  g_has_test_clock = s.has_value();
}

namespace {
std::string stamped(std::string_view message) {
  std::int64_t secs;
  if (g_has_test_clock) {
    secs = g_test_clock;
  } else {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // Division rounds towards zero, so half a second before 1970 would be stamped as 1970; -1
    // makes stamp show question marks instead.
    secs = us < 0 ? -1 : us / 1000000;
  }
  std::string l = "[" + stamp(secs) + "] ";
  l.append(message);
  l += '\n';
  return l;
}
}  // namespace

void line(std::string_view message) {
  std::string l = stamped(message);
  write_all(STDOUT_FILENO, l);
  if (const std::string* p = g_path.load(std::memory_order_acquire)) {
    // Without blocking: a pipe in the log's place with no reader fails here instead of waiting.
    int fd = ::open(p->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd >= 0) {
      // One write for the whole line, so concurrent lines do not interleave.
      (void)!::write(fd, l.data(), l.size());
      ::close(fd);
    }
  }
}

void console_line(std::string_view message) { write_all(STDOUT_FILENO, stamped(message)); }

// The mode is checked and changed through one descriptor, so both steps concern the same file;
// 0644 becomes 0600. If the file cannot be opened, the path is stored all the same, and line
// creates a missing file.
void set_path(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
  }
  // Deliberately never freed: readers on any thread may hold the pointer until the process ends.
  auto* s = new std::string(p.string());
  g_path.store(s, std::memory_order_release);
}

std::optional<fs::path> path() {
  if (const std::string* p = g_path.load(std::memory_order_acquire)) return fs::path(*p);
  return std::nullopt;
}

void rotate(const fs::path& dir) {
  std::error_code ec;
  fs::path log = dir / "app.log";
  auto size = fs::file_size(log, ec);
  if (!ec && size > 1000000) fs::rename(log, dir / "app.log.old", ec);
}

std::optional<std::string> read_log_text(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxLogRead) {
    std::string buf(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    bool failed = false;
    // The file may grow while it is read (this run's lines): what was there at the start is read.
    while (got < buf.size()) {
      ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failed = true;
      // A read of 0 means the file became shorter meanwhile: what arrived is kept. An error
      // discards everything.
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    buf.resize(got);
    if (!failed && valid_utf8(buf)) text = std::move(buf);
  }
  ::close(fd);
  return text;
}

// Each match replaces the one before, so the last stands. report_panic_lines puts the message
// after a line break, so the result normally names the place and lacks the message.
std::optional<std::string> find_last_panic_line(const fs::path& file) {
  auto read = read_log_text(file);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view l(text.data() + start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.find("!!! PANIC") != std::string_view::npos) found = std::string(l);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return found;
}

namespace {
void report_panic_lines(std::string_view where, std::string_view message) {
  std::string m = "!!! PANIC: panicked at ";
  m.append(where);
  if (!message.empty()) {
    m += ":\n";
    m.append(message);
  }
  line(m);
  // The kept standard behaviour: the description also goes to standard error.
  std::string e = fmt::format("thread panicked at {}", where);
  if (!message.empty()) e += fmt::format(":\n{}", message);
  e += '\n';
  write_all(STDERR_FILENO, e);
}
}  // namespace

// Lets no exception out: the terminate and signal handlers call this and still have to end the
// process afterwards.
void report_panic(std::string_view where, std::string_view message) {
  try {
    report_panic_lines(where, message);
  } catch (...) {
    // No memory for the lines (the failure may be that): what can be said without any.
    write_all(STDERR_FILENO, "!!! PANIC: a failure could not be reported: out of memory\n");
  }
}

void panic(std::string_view message, std::source_location loc) {
  report_panic(fmt::format("{}:{}:{}", loc.file_name(), loc.line(), loc.column()), message);
  std::abort();
}

namespace {
std::terminate_handler g_prev_terminate = nullptr;
std::atomic<bool> g_in_terminate{false};

// Only the first call reports; a later one goes straight to the ending. The current exception is
// rethrown to learn its text; without one, "terminate called" stands.
void on_terminate() {
  if (!g_in_terminate.exchange(true)) {
    std::string msg = "terminate called";
    if (auto ep = std::current_exception()) {
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        msg = e.what();
      } catch (...) {
        msg = "unknown exception";
      }
    }
    report_panic("std::terminate", msg);
  }
  // Do not report the abort that follows as a second panic.
  std::signal(SIGABRT, SIG_DFL);
  if (g_prev_terminate) g_prev_terminate();
  std::abort();
}

// One flag serves all five signals, so only the first is reported. Restoring the default action
// and raising the signal again lets the parent process see the true cause of death.
void on_signal(int sig) {
  static std::atomic<bool> once{false};
  if (!once.exchange(true)) {
    const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGABRT ? "SIGABRT" : sig == SIGBUS ? "SIGBUS"
                       : sig == SIGFPE ? "SIGFPE" : "SIGILL";
    report_panic(fmt::format("signal {}", name), fmt::format("fatal signal {}", sig));
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
}  // namespace

// Installing twice would store on_terminate as its own predecessor, and it would then call itself
// without end; call_once prevents that.
void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_prev_terminate = std::set_terminate(on_terminate);
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(s, on_signal);
  });
}

}  // namespace tw::log
