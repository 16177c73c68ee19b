/*
 * Checks the log through the files it leaves on disk: stamps, panic records and their lookup, odd
 * file types, permissions, rotation and the two fatal paths. Tests that touch files work in a
 * fresh directory and remove it at the end. The log path and the test clock are state shared
 * across calls, so a test that writes first points the log at its own file. The fatal cases do
 * this inside the child process, and the parent then reads what the child left.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tw;
namespace fs = std::filesystem;

namespace {
// mkdtemp overwrites the X's in place, so the template has to be a writable array; the returned
// pointer refers to it and is copied into the path before the array goes.
fs::path temp_dir() {
  char tmpl[] = "/tmp/tw-log-XXXXXX";
  return mkdtemp(tmpl);
}
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
}  // namespace

TEST(Log, Stamps) {
  EXPECT_EQ(log::stamp(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(log::stamp(1772694489), "2026-03-05 07:08:09 UTC");
  EXPECT_EQ(log::stamp(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(log::stamp(253402300799), "9999-12-31 23:59:59 UTC");
  // A time before the epoch yields a placeholder without the UTC suffix. The backslashes keep
  // pairs of question marks from forming trigraphs, such as the one that stands for a tilde.
  EXPECT_EQ(log::stamp(-1), "?\?\?\?-\?\?-\?\? \?\?:\?\?:\?\?");
}

TEST(Log, LinesPanicsAndTheirLookUp) {
  fs::path d = temp_dir();
  log::set_test_clock(1772694489);
  // Before the path is set nothing reaches a file.
  log::line("early");
  log::set_path(d / "app.log");
  log::line("x");
  log::line("a\nb");
  log::report_panic("src/f.cpp:10:5", "boom");
  log::report_panic("src/g.cpp:1:2", "second");
  log::set_test_clock(std::nullopt);
  EXPECT_EQ(slurp(d / "app.log"),
            "[2026-03-05 07:08:09 UTC] x\n"
            "[2026-03-05 07:08:09 UTC] a\nb\n"
            "[2026-03-05 07:08:09 UTC] !!! PANIC: panicked at src/f.cpp:10:5:\nboom\n"
            "[2026-03-05 07:08:09 UTC] !!! PANIC: panicked at src/g.cpp:1:2:\nsecond\n");
  // Two panics were written; the later one is returned, as its header line only, without the
  // message below it.
  EXPECT_EQ(*log::find_last_panic_line(d / "app.log"),
            "[2026-03-05 07:08:09 UTC] !!! PANIC: panicked at src/g.cpp:1:2:");

  std::ofstream(d / "crlf.log", std::ios::binary) << "a\r\n[t] !!! PANIC: p\r\nb\r\n";
  EXPECT_EQ(*log::find_last_panic_line(d / "crlf.log"), "[t] !!! PANIC: p");
  std::ofstream(d / "none.log") << "nothing here\n";
  EXPECT_FALSE(log::find_last_panic_line(d / "none.log"));
  EXPECT_FALSE(log::find_last_panic_line(d / "missing.log"));
  // The marker is present, but the byte 0xff is never valid UTF-8, and the lookup returns nothing.
  std::ofstream(d / "bad.log", std::ios::binary) << "!!! PANIC \xff\n";
  EXPECT_FALSE(log::find_last_panic_line(d / "bad.log"));
  fs::remove_all(d);
}

// What stands in a log's place and is not a log is not read, and neither reading nor writing
// waits on it (a pipe without a writer or reader) or runs out of memory on it (/dev/zero).
TEST(Log, WhatIsNotALogFileIsNotReadAndBlocksNothing) {
  fs::path d = temp_dir();
  fs::create_directories(d / "folder.log");
  ASSERT_EQ(::mkfifo((d / "fifo.log").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", d / "zero.log");
  {
    // The unnamed stream closes at the end of this statement, so the text is in the file before it
    // is extended. The marker sits at the very start, yet one byte over the limit is enough for
    // refusal.
    std::ofstream(d / "huge.log") << "[t] !!! PANIC: p\n";
    fs::resize_file(d / "huge.log", log::kMaxLogRead + 1);  // sparse
  }
  for (const char* name : {"folder.log", "fifo.log", "zero.log", "huge.log"}) {
    EXPECT_FALSE(log::read_log_text(d / name)) << name;
    EXPECT_FALSE(log::find_last_panic_line(d / name)) << name;
  }
  for (const char* name : {"folder.log", "fifo.log"}) {
    log::set_path(d / name);
    log::line("dropped");
  }
  fs::remove_all(d);
}

TEST(Log, TheFileIsTheUsersAlone) {
  fs::path d = temp_dir();
  log::set_path(d / "new.log");
  log::line("x");
  EXPECT_EQ(fs::status(d / "new.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(d / "old.log") << "older\n";
  fs::permissions(d / "old.log", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  log::set_path(d / "old.log");
  // No line is written after set_path here, so setting the path is itself what narrows an existing
  // file from 0644 to 0600.
  EXPECT_EQ(fs::status(d / "old.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove_all(d);
}

TEST(Log, RotationThreshold) {
  // The limit is exclusive: 1000000 bytes stay and the 5-byte old file survives, while 1000001
  // bytes move over it.
  for (auto [size, rotated] : {std::pair{1000000u, false}, std::pair{1000001u, true}}) {
    fs::path d = temp_dir();
    std::ofstream(d / "app.log", std::ios::binary) << std::string(size, 'x');
    std::ofstream(d / "app.log.old") << "older";
    log::rotate(d);
    EXPECT_EQ(fs::exists(d / "app.log"), !rotated) << size;
    EXPECT_EQ(fs::file_size(d / "app.log.old"), rotated ? size : 5u) << size;
    fs::remove_all(d);
  }
}

TEST(LogDeath, PanicWritesItsLinesThenEnds) {
  fs::path d = temp_dir();
  EXPECT_DEATH(
      {
        log::set_path(d / "app.log");
        log::panic("boom");
      },
      "boom");
  std::string text = slurp(d / "app.log");
  EXPECT_NE(text.find("!!! PANIC: panicked at "), std::string::npos);
  EXPECT_NE(text.find("log_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find(":\nboom\n"), std::string::npos);
  fs::remove_all(d);
}

TEST(LogDeath, UncaughtExceptionIsReported) {
  fs::path d = temp_dir();
  EXPECT_DEATH(
      {
        log::set_path(d / "app.log");
        log::install_panic_hook();
        std::thread([] { throw std::runtime_error("thrown"); }).join();
      },
      "thrown");
  EXPECT_NE(slurp(d / "app.log").find("!!! PANIC: panicked at std::terminate:\nthrown"), std::string::npos);
  fs::remove_all(d);
}
