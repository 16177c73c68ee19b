/*
 * Checks which addresses may be opened and how failures to open a folder, file or address are
 * told. The failure test swaps PATH and the session bus address for ones inside the test's own
 * folder, so that the outcome does not depend on the machine. Failures come through a callback
 * that may run on another thread, so they are collected under a mutex and waited for before they
 * are compared.
 */
#include "windows/open.h"

#include "fakes.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace tw::windows;
using twt::WinTest;

TEST(OpenScope, Table) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com", true},     {"http://a.b", true},          {"mailto:me@x.org", true},
      {"tel:123", true},                 {"https://пример.рф", true},   {"https://_x", true},
      {"https://-x.com", false},         {"https://.x", false},         {"https://a", false},
      {"https://a\nb", false},           {"https://ab\n", true},        {"HTTPS://x.com", false},
      {"ftp://x.com", false},            {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"", false},                       {"mailto:", false},            {"tel:+123", false},
  };
  for (auto& c : cases) EXPECT_EQ(url_admitted(c.url), c.ok) << c.url;
}

using OpenTest = WinTest;

// A path that exists but is a plain file gets the same answer as a path that does not exist.
TEST_F(OpenTest, OpenFolderNeedsAFolder) {
  std::ofstream(root / "f.txt") << "x";
  EXPECT_EQ(open_folder((root / "f.txt").string()).error(), "Папка не найдена");
  EXPECT_EQ(open_folder((root / "missing").string()).error(), "Папка не найдена");
}

// Every road where the desktop cannot open something ends in one failure that names the target:
// an opener that gives up (xdg-open's exit 3 when nothing can open it), no opener at all, and a
// file that is not there.
TEST_F(OpenTest, WhatCannotBeOpenedIsToldWithItsTarget) {
  namespace fs = std::filesystem;
  // Two folders to stand in for PATH: one holds an xdg-open that starts and then gives up, the
  // other holds nothing at all.
  const fs::path giving_up = root / "gives-up", none = root / "none";
  fs::create_directories(giving_up);
  fs::create_directories(none);
  std::ofstream(giving_up / "xdg-open") << "#!/bin/sh\nexit 3\n";
  // A file written by ofstream is not executable; without this the script could not be started and
  // the first round would test the wrong case.
  fs::permissions(giving_up / "xdg-open", fs::perms::owner_all);
  std::ofstream(root / "clip.mp4") << "x";
  const std::string folder = root.string(), clip = (root / "clip.mp4").string(),
                    gone = (root / "gone.mp4").string(), url = "https://example.org/page";

  // The callback below refers to these locals, so every report has to arrive before the test ends.
  // Both rounds therefore wait for the full number they expect.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<OpenFailure> got;
  OpenFailed note = [&](const OpenFailure& f) {
    std::lock_guard lk(mu);
    got.push_back(f);
    cv.notify_all();
  };
  // Waits for at least n reports, then empties the list for the next round. After 30 seconds it
  // returns whatever has come, so a lost report shows up as a difference in the comparison instead
  // of a hang.
  auto failures = [&](std::size_t n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return got.size() >= n; });
    std::vector<std::string> out;
    for (auto& f : got) out.push_back(f.target + " " + f.what + (f.missing ? " missing" : ""));
    std::sort(out.begin(), out.end());
    got.clear();
    return out;
  };
  // Reports may arrive in any order, so both sides are sorted before they are compared.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const char* saved = std::getenv("PATH");
  const std::string path_before = saved ? saved : "";
  // No file manager answers: the session bus named is not there.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied into a string because the pointer from getenv may no longer be valid after the setenv
  // below. The optional keeps "not set" apart from "set to nothing", which the restoring code
  // needs.
  const std::optional<std::string> bus_before = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);

  ::setenv("PATH", giving_up.c_str(), 1);
  // Succeeds because the opener could be started; that it gave up is known only later and comes
  // through the callback.
  EXPECT_TRUE(open_folder(folder, note).has_value());
  reveal_in_explorer(clip, note);
  open_url(url, note);
  reveal_in_explorer(gone, note);
  // Four calls, four reports. Only the file that does not exist carries "missing"; the others are
  // there but could not be opened.
  EXPECT_EQ(failures(4), sorted({clip + " file", folder + " folder", gone + " file missing", url + " address"}));

  ::setenv("PATH", none.c_str(), 1);
  EXPECT_FALSE(open_folder(folder, note).has_value());  // told in the reply, as before
  reveal_in_explorer(clip, note);
  open_url(url, note);
  // Two reports for three calls: the folder's failure was already the return value and is not told
  // a second time.
  EXPECT_EQ(failures(2), sorted({clip + " file", url + " address"}));
  ::setenv("PATH", path_before.c_str(), 1);
  if (bus_before) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_before->c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
