// Path forms, the walk of a source folder with its skip rules and limits, items and their ids,
// the item store's indexes, and the cleaning of exclusion lists.
#include "footage/items.h"
#include "footage/sources.h"
#include "footage/state.h"
#include "platform/files.h"

#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tw::footage;

TEST(FootagePaths, Forms) {
  struct Case {
    const char* in;
    const char* tidy;
    const char* key;
  } cases[] = {
      {" /Video/Clips/ ", "/Video/Clips", "\\Video\\Clips"},
      {"/", "/", "\\"},
      {"//", "/", "\\"},
      {"\t/A/Ёлка//", "/A/Ёлка", "\\A\\Ёлка"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tidy_path(c.in), c.tidy) << c.in;
    EXPECT_EQ(path_key(c.in), c.key) << c.in;
  }
  EXPECT_TRUE(key_within("\\a\\b", "\\a"));
  EXPECT_TRUE(key_within("\\a", "\\a"));
  EXPECT_TRUE(key_within("\\a", "\\"));
  EXPECT_FALSE(key_within("\\ab", "\\a"));
  EXPECT_FALSE(key_within("\\a", "\\a\\b"));
  EXPECT_EQ(display_name("/v/Clips"), "Clips");
  EXPECT_EQ(display_name("/"), "/");
  EXPECT_EQ(parent_text("/v/Clips"), "/v");
  EXPECT_EQ(parent_text("/v"), "/");
  EXPECT_EQ(parent_text("/"), "");
}

TEST(FootageItems, MakeItem) {
  auto it = make_foot_item("/S", "/S", "/S/Sub/Deep/Clip.Final.MP4", 1048576, 1700000000);
  EXPECT_EQ(it.name, "Clip.Final");
  EXPECT_EQ(it.ext, "mp4");
  EXPECT_EQ(it.dir, "Sub/Deep");
  EXPECT_FALSE(it.still);
  EXPECT_EQ(it.id, foot_cache_key("/S/Sub/Deep/Clip.Final.MP4", 1048576, 1700000000));
  EXPECT_EQ(it.id.size(), 16u);
  // Another letter case is another file here, and so another item; a new size or second gives a
  // new one too.
  EXPECT_NE(make_foot_item("/s", "/s", "/s/SUB/deep/clip.final.mp4", 1048576, 1700000000).id, it.id);
  EXPECT_NE(make_foot_item("/S", "/S", "/S/Sub/Deep/Clip.Final.MP4", 1048577, 1700000000).id, it.id);
  EXPECT_NE(make_foot_item("/S", "/S", "/S/Sub/Deep/Clip.Final.MP4", 1048576, 1700000001).id, it.id);
  EXPECT_EQ(make_foot_item("/S", "/S", "/S/a.png", 1, 1).dir, "");
  EXPECT_TRUE(make_foot_item("/S", "/S", "/S/a.png", 1, 1).still);
  EXPECT_EQ(make_foot_item("/S", "/Other", "/S/x/a.png", 1, 1).dir, "");
  EXPECT_EQ(make_foot_item("/S", "/S", "/Sx/a.png", 1, 1).dir, "");
  EXPECT_EQ(make_foot_item("/", "/", "/x/a.png", 1, 1).dir, "x");
  // The hash of a known text.
  EXPECT_NE(foot_cache_key("ABC", 1, 2), foot_cache_key("abc", 1, 2));
  EXPECT_EQ(foot_cache_key("abc", 1, 2), "c4b1c0e1b1c20eb4");
  // Earlier builds folded every text: their key of either spelling is that of the lower case.
  EXPECT_EQ(folded_cache_key("ABC", 1, 2), "c4b1c0e1b1c20eb4");
}

