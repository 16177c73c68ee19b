/*
 * Tests showing, sizing and remembering windows against the fake windows and the headless desktop,
 * including what is written to the configuration. A show passes through several steps that share
 * process-wide flags: the autostart start, the first opening and the source of the opening. The
 * fixture resets these flags before each test, so the order of calls inside a test matters, but
 * the order of the tests does not. Sizes and positions are in physical pixels, and the remembered
 * size is divided by the scale.
 */
#include "windows/show.h"

#include "core/config.h"
#include "fakes.h"

using namespace tw;
using namespace tw::windows;
using twt::WinTest;

using ShowTest = WinTest;

// At an autostart the first show is dropped completely: no window, no animation, no usage event.
// It also uses up the source, so the next show counts as "start" and not as "hotkey".
// launched_by_autostart() remains true after both.
TEST_F(ShowTest, AutostartSwallowsTheFirstShowOnly) {
  note_autostart_start();
  auto main = app.fake("main");
  set_open_source(OpenSource::Hotkey);
  show_at_mouse(*main, std::nullopt);
  EXPECT_FALSE(main->is_visible());
  EXPECT_TRUE(app.named("show-anim").empty());
  EXPECT_TRUE(usage_events().empty());
  EXPECT_TRUE(launched_by_autostart());

  // The source set before the swallowed show was cleared with it.
  show_at_mouse(*main, std::nullopt);
  EXPECT_TRUE(main->is_visible());
  EXPECT_EQ(usage_events(), std::vector<std::string>{"window_open:start"});
  ASSERT_EQ(app.named("show-anim").size(), 1u);
  EXPECT_TRUE(launched_by_autostart());
}

TEST_F(ShowTest, UsageEventNamesTheSource) {
  auto main = app.fake("main");
  show_at_mouse(*main, std::nullopt);  // first: "start"
  show_at_mouse(*main, std::nullopt);  // visible, no source: nothing
  main->hide();
  show_at_mouse(*main, std::nullopt);  // hidden: "other"
  // A source that was set is reported even though the window is already visible, and it is used up
  // by that one show.
  set_open_source(OpenSource::Tray);
  show_at_mouse(*main, std::nullopt);
  set_open_source(OpenSource::Hotkey);
  show_at_mouse(*main, std::nullopt);
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"window_open:start", "window_open:other",
                                                      "window_open:tray", "window_open:hotkey"}));
}

// The cursor is at the centre of the second monitor. 70 and 80 percent of its work area give 1344
// × 832, so the window starts at 2880 - 672 = 2208 and 520 - 416 = 104. The animation point is the
// cursor seen from that corner: 672, 416.
TEST_F(ShowTest, FirstOpeningSizesAndPlacesOnTheCursorsMonitor) {
  scenario(R"({"monitors":[{"bounds":[0,0,1920,1080],"work":[0,0,1920,1040],"scale":1},
                           {"bounds":[1920,0,1920,1080],"work":[1920,0,1920,1040],"scale":1}],
              "cursor":[2880,520]})");
  auto main = app.fake("main");
  show_at_mouse(*main, std::nullopt);
  EXPECT_EQ(main->size().w, 1344);
  EXPECT_EQ(main->size().h, 832);
  EXPECT_EQ(main->position().x, 2880 - 672);
  EXPECT_EQ(main->position().y, 520 - 416);
  EXPECT_TRUE(main->is_visible());
  EXPECT_TRUE(main->is_focused());
  EXPECT_EQ(desk->foreground(), std::optional<std::string>("main"));
  auto rec = desk->record().as_object();
  EXPECT_EQ(json::write(rec["min_size"]), R"({"main":[1336.0,829.0]})");
  auto anim = app.named("show-anim");
  ASSERT_EQ(anim.size(), 1u);
  EXPECT_EQ(anim[0].window, "main");
  EXPECT_EQ(anim[0].payload.at("x").as_double(), 672);
  EXPECT_EQ(anim[0].payload.at("y").as_double(), 416);

  // A second opening keeps the size the window has.
  main->set_size({1400, 900});
  show_at_mouse(*main, true);
  EXPECT_EQ(main->size().w, 1400);
  // The free width is 1920 - 1400 = 520; half of it on the left gives 1920 + 260 = 2180.
  EXPECT_EQ(main->position().x, 1920 + (1920 - 1400) / 2);
}

TEST_F(ShowTest, RememberedSizeAndZoomFromTheConfiguration) {
  ASSERT_TRUE(update_config_v([](Config& c) {
    c.win_w = 1500;
    c.win_h = 900;
    c.ui_zoom = 1.2;
  }));
  auto main = app.fake("main");
  show_at_mouse(*main, std::nullopt);
  EXPECT_EQ(main->size().w, 1603);  // round(1336 × 1.2) beats 1500
  EXPECT_EQ(main->size().h, 995);   // round(829 × 1.2)
}

