/*
 * Tests the pure calculations behind window placement: a cursor, a work area, a scale and a zoom
 * go in, and a size, a position and an animation point come out. No window or desktop is involved,
 * so each case is plain arithmetic that can be followed by hand. The main window keeps 10 pixels
 * from the edges of the work area and the quick window 8, the latter multiplied by the scale.
 * Monitor choice, zoom limits and rounding are checked on their own at the end.
 */
#include "windows/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tw;
using namespace tw::windows;

namespace {
// The common start: a window of the smallest size, about to be sized for the first time, with no
// remembered size. Tests change only the fields they are about.
MainPlanInput first_open(Rect work, Point cursor, double s = 1.0) {
  MainPlanInput in;
  in.cm = {work, cursor, s};
  in.outer = Size{1336, 829};
  in.first_sizing = true;
  return in;
}
}  // namespace

// 1920 × 0.7 = 1344 and 1040 × 0.8 = 832. Both are just above the minimum of 1336 × 829, so the
// minimum does not interfere, and both differ from the current size, so a resize is asked for.
TEST(Placement, FirstOpeningTakes70And80PercentOfTheWorkArea) {
  auto p = plan_main(first_open({0, 0, 1920, 1040}, {960, 520}));
  EXPECT_EQ(p.size.w, 1344);
  EXPECT_EQ(p.size.h, 832);
  EXPECT_TRUE(p.resize);
  EXPECT_EQ(p.min_size.w, 1336);
  EXPECT_EQ(p.min_size.h, 829);
}

TEST(Placement, RememberedSizeBelowTheZoomedMinimumGivesTheMinimum) {
  auto in = first_open({0, 0, 1920, 1040}, {960, 520});
  in.win_w = 1000;
  in.win_h = 700;
  auto p = plan_main(in);
  EXPECT_EQ(p.size.w, 1336);
  EXPECT_EQ(p.size.h, 829);
  EXPECT_FALSE(p.resize);  // already that size
}

// A remembered width of 299 is ignored rather than raised to the minimum: the result is 1344, the
// 70 percent of a window without a remembered size, and not 1336.
TEST(Placement, RememberedSizeIsUsedOnlyAtTheFirstSizing) {
  auto in = first_open({0, 0, 1920, 1040}, {960, 520});
  in.win_w = 1500;
  in.win_h = 900;
  EXPECT_EQ(plan_main(in).size.w, 1500);
  in.first_sizing = false;
  EXPECT_EQ(plan_main(in).size.w, 1336);  // the current size stays
  in.win_w = 299;                         // too small to be a remembered size
  in.first_sizing = true;
  EXPECT_EQ(plan_main(in).size.w, 1344);
}

TEST(Placement, ZoomedMinimumIsLoweredToTheFit) {
  auto in = first_open({0, 0, 1366, 728}, {600, 300});
  in.zoom = clamp_zoom(2.0);
  auto zbig = first_open({0, 0, 3840, 2160}, {100, 100});
  zbig.zoom = 1.5;
  // 1336 × 1.5 = 2004, and 829 × 1.5 = 1243.5, which rounds up to 1244.
  EXPECT_EQ(plan_main(zbig).min_size.w, 2004);
  EXPECT_EQ(plan_main(zbig).min_size.h, 1244);
  in.zoom = 1.0;
  auto p = plan_main(in);
  EXPECT_EQ(p.min_size.w, 1336);
  // The area is 728 high; less 10 at the top and bottom that leaves 708, below the usual minimum
  // of 829. The minimum has to give way, or the window could not fit. The width has 1346 to spare
  // and keeps 1336.
  EXPECT_EQ(p.min_size.h, 708);
  EXPECT_EQ(p.size.w, 1336);
  EXPECT_EQ(p.size.h, 708);
}

// One cursor position, whether centring is on, and the top left corner expected from them.
struct ClampCase {
  Point cursor;
  bool center;
  double x, y;
};

class PlacementClamp : public ::testing::TestWithParam<ClampCase> {};

