/*
 * Follows the two global shortcuts from the configuration through registration with the headless
 * desktop to the window that opens. Shortcut 1 toggles the main window and shortcut 2 the quick
 * window; failures are kept as a list of these numbers with their texts and sent as one
 * "hotkey-failed" event. The "taken" list of a scenario plays the part of other programs holding a
 * shortcut. Presses are handled on a listener thread, so their effects are waited for.
 */
#include "windows/shortcuts.h"

#include "core/config.h"
#include "fakes.h"

#include <thread>

using namespace tw;
using namespace tw::windows;
using twt::WinTest;

namespace {

class ShortcutsTest : public WinTest {
 protected:
  // Presses run on the listener thread; wait until the window reaches the expected state.
  static bool eventually(const std::function<bool()>& f) {
    // Up to 300 looks, 5 ms apart, so about 1.5 seconds before giving up. The condition is tried
    // before the first sleep, so a state already reached costs no time.
    for (int i = 0; i < 300; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<std::string> registered() {
    std::vector<std::string> out;
    // Kept in a named variable because the loop walks through a part of it; a temporary could be
    // gone before the first step.
    auto rec = desk->record();
    for (auto& h : rec.at("hotkeys").as_array())
      out.push_back(json::write(h));
    return out;
  }
};

}  // namespace

TEST_F(ShortcutsTest, DefaultsRegisterWithoutFailures) {
  EXPECT_TRUE(register_shortcuts().empty());
  EXPECT_TRUE(hotkey_failures().empty());
  // 16385 is 0x4001, the value the parser gives for Alt; 81 is Q and 87 is W. So the defaults are
  // Alt+Q and Alt+W, the main one first.
  EXPECT_EQ(registered(), (std::vector<std::string>{R"({"mods":16385,"key":81})", R"({"mods":16385,"key":87})"}));
  EXPECT_TRUE(app.named("hotkey-failed").empty());
  // Registering again replaces the listener: still two registrations.
  EXPECT_TRUE(register_shortcuts().empty());
  EXPECT_EQ(registered().size(), 2u);
}

// The two failures have different causes: Alt+Q is held by another program, and "Alt+," cannot be
// parsed. Both end up in the same list and in a single event.
TEST_F(ShortcutsTest, FailuresAreListedSentAndClearedByTheNextRegistration) {
  scenario(R"({"taken":["Alt+Q"]})");
  ASSERT_TRUE(update_config_v([](Config& c) { c.quick_shortcut = "Alt+,"; }));
  auto f = register_shortcuts();
  EXPECT_EQ(json::write(failures_json(f)), R"([[1,"Alt+Q"],[2,"Alt+,"]])");
  EXPECT_EQ(hotkey_failures(), f);
  auto ev = app.named("hotkey-failed");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].window, "*");
  EXPECT_EQ(json::write(ev[0].payload), R"([[1,"Alt+Q"],[2,"Alt+,"]])");

  scenario(R"({"taken":[]})");
  ASSERT_TRUE(update_config_v([](Config& c) { c.quick_shortcut = "Alt+W"; }));
  EXPECT_TRUE(register_shortcuts().empty());
  EXPECT_TRUE(hotkey_failures().empty());
  // Still the one event from before: a registration without failures clears the list but sends
  // nothing.
  EXPECT_EQ(app.named("hotkey-failed").size(), 1u);
}

// The new shortcut is tried first; when it fails, the old one is registered again and the
// configuration keeps Alt+Q. The one event comes from the failed try, while the failure list is
// already empty because the restored registration succeeded.
TEST_F(ShortcutsTest, UpdateRollsBackWhenTheNewShortcutIsTaken) {
  ASSERT_TRUE(register_shortcuts().empty());
  scenario(R"({"taken":["Ctrl+Alt+T"]})");
  auto r = update_shortcut(false, "Ctrl+Alt+T");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Ctrl+Alt+T занято другой программой — выберите другое");
  EXPECT_EQ(load_config().shortcut, "Alt+Q");
  EXPECT_TRUE(hotkey_failures().empty());  // the restored registration is the latest
  EXPECT_EQ(app.named("hotkey-failed").size(), 1u);
  EXPECT_EQ(registered().size(), 2u);

  EXPECT_TRUE(update_shortcut(false, "Ctrl+Alt+Y"));
  EXPECT_EQ(load_config().shortcut, "Ctrl+Alt+Y");
}

