// The running library over a temporary home: the index writer after a failed write, what a scan
// and a rescan do with folders that could not be listed, and the scanning mark of a source whose
// second scan waits.
#include "commands/dispatch.h"
#include "core/folders.h"
#include "core/store.h"
#include "footage/commands.h"
#include "footage/items.h"
#include "footage/scan.h"
#include "footage/state.h"
#include "platform/files.h"
#include "platform/platform.h"

#include "support/files.h"
#include "support/isolated_home.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace tw::footage;
namespace fs = std::filesystem;

namespace {

// One source folder of the library for one test. The library's threads live on in the process,
// so the folder goes with the test and the seams are removed after it.
struct FootageScan : ::testing::Test {
  tw::test::TempTree t;
  std::string root, key;

  void SetUp() override {
    ensure_started();
    root = tidy_path(t.root.string());
    key = path_key(root);
    Guard g;
    g->conf.sources.push_back(root);
  }
  void TearDown() override {
    tw::platform::set_listing_seam({});
    tw::platform::set_attributes_seam({});
  }

  // A folder of the source that cannot be listed from now on.
  void fail_listing(const fs::path& rel) {
    tw::platform::set_listing_seam([dir = t.root / rel](const fs::path& p) -> std::optional<std::error_code> {
      if (p.lexically_normal() == dir) return std::error_code(EACCES, std::generic_category());
      return std::nullopt;
    });
  }

