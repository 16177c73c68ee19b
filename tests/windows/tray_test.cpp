/*
 * Drives the tray code against a headless desktop and a fake app, then checks the recorded menu,
 * window visibility, emitted events and usage events. Tray input goes in through on_tray_event,
 * while scenario sets which window counts as being in front. Callbacks installed by a test capture
 * its locals by reference, so they are cleared before the test returns.
 */
#include "windows/tray.h"

#include "fakes.h"

#include <atomic>
#include <thread>

using namespace tw;
using namespace tw::windows;
using twt::WinTest;

using TrayTest = WinTest;

namespace {
// Flattens the recorded menu into one string, so a single comparison covers titles, order and
// separators: an item titled Quit after a separator gives "---|Quit|".
std::string titles(shell::HeadlessDesktop& d) {
  std::string out;
  auto rec = d.record();
  for (auto& i : rec.at("tray").at("items").as_array()) {
    auto& o = i.as_object();
    out += o.contains("separator") ? std::string("---") : std::string(o.at("title").as_string());
    out += "|";
  }
  return out;
}
}  // namespace

TEST_F(TrayTest, MenuIsBuiltInRussianWithASeparatorBeforeQuit) {
  build_tray();
  auto rec = desk->record();
  EXPECT_EQ(rec.at("tray").at("tooltip").as_string(), "Tarnwick Corvel");
  EXPECT_EQ(titles(*desk), "Открыть Tarnwick Corvel|Настройки|---|Выйти|");
}

TEST_F(TrayTest, LanguageSwitchesTitlesAndStartsTheLibraryCheckOnce) {
  std::atomic<int> checks{0};
  set_named_copies_check([&] { ++checks; });
  build_tray();
  set_tray_lang("en");
  EXPECT_EQ(titles(*desk), "Open Tarnwick Corvel|Settings|---|Quit|");
  // Only the exact string "en" selects English; case variants, regional tags and the empty string
  // give Russian. Going back to "en" each round means the Russian titles must come from a fresh
  // switch.
  for (const char* other : {"EN", "en-US", "de", "", "ru"}) {
    set_tray_lang("en");
    set_tray_lang(other);
    EXPECT_EQ(titles(*desk), "Открыть Tarnwick Corvel|Настройки|---|Выйти|") << other;
  }
  for (int i = 0; i < 2000 && checks == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above stops at the first check, so this extra pause gives a wrongly started second
  // one time to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(checks, 1);
  set_named_copies_check(nullptr);
}

TEST_F(TrayTest, OpenWhileInFrontChangesNothingSettingsOnlySendsItsEvent) {
  auto main = app.fake("main");
  main->show();
  scenario(R"({"foreground":"main"})");
  on_tray_event(app, {TrayEvent::MenuItem, "open"});
  on_tray_event(app, {TrayEvent::MenuItem, "settings"});
  EXPECT_TRUE(usage_events().empty());
  EXPECT_TRUE(app.named("show-anim").empty());
  auto s = app.named("tray-settings");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].window, "main");
}

TEST_F(TrayTest, ClickAndOpenShowMainFromTheTray) {
  auto main = app.fake("main");
  on_tray_event(app, {TrayEvent::LeftClick, ""});
  EXPECT_TRUE(main->is_visible());
  on_tray_event(app, {TrayEvent::LeftClick, ""});  // shown and in front: placed again
  // With no window in front, "settings" also has to bring main up, which adds the third
  // window_open and show-anim. The right click and the unknown item add nothing.
  scenario(R"({"foreground":null})");
  on_tray_event(app, {TrayEvent::MenuItem, "settings"});
  on_tray_event(app, {TrayEvent::RightClick, ""});
  on_tray_event(app, {TrayEvent::MenuItem, "nothing"});
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"window_open:tray", "window_open:tray", "window_open:tray"}));
  EXPECT_EQ(app.named("show-anim").size(), 3u);
  EXPECT_EQ(app.named("tray-settings").size(), 1u);
}

TEST_F(TrayTest, QuitHidesTheWindowsRemovesTheIconThenRunsTheQuitBody) {
  build_tray();
  app.fake("main")->show();
  app.fake("quick")->show();
  std::atomic<bool> ran{false};
  std::atomic<bool> hidden_first{false};
  set_quit_body([&] {
    hidden_first = !app.fake("main")->is_visible() && !app.fake("quick")->is_visible() &&
                   !desk->record().at("tray").at("present").as_bool();
    // Set last, so once the waiting loop sees it, hidden_first already holds its final value.
    ran = true;
  });
  on_tray_event(app, {TrayEvent::MenuItem, "quit"});
  for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(hidden_first);
  set_quit_body(nullptr);

  // Without a quit body the process ends through the application with code 0.
  on_tray_event(app, {TrayEvent::MenuItem, "quit"});
  for (int i = 0; i < 2000 && !app.exit_code; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard g(app.mu_);
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(TrayTest, SecondStartShowsMainWithoutTouchingTheSource) {
  auto main = app.fake("main");
  set_open_source(OpenSource::Tray);
  show_at_mouse(*main, std::nullopt);  // consumes the source
  main->hide();
  // The source was used up by the earlier show, so this one is logged as "other". The second
  // start's --autostart argument must not mark the running instance as autostarted.
  on_second_instance(app, {"--autostart"}, "/");
  EXPECT_TRUE(main->is_visible());
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"window_open:tray", "window_open:other"}));
  EXPECT_FALSE(launched_by_autostart());
}