// With no cursor there is nothing to place the window by, so the position set before is kept. The
// animation event is still sent, with zeros for the point.
TEST_F(ShowTest, WithoutACursorTheWindowStaysWhereItIs) {
  scenario(R"({"cursor":null})");
  auto main = app.fake("main");
  main->set_position({33, 44});
  show_at_mouse(*main, std::nullopt);
  EXPECT_EQ(main->position().x, 33);
  EXPECT_TRUE(main->is_visible());
  auto anim = app.named("show-anim");
  ASSERT_EQ(anim.size(), 1u);
  EXPECT_EQ(json::write(anim[0].payload), R"({"x":0.0,"y":0.0})");
}

// The cursor is taken relative to the window and divided by the scale: (50 - 250) / 2 = -100 and
// (300 - 100) / 2 = 100. A cursor left of the window is not cut off at zero, and without a cursor
// the value is null.
TEST_F(ShowTest, CursorInWindowCanBeNegative) {
  scenario(R"({"cursor":[50,300]})");
  auto main = app.fake("main");
  main->set_position({250, 100});
  main->set_scale(2.0);
  auto v = cursor_in_window(*main);
  ASSERT_TRUE(v.is_array());
  EXPECT_EQ(v.as_array()[0].as_double(), -100);
  EXPECT_EQ(v.as_array()[1].as_double(), 100);
  scenario(R"({"cursor":null})");
  EXPECT_TRUE(cursor_in_window(*main).is_null());
}

TEST_F(ShowTest, WorkAreaFallsBackWithoutMonitors) {
  scenario(R"({"monitors":[]})");
  EXPECT_EQ(get_work_area(*app.fake("main")), (std::vector<std::int32_t>{0, 0, 1920, 1080}));
}

// Each step removes one reason for not storing: the quick window is never remembered, a width of
// 299 is too small, and a maximized or hidden window is skipped. What is stored is logical: 2400 ×
// 1600 at scale 2 becomes 1200 × 800. The last call would otherwise have stored 1500.
TEST_F(ShowTest, RememberWindowSize) {
  auto main = app.fake("main");
  auto quick = app.fake("quick");
  main->show();
  quick->show();
  quick->set_size({800, 600});
  remember_window_size(*quick);
  EXPECT_EQ(load_config().win_w, 0);

  main->set_size({299, 500});
  remember_window_size(*main);
  EXPECT_EQ(load_config().win_w, 0);

  main->set_size({2400, 1600});
  main->set_scale(2.0);
  scenario(R"({"maximized":["main"]})");
  remember_window_size(*main);
  EXPECT_EQ(load_config().win_w, 0);

  scenario(R"({"maximized":[]})");
  remember_window_size(*main);
  EXPECT_EQ(load_config().win_w, 1200);
  EXPECT_EQ(load_config().win_h, 800);

  main->hide();
  main->set_size({3000, 1600});
  remember_window_size(*main);
  EXPECT_EQ(load_config().win_w, 1200);
}

// Three calls leave two entries: one build gets no effect at all, and the other two are served
// through different attributes.
TEST_F(ShowTest, TransparentBackdropByBuild) {
  auto main = app.fake("main");
  scenario(R"({"build":19045})");
  set_window_transparent(*main, true);
  scenario(R"({"build":22000})");
  set_window_transparent(*main, true);
  scenario(R"({"build":22631})");
  set_window_transparent(*main, false);
  EXPECT_EQ(json::write(desk->record().at("effects")),
            R"([{"window":"main","attribute":1029,"value":0},{"window":"main","attribute":38,"value":2}])");
}

// Being visible is not enough; the desktop must name the quick window as the foreground one.
// quick_expand() then swaps the windows, hiding quick and showing main.
TEST_F(ShowTest, QuickIsFrontOnlyWhenItIsTheForegroundWindow) {
  auto quick = app.fake("quick");
  quick->show();
  scenario(R"({"foreground":null})");
  EXPECT_FALSE(quick_is_front(app));
  scenario(R"({"foreground":"quick"})");
  EXPECT_TRUE(quick_is_front(app));
  quick_expand(app);
  EXPECT_FALSE(quick->is_visible());
  EXPECT_TRUE(app.fake("main")->is_visible());
}

// While docked, a new zoom is still limited, applied and returned, here 0.5 as 0.7, but the window
// keeps the width of 1880 it had before.
TEST_F(ShowTest, ZoomSizesMainUnlessDocked) {
  auto main = app.fake("main");
  EXPECT_DOUBLE_EQ(set_ui_zoom(app, 1.5).value(), 1.5);
  EXPECT_EQ(main->size().w, 1880);
  EXPECT_EQ(main->size().h, 1040);
  EXPECT_DOUBLE_EQ(main->zoom(), 1.5);
  EXPECT_DOUBLE_EQ(load_config().ui_zoom, 1.5);
  EXPECT_DOUBLE_EQ(get_ui_zoom(), 1.5);

  ASSERT_TRUE(update_config_v([](Config& c) { c.dock_mode = true; }));
  EXPECT_DOUBLE_EQ(set_ui_zoom(app, 0.5).value(), 0.7);
  EXPECT_EQ(main->size().w, 1880);
  EXPECT_DOUBLE_EQ(main->zoom(), 0.7);
}
