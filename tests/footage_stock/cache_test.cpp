// A prepared stock clip in the cache: evicting its sheets clears them in its entry too, and
// evicting its clip drops the entry.
#include "footage/cache.h"
#include "footage/media/cache_limit.h"

#include "support/temp_tree.h"

#include <gtest/gtest.h>

using namespace tw::footage;
namespace fs = std::filesystem;

TEST(StockCache, EvictedSheetsLeaveThePreparedClip) {
  tw::test::TempTree t;
  FootState st;
  st.cache_dir = t.root / "cache";
  for (auto d : kCacheDirs) t.mkdir(fs::path("cache") / d);
  auto file = [&](std::string_view dir, const std::string& name, std::int64_t mtime) {
    fs::path rel = fs::path("cache") / dir / name;
    t.write(rel, std::string(10, 'x'));
    t.set_mtime(rel, mtime, 0);
    st.cache_bytes += 10;
    return (t.root / rel).string();
  };
  FootItem it;
  it.id = "px1";
  it.path = file("stock", "px1.mp4", 300);
  it.scrub = Scrub{file("scrub", "px1.webp", 100), 10, 5, 96, 54, 2};
  it.view = file("view", "px1.mp4", 200);
  st.stock_items["px1"] = it;
  st.conf.cache_limit = 25;  // to 22: the scrub sheet and the view go
  EXPECT_TRUE(enforce_cache_limit(st, {}).empty()) << "no library item changed";
  ASSERT_TRUE(st.stock_items.contains("px1"));
  EXPECT_FALSE(st.stock_items["px1"].scrub);
  EXPECT_TRUE(st.stock_items["px1"].view.empty());
  st.conf.cache_limit = 5;
  enforce_cache_limit(st, {});
  EXPECT_FALSE(st.stock_items.contains("px1")) << "its clip gone, the entry goes";
}