// The window is centred on the cursor and then pushed back inside the margins. Cursor x 1919 would
// give 1919 - 668 = 1251, but the furthest left edge allowed is 1920 - 10 - 1336 = 574. For y, 500
// - 414.5 = 85.5 is within the limits and rounds to 86.
TEST_P(PlacementClamp, KeepsTheWindowTenPixelsInside) {
  const auto& c = GetParam();
  MainPlanInput in;
  in.cm = {{0, 0, 1920, 1040}, c.cursor, 1.0};
  in.outer = Size{1336, 829};
  in.center = c.center;
  auto p = plan_main(in);
  EXPECT_EQ(p.position.x, c.x);
  EXPECT_EQ(p.position.y, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cursor, PlacementClamp,
    ::testing::Values(ClampCase{{1919, 500}, false, 574, 86},
                      ClampCase{{0, 0}, false, 10, 10},
                      ClampCase{{960, 520}, false, 292, 106},  // 960-668, 520-414.5 → 105.5 → 106
                      ClampCase{{1919, 1039}, true, 292, 106},  // centred: the cursor does not matter
                      ClampCase{{5, 5}, true, 292, 106}));

TEST(Placement, LargerThanTheAreaSticksToTheNearEdge) {
  MainPlanInput in;
  in.cm = {{100, 50, 800, 600}, {500, 300}, 1.0};
  in.outer = Size{1336, 829};
  auto p = plan_main(in);
  // The fit shrinks it to the area less the margins, placed at the margin.
  EXPECT_EQ(p.size.w, 780);
  EXPECT_EQ(p.size.h, 580);
  // The area starts at 100, 50, not at zero, so the margin is added to that origin: 110 and 60.
  EXPECT_EQ(p.position.x, 110);
  EXPECT_EQ(p.position.y, 60);
}

// The second position is needed only when the window's present scale differs from that of the
// target monitor: 1.0 against 1.5 does, while 1.505 against 1.5 counts as equal.
TEST(Placement, SecondMonitorWithAnotherScaleSetsThePositionTwice) {
  MainPlanInput in;
  in.cm = {{1920, 0, 2880, 1620}, {3360, 810}, 1.5};
  in.window_scale = 1.0;
  in.outer = Size{1336, 829};
  auto p = plan_main(in);
  EXPECT_TRUE(p.position_twice);
  // The position is rounded to whole pixels, so it can be off by half a pixel, which is 0.5 / 1.5
  // = 0.333 in logical units; 0.34 allows for just that.
  EXPECT_NEAR(p.anim.x, 1336 / 2.0, 0.34);  // centred on the cursor: half the logical size
  EXPECT_NEAR(p.anim.y, 829 / 2.0, 0.34);
  in.window_scale = 1.505;
  EXPECT_FALSE(plan_main(in).position_twice);
}

// With centring on, the cursor at 5, 5 has no influence on the point. The expected values start
// from the planned size, so they hold even if the zoom made the window larger.
TEST(Placement, AnimationPointCentredIsHalfTheSizeOverTheZoom) {
  MainPlanInput in;
  in.cm = {{0, 0, 1920, 1040}, {5, 5}, 1.0};
  in.outer = Size{1336, 829};
  in.center = true;
  in.zoom = 1.25;
  auto p = plan_main(in);
  EXPECT_DOUBLE_EQ(p.anim.x, p.size.w * 0.5 / 1.25);
  EXPECT_DOUBLE_EQ(p.anim.y, p.size.h * 0.5 / 1.25);
}

TEST(Placement, CursorMonitorAmongSeveral) {
  std::vector<Monitor> ms = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                             {{1920, -200, 2560, 1440}, {1920, -200, 2560, 1400}, 2.0}};
  // The second monitor begins above the first, at y -200, so the point 2000, 0 lies inside it.
  auto a = cursor_monitor(Point{2000, 0}, ms, 1.0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->work, (Rect{1920, -200, 2560, 1400}));
  EXPECT_EQ(a->scale, 2.0);
  // Off every monitor: the nearest one's work area, the window's own scale.
  auto b = cursor_monitor(Point{-50, 500}, ms, 1.25);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->work, (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(b->scale, 1.25);
  // No monitor information: the fallback area.
  auto c = cursor_monitor(Point{10, 10}, {}, std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->work, kFallbackWorkArea);
  EXPECT_EQ(c->scale, 1.0);
  // Without a cursor there is no answer, even though monitors are known; callers must handle the
  // empty result.
  EXPECT_FALSE(cursor_monitor(std::nullopt, ms, 1.0));
}

// The gap of 8 grows with the scale: at scale 2 it is 16 pixels, so an area starting at 100 gives
// 116.
TEST(Placement, QuickWindowAtTheTopLeftCornerIsEightPixelsInside) {
  CursorMonitor cm{{0, 0, 1920, 1040}, {0, 0}, 1.0};
  auto p = plan_quick(cm, Size{300, 400}, 1.0);
  EXPECT_EQ(p.x, 8);
  EXPECT_EQ(p.y, 8);
  CursorMonitor hi{{100, 100, 1000, 800}, {100, 100}, 2.0};
  auto q = plan_quick(hi, Size{600, 800}, 2.0);
  EXPECT_EQ(q.x, 116);
  EXPECT_EQ(q.y, 116);
  // Near the bottom-right corner with an unknown size (300 × 226).
  CursorMonitor br{{0, 0, 1920, 1040}, {1919, 1039}, 1.0};
  auto r = plan_quick(br, std::nullopt, 1.0);
  EXPECT_EQ(r.x, 1920 - 300 - 8);
  EXPECT_EQ(r.y, 1040 - 226 - 8);
}

// Zoom is held between 0.7 and 1.5 and kept to two decimals; values that are not finite become
// 1.0. At 1.5 the window would be 2004 × 1244, which this monitor cuts to 1880 × 1040; without a
// monitor nothing limits it.
TEST(Placement, ZoomTable) {
  EXPECT_DOUBLE_EQ(stored_zoom(2), 1.5);
  EXPECT_DOUBLE_EQ(stored_zoom(0.5), 0.7);
  EXPECT_DOUBLE_EQ(stored_zoom(1.234), 1.23);
  EXPECT_DOUBLE_EQ(stored_zoom(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_DOUBLE_EQ(stored_zoom(std::nan("")), 1.0);
  Monitor m{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  auto s = zoom_size(1.5, m);
  EXPECT_EQ(s.w, 1880);
  EXPECT_EQ(s.h, 1040);
  auto free = zoom_size(1.5, std::nullopt);
  EXPECT_EQ(free.w, 2004);
  EXPECT_EQ(free.h, 1244);
}

// Halves round away from zero on both sides. NaN gives 0, and values beyond 32 bits stop at the
// nearest limit instead of wrapping.
TEST(Placement, RoundingSaturates) {
  EXPECT_EQ(round_i32(2.5), 3);
  EXPECT_EQ(round_i32(-2.5), -3);
  EXPECT_EQ(round_i32(std::nan("")), 0);
  EXPECT_EQ(round_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_i32(-1e12), std::numeric_limits<std::int32_t>::min());
}

// The window spans x 1800 to 2400: 120 pixels on the first monitor and 480 on the second, so the
// second one's work area is returned as x, y, width, height. Without monitors the answer is a
// fixed 1920 × 1080.
TEST(Placement, WorkAreaOfTheWindowsMonitor) {
  std::vector<Monitor> ms = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                             {{1920, 0, 1280, 1024}, {1920, 24, 1280, 1000}, 1.0}};
  EXPECT_EQ(work_area_of(ms, {1800, 100, 600, 400}), (std::vector<std::int32_t>{1920, 24, 1280, 1000}));
  EXPECT_EQ(work_area_of({}, {0, 0, 10, 10}), (std::vector<std::int32_t>{0, 0, 1920, 1080}));
}