// The first argument chooses the shortcut: true for the quick window, false for the main one. A
// clash between the two is found regardless of letter case, so "alt+q" meets the stored "Alt+Q".
TEST_F(ShortcutsTest, UpdateRefusals) {
  ASSERT_TRUE(register_shortcuts().empty());
  auto q = update_shortcut(true, "alt+q");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "это сочетание уже открывает всё окно Corvel");
  auto m = update_shortcut(false, "ALT+W");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "это сочетание уже открывает быстрое меню");
  EXPECT_TRUE(update_shortcut(false, ""));
  // A text that is no shortcut at all is not "taken by another program".
  for (const char* bad : {"Alt+Й", "Alt+F13", "Alt+,"}) {
    auto r = update_shortcut(false, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string(bad) + " — такое сочетание не поддерживается, выберите другое");
  }
  Config c = load_config();
  EXPECT_EQ(c.shortcut, "Alt+Q");
  EXPECT_EQ(c.quick_shortcut, "Alt+W");
  // These refusals are told only in the reply. No event was sent, unlike with a shortcut that
  // turns out to be taken.
  EXPECT_TRUE(app.named("hotkey-failed").empty());
}

// Registration covers both shortcuts, but an update is judged only by the one it changes. The
// quick window's Alt+W stays in the failure list while the new main shortcut is accepted and
// saved.
TEST_F(ShortcutsTest, OtherIdentifiersFailureDoesNotFailTheUpdate) {
  scenario(R"({"taken":["Alt+W"]})");
  EXPECT_TRUE(update_shortcut(false, "Alt+E"));
  EXPECT_EQ(load_config().shortcut, "Alt+E");
  EXPECT_EQ(json::write(failures_json(hotkey_failures())), R"([[2,"Alt+W"]])");
}

TEST_F(ShortcutsTest, MainShortcutTogglesMain) {
  ASSERT_TRUE(register_shortcuts().empty());
  auto main = app.fake("main");
  ASSERT_TRUE(desk->press("Alt+Q"));
  ASSERT_TRUE(eventually([&] { return main->is_visible(); }));
  // Waited for separately, since the window can be seen as visible before the listener thread has
  // reported the usage.
  EXPECT_TRUE(eventually([&] { return usage_events().size() == 1; }));
  EXPECT_EQ(usage_events(), std::vector<std::string>{"window_open:hotkey"});
  ASSERT_TRUE(desk->press("alt+q"));  // in front now: hides it
  EXPECT_TRUE(eventually([&] { return !main->is_visible(); }));
  // press() returns false when no registered shortcut matches.
  EXPECT_FALSE(desk->press("Alt+Z"));
}

TEST_F(ShortcutsTest, QuickShortcutPlacesTheQuickWindowBesideTheCursor) {
  scenario(R"({"cursor":[0,0]})");
  ASSERT_TRUE(register_shortcuts().empty());
  auto quick = app.fake("quick");
  ASSERT_TRUE(desk->press("Alt+W"));
  // Waits for the event rather than for visibility, because the position and size checked next
  // must already be final.
  ASSERT_TRUE(eventually([&] { return app.named("quick-open").size() == 1; }));
  EXPECT_TRUE(quick->is_visible());
  EXPECT_EQ(quick->position().x, 8);
  EXPECT_EQ(quick->position().y, 8);
  EXPECT_EQ(quick->size().w, 300);  // never resized
  EXPECT_EQ(app.named("quick-open")[0].window, "quick");
  ASSERT_TRUE(desk->press("Alt+W"));
  EXPECT_TRUE(eventually([&] { return !quick->is_visible(); }));
}
