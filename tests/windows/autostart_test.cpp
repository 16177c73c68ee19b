/*
 * Checks the desktop entry that starts the program with the session, from writing through reading
 * back to removal. The first test goes through the public calls in that order, the second looks
 * only at the generated text, and the third writes entries by hand to see which ones count as
 * enabled. The entry lives under the fixture's own root.
 */
#include "platform/autostart.h"
#include "platform/platform.h"

#include "fakes.h"

#include <fstream>

using namespace tw;
using twt::WinTest;

using AutostartTest = WinTest;

namespace {
// Reads the bytes as they are, line breaks included; a file that cannot be opened gives an empty
// string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), {}};
}
}  // namespace

TEST_F(AutostartTest, WrittenReadBackAndRemoved) {
  EXPECT_FALSE(platform::autostart_enabled());
  ASSERT_TRUE(platform::enable_autostart());
  auto path = platform::autostart_entry_path();
  EXPECT_EQ(path, root / "config" / "autostart" / "tarnwick-corvel.desktop");
  std::string text = slurp(path);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"" + platform::self_exe().string() + "\" --autostart\n"), std::string::npos);
  EXPECT_TRUE(platform::autostart_enabled());
  // No temporary file may stay beside the finished entry.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  ASSERT_TRUE(platform::disable_autostart());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(platform::autostart_enabled());
  EXPECT_TRUE(platform::disable_autostart());  // nothing to remove is not a failure
}

// Two escapings stack up: Exec quoting turns a"b into a\"b, then the string value rule doubles the
// backslash, giving a\\"b. A single backslash therefore ends as four, while a percent sign is just
// doubled.
TEST_F(AutostartTest, ExecQuotesWhatTheFormatReserves) {
  struct Case {
    const char* exe;
    const char* exec;
  } cases[] = {
      {"/opt/tc/tarnwick-corvel", R"(Exec="/opt/tc/tarnwick-corvel" --autostart)"},
      {"/opt/my app/tc", R"(Exec="/opt/my app/tc" --autostart)"},
      {"/opt/a\"b/tc", R"(Exec="/opt/a\\"b/tc" --autostart)"},
      {"/opt/$x`y/tc", R"(Exec="/opt/\\$x\\`y/tc" --autostart)"},
      {"/opt/a\\b/tc", R"(Exec="/opt/a\\\\b/tc" --autostart)"},
      {"/opt/100%/tc", R"(Exec="/opt/100%%/tc" --autostart)"},
  };
  for (auto& c : cases) {
    auto t = platform::autostart_entry_text(c.exe);
    ASSERT_TRUE(t) << c.exe;
    EXPECT_NE(t->find(std::string(c.exec) + "\n"), std::string::npos) << *t;
  }
  // A line break would end the Exec line early, so such a path gets no entry.
  EXPECT_FALSE(platform::autostart_entry_text("/opt/a\nb/tc"));
}

TEST_F(AutostartTest, ReadingBackNeedsAnEntryTheSessionWouldStart) {
  auto path = platform::autostart_entry_path();
  std::filesystem::create_directories(path.parent_path());
  struct Case {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=\"/x\" --autostart\n", true},
      {"[Desktop Entry]\r\nExec=/x\r\n", true},
      {"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"[Other]\nExec=/x\n", false},
      {"", false},
  };
  for (auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before it is read.
    std::ofstream(path) << c.text;
    EXPECT_EQ(platform::autostart_enabled(), c.enabled) << c.text;
  }
}
