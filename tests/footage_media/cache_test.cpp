// The cache's size rules over a small cache folder: eviction down to nine tenths of the limit,
// least recently used first, sparing busy and protected keys; what eviction and clearing leave in
// the items; links and folders in the cache left alone; the limit from gibibytes; the purge.
#include "footage/cache.h"
#include "footage/media/cache_limit.h"

#include "support/files.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace tw::footage;
namespace fs = std::filesystem;

namespace {

// A fresh cache tree and state for each test. data_dir is the temporary root, so settings saved by
// the code land there, and the kind folders exist before any file is added.
struct Cache : ::testing::Test {
  tw::test::TempTree t;
  FootState st;

  void SetUp() override {
    st.data_dir = t.root;
    st.cache_dir = t.root / "cache";
    for (auto d : kCacheDirs) t.mkdir(fs::path("cache") / d);
  }
  // A cache file of `size` bytes, last written at `mtime`, counted in cache_bytes.
  std::string file(std::string_view dir, const std::string& name, std::size_t size, std::int64_t mtime) {
    fs::path rel = fs::path("cache") / dir / name;
    t.write(rel, std::string(size, 'x'));
    // Set after writing, which would itself move the time to now; eviction order depends on it.
    t.set_mtime(rel, mtime, 0);
    st.cache_bytes += size;
    return (t.root / rel).string();
  }
  // Returns the entry inside the state, not the local copy, so what a test sets on it is what
  // eviction and clearing see.
  FootItem& item(const std::string& id) {
    FootItem it;
    it.id = it.name = id;
    it.path = (t.root / (id + ".mov")).string();
    st.items.insert(it);
    return *st.items.find_mut(id);
  }
  bool has(std::string_view dir, const std::string& name) { return fs::exists(st.cache_dir / dir / name); }
};

// Sorted, so the tests do not depend on the order in which changed items are reported.
std::vector<std::string> ids(const std::vector<FootItem>& v) {
  std::vector<std::string> out;
  for (const auto& it : v) out.push_back(it.id);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Ten bytes at a limit of 10 stay. The eleventh starts eviction with a target of 9: the poster is
// older but never a candidate, so a.mp4 goes and leaves 7. Then 7 + 5 = 12 exceeds 11, whose nine
// tenths round down to 9; b.webp goes, and reaching exactly 9 ends the walk.
TEST_F(Cache, AtTheLimitNothingGoesOneByteMoreEvictsOldestToNineTenths) {
  st.conf.cache_limit = 10;
  file("view", "a.mp4", 4, 100);
  file("scrub", "b.webp", 3, 200);
  file("posters", "c.webp", 3, 50);
  EXPECT_TRUE(enforce_cache_limit(st, {}).empty());
  EXPECT_EQ(st.cache_bytes, 10u);
  EXPECT_TRUE(has("view", "a.mp4"));

  file("loop", "d.webp", 1, 300);
  enforce_cache_limit(st, {});
  EXPECT_EQ(st.cache_bytes, 7u) << "the oldest evictable file went; 7 is below the target of 9";
  EXPECT_FALSE(has("view", "a.mp4"));
  EXPECT_TRUE(has("scrub", "b.webp") && has("loop", "d.webp") && has("posters", "c.webp"));

  // An 11-byte limit has the same target of 9.
  st.conf.cache_limit = 11;
  file("proxies", "e.mp4", 5, 400);
  enforce_cache_limit(st, {});
  EXPECT_EQ(st.cache_bytes, 9u);
  EXPECT_FALSE(has("scrub", "b.webp"));
}

// 12 bytes against a target of 9. The two oldest are skipped, one as busy and one as protected by
// the caller, and removing old.mp4 leaves 8.
TEST_F(Cache, BusyProtectedAndUsedKeys) {
  st.conf.cache_limit = 10;
  file("view", "busy.mp4", 4, 100);
  file("view", "mine.mp4", 4, 110);
  file("view", "old.mp4", 4, 300);
  st.busy_keys.insert("busy");
  enforce_cache_limit(st, {"mine"});
  EXPECT_TRUE(has("view", "busy.mp4") && has("view", "mine.mp4")) << "kept although the oldest";
  EXPECT_FALSE(has("view", "old.mp4")) << "the walk goes on past the kept ones";
  EXPECT_EQ(st.cache_bytes, 8u);
}

// 80 bytes against a target of 54. The recorded use, 500, outranks the file's own time of 100, so
// the file from 300 is now the older one; removing it leaves 40.
TEST_F(Cache, AKeyIsOrderedByItsUseBeforeItsFile) {
  st.conf.cache_limit = 60;
  file("view", "used.mp4", 40, 100);
  file("scrub", "other.webp", 40, 300);
  st.used["used"] = 500;
  enforce_cache_limit(st, {});
  EXPECT_TRUE(has("view", "used.mp4"));
  EXPECT_FALSE(has("scrub", "other.webp"));
}

TEST_F(Cache, WhatEvictionClearsInItems) {
  // Nine tenths of 1 round down to 0, so the walk goes through all candidates: 14 bytes are
  // counted, and the 2 of the poster remain.
  st.conf.cache_limit = 1;
  FootItem& a = item("a");
  a.view = file("view", "a.mp4", 2, 10);
  a.scrub = Scrub{file("scrub", "a.webp", 2, 11), 4, 2, 8, 6, 1};
  a.loop = Loop{file("loop", "a.webp", 2, 12), 4, 2, 8, 6, 8};
  a.preview = file("proxies", "a.mp4", 2, 13);
  FootItem& b = item("b");
  b.play_original = true;
  b.preview = file("proxies", "b.mp4", 2, 14);
  FootItem& c = item("c");
  c.poster = file("posters", "c.webp", 2, 1);
  st.stock_items["s1"] = FootItem{};
  file("stock", "s1.mp4", 2, 15);
  auto changed = enforce_cache_limit(st, {});
  // c is not reported because its poster was not touched, and the stock clip is dropped from its
  // own map instead of being listed here.
  EXPECT_EQ(ids(changed), (std::vector<std::string>{"a", "b"}));
  const FootItem* x = st.items.find("a");
  EXPECT_TRUE(x->view.empty() && !x->scrub && !x->loop && x->preview.empty());
  EXPECT_EQ(st.items.find("b")->preview, b.preview) << "an original that plays keeps its preview";
  EXPECT_FALSE(st.stock_items.contains("s1")) << "an evicted stock clip leaves the stock";
  EXPECT_EQ(st.items.find("c")->poster, c.poster);
  EXPECT_TRUE(has("posters", "c.webp"));
  EXPECT_EQ(st.cache_bytes, 2u) << "posters alone are above the target: every evictable file went";
  EXPECT_TRUE(st.index_dirty);
}

TEST_F(Cache, LinksAndFoldersInTheCacheAreLeftAlone) {
  st.conf.cache_limit = 1;
  t.write("outside/keep.mp4", "precious");
  // The names used here have the form of cache names, so only being a link or a folder spares
  // these entries.
  t.symlink(t.root / "outside/keep.mp4", "cache/view/aaaa.mp4");
  t.write("cache/view/bbbb/inner.mp4", "inner");
  t.symlink(t.root / "outside", "cache/scrub/cccc");
  file("view", "dddd.mp4", 5, 1);
  st.cache_bytes += 100;  // what the link and the folder stand for
  std::vector<FootItem> changed;
  clear_cache(st, changed);
  enforce_cache_limit(st, {});
  EXPECT_TRUE(fs::exists(t.root / "outside/keep.mp4"));
  EXPECT_TRUE(fs::is_symlink(t.root / "cache/view/aaaa.mp4"));
  EXPECT_TRUE(fs::exists(t.root / "cache/view/bbbb/inner.mp4"));
  EXPECT_TRUE(fs::exists(t.root / "outside"));
  EXPECT_FALSE(has("view", "dddd.mp4"));
}

// A kind folder that is a link (say to the user's Videos) is not the cache: nothing there is
// deleted, whatever its names, at start, by the limit, by clearing or by a purge. In the real
// folders only names of the cache's own form go.
TEST_F(Cache, AKindFolderThatIsALinkIsNotTheCache) {
  const std::string key = "feedc0de00000000";
  for (const char* name : {"feedc0de00000000.mp4", "notes.txt", "My Film.mov"}) t.write(fs::path("Videos") / name, "precious");
  // SetUp made a real folder here; it has to go before a link can take its name.
  fs::remove(st.cache_dir / "view");
  t.symlink(t.root / "Videos", "cache/view");
  for (const char* name : {"My Film.mov", "photo_2.jpg", "Отчёт.pdf"}) t.write(fs::path("cache/proxies") / name, "theirs");
  file("proxies", key + ".mp4", 5, 1);
  const auto left_alone = [&] {
    for (const char* name : {"feedc0de00000000.mp4", "notes.txt", "My Film.mov"})
      if (tw::test::get(t.root / "Videos" / name) != "precious") return false;
    for (const char* name : {"My Film.mov", "photo_2.jpg", "Отчёт.pdf"})
      if (!has("proxies", name)) return false;
    return fs::is_symlink(st.cache_dir / "view");
  };

  // The key is in the set of those to keep, so nothing is deleted and the result is the bytes
  // counted: 5 for the proxy and three foreign files of 6, 23 in all. The files behind the linked
  // folder add nothing.
  EXPECT_EQ(sweep_cache(st.cache_dir, {key}), 5u + 3 * 6) << "the proxy and the foreign names count; the link does not";
  EXPECT_TRUE(has("proxies", key + ".mp4"));
  // With no keys to keep the proxy is removed, and 3 * 6 = 18 bytes remain.
  EXPECT_EQ(sweep_cache(st.cache_dir, {}), 3u * 6) << "only the cache's own name goes";
  EXPECT_TRUE(left_alone());

  file("proxies", key + ".mp4", 5, 1);
  st.conf.cache_limit = 1;
  enforce_cache_limit(st, {});
  EXPECT_FALSE(has("proxies", key + ".mp4"));
  EXPECT_TRUE(left_alone());
  std::vector<FootItem> changed;
  // The limit has already removed the proxy, so clearing finds nothing of the cache's own and
  // frees 0 bytes.
  EXPECT_EQ(clear_cache(st, changed), 0u);
  EXPECT_TRUE(left_alone());
  // A missing cache folder gives an empty set, not an error.
  EXPECT_TRUE(poster_ids_in_cache(t.root / "nowhere").empty());
}

TEST_F(Cache, Clearing) {
  std::vector<FootItem> changed;
  // An empty cache is a normal case: nothing freed, no item reported.
  EXPECT_EQ(clear_cache(st, changed), 0u);
  EXPECT_TRUE(changed.empty());
  FootItem& a = item("a");
  a.view = file("view", "a.mp4", 3, 1);
  a.poster = file("posters", "a.webp", 2, 1);
  a.sprite = file("sprites", "a.webp", 2, 1);
  FootItem& b = item("b");
  b.play_original = true;
  b.preview = "/orig.mp4";
  st.busy_keys.insert("a");
  st.full = true;
  st.used["a"] = 9;
  // Only the view is cleared. Of 7 bytes 3 are freed, and the poster and sprite, 2 each, make up
  // the 4 that stay counted. Item b plays its original, so its preview path is kept and it is not
  // reported; the time of last use survives as well.
  EXPECT_EQ(clear_cache(st, changed), 3u) << "busy keys are cleared too";
  EXPECT_EQ(ids(changed), (std::vector<std::string>{"a"}));
  EXPECT_EQ(st.cache_bytes, 4u);
  EXPECT_FALSE(st.full);
  EXPECT_TRUE(has("posters", "a.webp") && has("sprites", "a.webp"));
  EXPECT_EQ(st.items.find("b")->preview, "/orig.mp4");
  EXPECT_EQ(st.used.at("a"), 9u);
}

TEST_F(Cache, LimitFromGibibytes) {
  struct Case {
    double gb;
    std::uint64_t bytes;
  } cases[] = {{0.4, 536870912}, {5000, 2147483648000}, {2, 2147483648}, {0.5, 536870912}, {-3, 536870912}};
  // The value is held between 0.5 and 2000 GiB: 5000 becomes 2000 * 2^30 = 2147483648000, and -3
  // becomes 2^29 = 536870912.
  for (const auto& c : cases) EXPECT_EQ(cache_limit_of_gb(c.gb), c.bytes) << c.gb;
  st.cache_bytes = 100;
  st.full = true;
  std::vector<FootItem> changed;
  // The 100 bytes counted are far below the new limit, so the full mark is lifted, and the new
  // settings are saved at once.
  set_cache_limit(st, 2, changed);
  EXPECT_EQ(st.conf.cache_limit, 2147483648u);
  EXPECT_FALSE(st.full);
  EXPECT_TRUE(fs::exists(t.root / "footage.json"));
}

TEST_F(Cache, ItemBytesByKind) {
  FootItem& a = item("a");
  a.poster = file("posters", "a.webp", 3, 1);
  a.sprite = file("sprites", "a.webp", 5, 1);
  a.preview = file("proxies", "a.mp4", 7, 1);
  // 3 + 5 + 7 for poster, sprite and preview. Once the original plays, the preview path is no
  // longer counted as cache, which leaves 8.
  EXPECT_EQ(item_cache_bytes(a, PreviewKind::basic), 15u);
  a.play_original = true;
  EXPECT_EQ(item_cache_bytes(a, PreviewKind::basic), 8u);
  EXPECT_EQ(item_cache_bytes(a, PreviewKind::scrub), 0u);
  a.view = "/nowhere/v.mp4";
  // A path whose file is missing counts as 0 bytes.
  EXPECT_EQ(item_cache_bytes(a, PreviewKind::view), 0u);
  // The key is the text before the first dot, so a partial file shares the key of its finished
  // one.
  EXPECT_EQ(cache_file_key("0a-F.part.webp"), "0a-F");
  EXPECT_EQ(cache_file_key("abc"), "abc");
  EXPECT_EQ(cache_file_key(".x"), "");
  // A name belongs to the cache only if its key is not empty and has no spaces, underscores or
  // Cyrillic letters; an extension is not required. This is what keeps foreign files out of the
  // sweep.
  for (const char* name : {"0a-F.part.webp", "abc", "feedc0de00000000.mp4"}) EXPECT_TRUE(is_cache_file_name(name)) << name;
  for (const char* name : {".x", "My Film.mov", "photo_2.jpg", "Отчёт.pdf", ""}) EXPECT_FALSE(is_cache_file_name(name)) << name;
}
