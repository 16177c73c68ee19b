// Every setter of the windows feature replies a save that did not happen as an error.
#include "commands/dispatch.h"
#include "core/config.h"
#include "fakes.h"
#include "windows/commands.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tw;

struct Reply {
  bool ok = false;
  std::string text;
};

// The windows commands are synchronous: the reply comes before invoke returns.
Reply call(std::string_view name, std::string_view args) {
  Reply r{false, "<no reply>"};
  cmd::invoke(name, *json::parse(args), "main", [&](bool ok, cmd::Reply v) {
    r = {ok, v.to_json()};
  });
  return r;
}

class FailedSave : public twt::WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    register_windows_commands();
    auto main = app.fake("main");
    main->show();
    main->set_size({1400, 900});
  }
  // The data folder's place is taken by a plain file: nothing can be written below it.
  void break_the_store() {
    std::ofstream(root / "data.file") << "x";
    ::setenv("XDG_DATA_HOME", (root / "data.file").c_str(), 1);
  }
};

const struct {
  const char* name;
  const char* args;
} kSetters[] = {
    {"set_ui_flag", R"({"key":"intro_seen_sfx","value":true})"},
    {"set_onboarding_done", R"({"done":true})"},
    {"set_ui_zoom", R"({"zoom":1.25})"},
    {"set_dock_edge", R"({"edge":"bottom"})"},
    {"set_dock_mode", R"({"enabled":true})"},
    {"set_dock_autohide", R"({"enabled":false})"},
    {"set_dock_to_resolve", R"({"enabled":true})"},
    {"set_center_on_screen", R"({"enabled":true})"},
    {"reset_dock_calibration", "{}"},
    {"remember_window_size", "{}"},
    {"update_shortcut", R"({"shortcutStr":"Alt+E"})"},
};

TEST_F(FailedSave, EverySetterRepliesTheError) {
  for (const auto& c : kSetters) {
    Reply r = call(c.name, c.args);
    EXPECT_TRUE(r.ok) << c.name << " with a working store: " << r.text;
  }
  break_the_store();
  for (const auto& c : kSetters) {
    Reply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << " replied " << r.text << " though nothing was saved";
  }
}

TEST_F(FailedSave, ZoomThatCannotBeStoredIsNotShown) {
  auto main = app.fake("main");
  ASSERT_TRUE(call("set_ui_zoom", R"({"zoom":1.2})").ok);
  EXPECT_DOUBLE_EQ(main->zoom(), 1.2);
  const int sized = main->size_sets;
  break_the_store();
  EXPECT_FALSE(call("set_ui_zoom", R"({"zoom":1.5})").ok);
  EXPECT_DOUBLE_EQ(main->zoom(), 1.2);
  EXPECT_EQ(main->size_sets, sized);
}

}  // namespace