namespace {

std::vector<std::string> rel_names(const WalkResult& w, const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& f : w.files) out.push_back(std::filesystem::path(f.path).lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Entries made ahead in batches and linked in land as inserts do: the same order of the store, the
// same counts and folder lists, an id met again replacing its item, and nothing left after erases.
TEST(FootageItems, StoreBatchesAsInserts) {
  std::vector<FootItem> files;
  for (int i = 0; i < 300; ++i)
    files.push_back(make_foot_item("/S", "/S", "/S/d" + std::to_string(i % 7) + "/c" + std::to_string(i) + ".mp4", 1, 1));
  const std::string key = path_key("/S"), other = path_key("/T");
  const FootItem known = make_foot_item("/T", "/T", "/T/x.mp4", 1, 1);
  ItemStore one, two;
  for (ItemStore* s : {&one, &two}) {
    s->insert(known);
    s->insert(files[5], &other);  // the same id under another source first
  }
  for (const auto& f : files) one.insert(f, &key);
  ItemStore::Batch first(150), second(150);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_TRUE((i < 150 ? first : second).add(files[i], key));
  EXPECT_FALSE(first.add(files[0], key));
  first.finish();
  second.finish();
  for (std::size_t i = 0; i < files.size(); ++i) two.insert_made(i < 150 ? first : second, i % 150);
  auto ids = [](const ItemStore& s) {
    std::vector<std::string> out;
    s.each([&](const FootItem& it) { out.push_back(it.id); });
    return out;
  };
  auto sorted = [](std::vector<std::string> v) { return std::ranges::sort(v), v; };
  EXPECT_EQ(ids(one), ids(two));
  for (const ItemStore* s : {&one, &two}) {
    EXPECT_EQ(s->size(), 301u);
    EXPECT_EQ(s->count_of_source(key), 300u);
    EXPECT_EQ(s->count_of_source(other), 1u);
    EXPECT_EQ(s->ids_of_source(other), std::vector<std::string>{known.id});
    EXPECT_EQ(sorted(s->ids_in_dir(key, path_key("/S/d5"))), sorted(one.ids_in_dir(key, path_key("/S/d5"))));
    EXPECT_EQ(s->ids_in_dir(key, path_key("/S/d5")).size(), 43u);
    EXPECT_EQ(s->find(files[5].id)->source, "/S");
  }
  for (const auto& id : ids(one)) {
    EXPECT_TRUE(one.erase(id));
    EXPECT_TRUE(two.erase(id));
  }
  EXPECT_EQ(two.count_of_source(key), 0u);
  EXPECT_TRUE(two.ids_of_source(other).empty());
}

TEST(FootageWalk, SkipRules) {
  tw::test::TempTree t;
  for (const char* p : {"a.mp4", "b.JPG", "Sub/c.webm", "x.mp4.part", "noext", ".dot.mp4", "$x.mp4", ".hid/d.mp4",
                        "__MACOSX/e.mp4", "FOOTAGE_CACHE/f.mp4", "P.DRA/g.mp4", "Ex/h.mp4", "ex.mp4", "sys.mp4"})
    t.write(p, "data");
  t.write("zero.mp4", "");
  t.symlink(t.root / "a.mp4", "link.mp4");
  t.symlink(t.root / "Sub", "linkdir");
  tw::platform::set_attributes_seam([](const std::filesystem::path& p) -> std::optional<tw::platform::Attributes> {
    if (p.filename() == "sys.mp4") return tw::platform::Attributes{false, true, false};
    return std::nullopt;
  });
  Excluded ex{path_key((t.root / "Ex").string()), path_key((t.root / "EX.mp4").string())};
  std::vector<std::string> dirs;
  auto w = walk_source_dir(t.root.string(), ex, 1000, [](std::size_t) {}, &dirs);
  tw::platform::set_attributes_seam({});
  // "EX.mp4" is not "ex.mp4" on this file system: only the folder "Ex" and its file are out.
  EXPECT_EQ(rel_names(w, t.root), (std::vector<std::string>{"Sub/c.webm", "a.mp4", "b.JPG", "ex.mp4"}));
  EXPECT_TRUE(w.complete());
  EXPECT_EQ(dirs.size(), 2u);  // the root and Sub
  auto a = std::find_if(w.files.begin(), w.files.end(), [](auto& f) { return f.path.ends_with("/a.mp4"); });
  EXPECT_EQ(a->size, 4u);
  EXPECT_GE(a->at, a->mtime);

  auto limited = walk_source_dir(t.root.string(), {}, 2, [](std::size_t) {}, nullptr);
  EXPECT_EQ(limited.files.size(), 2u);
  EXPECT_TRUE(limited.hit_limit);
  EXPECT_FALSE(limited.complete());

  auto missing = walk_source_dir((t.root / "none").string(), {}, 10, [](std::size_t) {}, nullptr);
  EXPECT_EQ(missing.unlisted.size(), 1u);
}

TEST(FootageWalk, Depth) {
  tw::test::TempTree t;
  std::filesystem::path p;
  for (int i = 1; i <= 33; ++i) {
    p /= "d";
    t.write(p / ("at" + std::to_string(i) + ".mp4"), "x");
  }
  auto w = walk_source_dir(t.root.string(), {}, 1000, [](std::size_t) {}, nullptr);
  EXPECT_EQ(w.files.size(), 32u);  // 32 levels below the source, not 33
  FolderListing l;
  ASSERT_TRUE(list_source_folder((t.root / "d").string(), {}, l));
  EXPECT_EQ(l.files.size(), 1u);
  EXPECT_EQ(l.folders.size(), 1u);
  EXPECT_FALSE(list_source_folder((t.root / "nothing").string(), {}, l));
}

TEST(FootageTimes, ArrivalTime) {
  EXPECT_EQ(file_times(5'500'000'000, 9'000'000'000).mtime, 5u);
  EXPECT_EQ(file_times(5'500'000'000, 9'000'000'000).at, 9u);
  EXPECT_EQ(file_times(9'000'000'000, 5'000'000'000).at, 9u);
  EXPECT_EQ(file_times(-5, 3'000'000'000).mtime, 0u);
  EXPECT_EQ(file_times(-5, 3'000'000'000).at, 3u);
  EXPECT_EQ(file_times(7'000'000'000, -1).at, 7u);
}

TEST(FootageSources, CleanExclusions) {
  std::vector<std::string> in = {"/v/a", " /v/b/ ", "/v", "/w/x", "rel/y", "", "/V/A", "/v/a/deeper", "/vx/z"};
  EXPECT_EQ(clean_exclusions("/v", in), (std::vector<std::string>{"/v/a", "/v/b", "/v/a/deeper"}));
  std::vector<std::string> many;
  for (int i = 0; i < 100001; ++i) many.push_back("/v/" + std::to_string(i));
  EXPECT_EQ(clean_exclusions("/v", many).size(), kMaxExclusions);
}

// The walk lists several folders at once, yet gives what a walk of one folder at a time gives
// that lists the folder found last next: the same files in the same order, the same folders
// recorded, listed and not listed, and the same cut at any limit (within a folder included).
TEST(FootageWalk, OrderAndLimitsAreThoseOfAStackWalk) {
  tw::test::TempTree t;
  int n = 0;
  for (const char* d : {"", "A", "A/B", "A/B/C", "A/D", "E", "E/F", "E/F/G", "H"})
    for (int i = 0; i < (n % 3) + 1; ++i, ++n) t.write(std::filesystem::path(d) / ("f" + std::to_string(n) + ".mp4"), "xy");
  t.write("A/skip.txt", "x");
  t.mkdir("E/empty");
  tw::platform::set_listing_seam([deny = t.root / "E" / "F"](const std::filesystem::path& p) -> std::optional<std::error_code> {
    if (p == deny) return std::error_code(EACCES, std::generic_category());
    return std::nullopt;
  });
  // The reference: one folder at a time from a stack, in the system's listing order.
  struct Ref {
    std::vector<std::string> files, dirs, listed, unlisted;
    bool hit = false;
  };
  const auto reference = [&](std::size_t limit) {
    Ref r;
    std::vector<std::filesystem::path> stack{t.root};
    while (!stack.empty()) {
      auto dir = stack.back();
      stack.pop_back();
      if (dir == t.root / "E" / "F") {
        r.unlisted.push_back(path_key(dir.string()));
        continue;
      }
      r.dirs.push_back(dir.string());
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.is_directory()) {
          stack.push_back(e.path());
        } else if (e.path().extension() == ".mp4") {
          r.files.push_back(e.path().string());
          if (r.files.size() >= limit) {
            r.hit = true;
            return r;
          }
        }
      }
      r.listed.push_back(path_key(dir.string()));
    }
    return r;
  };
  for (std::size_t limit = 1; limit <= static_cast<std::size_t>(n) + 1; ++limit) {
    std::vector<std::string> dirs;
    WalkResult w = walk_source_dir(t.root.string(), {}, limit, [](std::size_t) {}, &dirs);
    Ref r = reference(limit);
    std::vector<std::string> files;
    for (const auto& f : w.files) files.push_back(f.path);
    EXPECT_EQ(files, r.files) << "limit " << limit;
    EXPECT_EQ(dirs, r.dirs) << "limit " << limit;
    EXPECT_EQ(w.listed, r.listed) << "limit " << limit;
    EXPECT_EQ(w.unlisted, r.unlisted) << "limit " << limit;
    EXPECT_EQ(w.hit_limit, r.hit) << "limit " << limit;
    EXPECT_EQ(w.dir_times.size(), dirs.size());
  }
  tw::platform::set_listing_seam({});
}