  // Scans the source and waits until its scanning mark is gone.
  void scan() {
    start_source_scan({root});
    wait_scanned();
  }
  void wait_scanned() {
    for (int i = 0; i < 6000 && scanning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(scanning()) << "the scan did not end";
  }
  bool scanning() {
    Guard g;
    return g->scanning.contains(key);
  }
  // The names of the source's items, sorted.
  std::vector<std::string> names() {
    Guard g;
    std::vector<std::string> out;
    for (const auto& id : g->items.ids_of_source(key)) out.push_back(g->items.find(id)->name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Names = std::vector<std::string>;

// A footage command as the page calls it: ok and the reply's JSON text.
std::pair<bool, std::string> call(std::string_view name, const tw::json::value& args) {
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto got = done->get_future();
  tw::cmd::invoke(name, args, "main", [done](bool ok, tw::cmd::Reply r) { done->set_value({ok, r.to_json()}); });
  if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {true, "<no reply>"};
  return got.get();
}

}  // namespace

// Each setter of the sources and the page's data replies a footage.json that could not be written
// as the save's error, and leaves the library as it was, in memory and on disk.
TEST(FootageSetters, AFailedSaveIsTheReplyAndChangesNothing) {
  tw::register_footage_commands();
  ensure_started();
  tw::test::TempTree t;
  const std::string a = tidy_path(t.mkdir("a/in").parent_path().string());
  const std::string b = tidy_path(t.mkdir("b").string());
  const std::string in = a + "/in";
  t.write("a/clip.mp4", "data");
  auto arg = [](std::initializer_list<std::pair<std::string, tw::json::value>> kv) {
    tw::json::object o;
    for (auto& [k, v] : kv) o[k] = v;
    return tw::json::value(std::move(o));
  };
  ASSERT_TRUE(call("footage_add_source", arg({{"path", tw::json::string(a)}})).first);
  ASSERT_TRUE(call("footage_data_set", arg({{"data", tw::json::object{{"k", 1}}}})).first);
  // The scan of the new source ends before the items are looked at.
  for (int i = 0; i < 6000; ++i) {
    {
      Guard g;
      if (!g->scanning.contains(path_key(a))) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto memory = [] {
    Guard g;
    return std::tuple(g->conf.sources, g->conf.exclude, g->conf.data, g->conf.cache_limit, g->conf.all);
  };
  auto item_sources = [] {
    Guard g;
    std::vector<std::string> out;
    g->items.each([&](const FootItem& i) { out.push_back(i.path + " " + i.source); });
    std::sort(out.begin(), out.end());
    return out;
  };
  const fs::path file = *tw::app_data_dir() / "footage.json";
  const std::string on_disk = tw::test::get(file);
  const auto before = memory();

  const std::pair<const char*, tw::json::value> calls[] = {
      {"footage_add_source", arg({{"path", tw::json::string(b)}})},
      {"footage_add_source", arg({{"path", tw::json::string(tidy_path(t.root.string()))}})},  // takes a in
      {"footage_add_source", arg({{"path", tw::json::string(in)}, {"exclude", tw::json::array{tw::json::string(in + "/x")}}})},
      {"footage_set_exclude", arg({{"path", tw::json::string(a)}, {"exclude", tw::json::array{tw::json::string(in)}}})},
      {"footage_remove_source", arg({{"path", tw::json::string(a)}})},
      {"footage_data_set", arg({{"data", tw::json::object{{"k", 2}}}})},
      {"footage_set_cache_limit", arg({{"gb", 3.5}})},
      {"footage_prepare_all", arg({{"on", true}})},
  };
  tw::store::set_faults(tw::store::Faults{.file = file, .rename_errno = EIO});
  const auto items = item_sources();
  for (const auto& [name, args] : calls) {
    auto [ok, text] = call(name, args);
    EXPECT_FALSE(ok) << name << " " << tw::json::write(args) << " replied " << text;
    EXPECT_EQ(text, tw::json::write(tw::json::value(tw::json::string(tw::platform::os_error_text(EIO))))) << name;
    EXPECT_TRUE(memory() == before) << name << " " << tw::json::write(args);
    EXPECT_EQ(item_sources(), items) << name;
  }
  tw::store::set_faults(std::nullopt);
  EXPECT_EQ(tw::test::get(file), on_disk);

  // With a store that writes, the same calls take effect.
  for (const auto& [name, args] : calls) EXPECT_TRUE(call(name, args).first) << name;
  EXPECT_FALSE(memory() == before);
  Guard g;
  g->conf.sources.clear();
  g->conf.exclude.clear();
}

TEST(FootageIndex, FailedWriteIsTriedAgain) {
  ensure_started();
  fs::path file = *tw::app_data_dir() / "footage_index.json";
  FootItem item = make_foot_item("/v", "/v", "/v/kept.mp4", 10, 1700000000);
  tw::store::set_faults(tw::store::Faults{.file = file, .rename_errno = EIO});
  fs::remove(file);  // a write of the periodic writer before the fault
  {
    Guard g;
    g->items.insert(item);
    g->index_dirty = true;
  }
  write_index_if_dirty();
  EXPECT_FALSE(fs::exists(file));
  {
    Guard g;
    EXPECT_TRUE(g->index_dirty);
  }
  tw::store::set_faults(std::nullopt);
  write_index_if_dirty();  // the next period
  auto saved = tw::store::Document<IndexFile>(file).load();
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(std::ranges::any_of(saved->items, [&](const FootItem& i) { return i.id == item.id; }));
}

// A folder that cannot be listed keeps its items, those of its subfolders too; a file gone from
// a listed folder goes.
TEST_F(FootageScan, KeepsItemsOfFoldersNotListed) {
  for (const char* p : {"a.mp4", "gone.mp4", "D/b.mp4", "D/E/c.mp4"}) t.write(p, "data");
  scan();
  ASSERT_EQ(names(), (Names{"a", "b", "c", "gone"}));
  fs::remove(t.root / "gone.mp4");
  fail_listing("D");
  scan();
  EXPECT_EQ(names(), (Names{"a", "b", "c"}));
}

// A changed folder that could not be listed keeps its old stamp, so the next pass lists it.
TEST_F(FootageScan, RescanListsAgainAFolderThatFailed) {
  t.write("D/a.mp4", "data");
  scan();
  ASSERT_EQ(names(), (Names{"a"}));
  fail_listing("D");
  t.write("D/b.mp4", "data");
  t.set_mtime("D", 1700000000, 0);
  rescan_all_sources();
  ASSERT_EQ(names(), (Names{"a"}));
  tw::platform::set_listing_seam({});
  rescan_all_sources();
  EXPECT_EQ(names(), (Names{"a", "b"}));
}

// A scan asked for again while the source is being walked: the first scan's end leaves the mark,
// which goes only when the second scan ends.
TEST_F(FootageScan, MarkStaysWhileSecondScanWaits) {
  t.write("a.mp4", "data");
  std::mutex m;
  std::condition_variable cv;
  int walks = 0, released = 0;  // walks that reached a.mp4; walks let go on
  fs::path file = t.root / "a.mp4";
  // Holds the first two walks at a.mp4 until the test lets each go.
  tw::platform::set_attributes_seam([&](const fs::path& p) -> std::optional<tw::platform::Attributes> {
    if (p != file) return std::nullopt;
    std::unique_lock lk(m);
    if (walks == 2) return std::nullopt;
    int n = ++walks;
    cv.notify_all();
    cv.wait(lk, [&] { return released >= n; });
    return std::nullopt;
  });
  auto reach = [&](int n) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return walks >= n; });
  };
  auto release = [&] {
    std::lock_guard lk(m);
    ++released;
    cv.notify_all();
  };

  start_source_scan({root});
  ASSERT_TRUE(reach(1));
  start_source_scan({root});  // waits behind the walk
  release();
  ASSERT_TRUE(reach(2));  // the first scan has ended: the second one walks
  EXPECT_EQ(names(), (Names{"a"}));
  EXPECT_TRUE(scanning());
  release();
  wait_scanned();
}

// A rescan of the whole source that meets every file as it was changes nothing; one that meets
// a file rewritten gives it its new item; and what changed the items in between is mended.
TEST_F(FootageScan, AFullRescanMendsWhatChangedAndKeepsWhatDidNot) {
  for (const char* p : {"a.mp4", "D/b.mp4", "D/c.mp4"}) t.write(p, "data");
  scan();
  ASSERT_EQ(names(), (Names{"a", "b", "c"}));
  const auto ids = [&] {
    Guard g;
    auto v = g->items.ids_of_source(key);
    std::sort(v.begin(), v.end());
    return v;
  };
  const auto before = ids();
  scan();
  EXPECT_EQ(ids(), before);
  {
    Guard g;
    g->items.erase(before[0]);  // someone else's change of the items
  }
  scan();
  EXPECT_EQ(ids(), before);
  t.write("D/b.mp4", "longer data");
  scan();
  EXPECT_EQ(names(), (Names{"a", "b", "c"}));
  EXPECT_NE(ids(), before);
  Guard g;
  for (const auto& id : g->items.ids_of_source(key)) {
    if (g->items.find(id)->name == "b") {
      EXPECT_EQ(g->items.find(id)->size, 11u);
    }
  }
}
