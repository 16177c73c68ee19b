/*
 * Runs the folder walkers over small temporary trees and compares what they report with what was
 * laid down. Flat walkers take a listing from `open_listing` and read it to its end, so a test
 * opens a new one for each pass; the others take a root path and go down by themselves. Links are
 * the recurring question: whether each walker reports, follows or ignores them. File systems
 * promise no order of entries, so results are gathered in sets, or compared with a second walk of
 * the same tree where order matters.
 */
#include "core/paths.h"
#include "core/walk.h"
#include "platform/files.h"
#include "support/isolated_home.h"
#include "support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <sys/stat.h>

namespace {

using namespace tw::walk;
namespace fs = std::filesystem;
using tw::test::TempTree;

// The size of the link itself, which is the length of its target text, and not of what it points
// at.
std::uint64_t link_size(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_size);
}

TEST(Walkers, ListingKeepsEveryReadableEntryHiddenIncluded) {
  TempTree t;
  t.write("a", "1");
  t.write(".hidden", "2");
  t.mkdir("sub");
  t.symlink("missing-target", "dangling");
  std::set<std::string> seen;
  for (const auto& e : collect_dir_files(t.root)) seen.insert(e.name);
  EXPECT_EQ(seen, (std::set<std::string>{"a", ".hidden", "sub", "dangling"}));

  auto l = open_listing(t.root);
  ASSERT_TRUE(l);
  auto all = collect_dir_filtered(*l);
  EXPECT_EQ(all.size(), 4u);
  // A listing is read once, from front to back. The call above drained it, so there is no further
  // entry.
  EXPECT_FALSE(list_dir_entries(*l));  // finished

  EXPECT_TRUE(tw::platform::file_attributes(t.root / ".hidden").hidden);
  EXPECT_FALSE(tw::platform::file_attributes(t.root / "a").hidden);
}

TEST(Walkers, MissingFolderYieldsNothing) {
  TempTree t;
  EXPECT_FALSE(open_listing(t.root / "nope"));
  // A missing folder gives an empty range and no error. The temporary listing lives until the end
  // of this statement, long enough for the iterator taken from it.
  EXPECT_EQ(std::distance(collect_dir_files(t.root / "nope").begin(), Listing::iterator()), 0);
  EXPECT_TRUE(walk_font_dir(t.root / "nope").empty());
  t.write("file", "x");
  EXPECT_TRUE(walk_font_dir(t.root / "file").empty());  // not a folder
}

TEST(Walkers, FontDirYieldsPlainFilesOnly) {
  TempTree t;
  t.write("f/Font.ttf", "abcd");
  t.mkdir("f/sub");
  t.write("f/sub/inner.ttf", "x");
  t.symlink("Font.ttf", "f/link.ttf");
  // Neither link is reported, although link.ttf leads to a plain font file: the entry's own type
  // decides.
  t.symlink("sub", "f/junction");
  t.set_mtime("f/Font.ttf", 1'600'000'000, 5);
  auto items = walk_font_dir(t.root / "f");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, t.root / "f/Font.ttf");
  EXPECT_EQ(items[0].size, 4u);
  // Whole seconds times 1'000'000'000 plus the 5 ns set above, so nothing of the file's time is
  // lost.
  EXPECT_EQ(items[0].mtime_ns, 1'600'000'000'000'000'005);
}

TEST(Walkers, RecursiveSizeCountsLinksByTheirOwnSizeAndEnds) {
  TempTree t;
  t.write("tree/a.bin", std::string(1000, 'a'));
  t.write("tree/sub/b.bin", std::string(250, 'b'));
  t.mkdir("tree/empty");
  // The target `..` leads from tree/sub back to tree. A walk that followed it would count the same
  // files again and again.
  auto loop = t.symlink("..", "tree/sub/back-to-root");  // a loop through a link
  auto flink = t.symlink("../a.bin", "tree/sub/file-link");
  // A deep chain of folders with one byte at the bottom.
  fs::path deep = "tree/deep";
  for (int i = 0; i < 300; ++i) deep /= "d";
  t.write(deep / "x", "z");
  auto l = open_listing(t.root / "tree");
  ASSERT_TRUE(l);
  // Folders add nothing of their own. The lone 1 is the byte below 300 nested folders, so it is
  // missing if the walk gives up on the way down.
  EXPECT_EQ(walk_dir_recursive(*l), 1000u + 250u + 1u + link_size(loop) + link_size(flink));
}

TEST(Walkers, RecursiveSizeSkipsFolderItCannotOpen) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every folder";
  TempTree t;
  t.write("tree/a", "12");
  t.write("tree/locked/b", "345");
  fs::permissions(t.root / "tree/locked", fs::perms::none);
  auto l = open_listing(t.root / "tree");
  ASSERT_TRUE(l);
  // Only the 2 bytes of `a` count. The locked folder is passed over and its 3 bytes are left out,
  // without failing the whole walk.
  EXPECT_EQ(walk_dir_recursive(*l), 2u);
  // Access is given back so that the folder can be listed and removed again when the test's tree
  // is cleaned up.
  fs::permissions(t.root / "tree/locked", fs::perms::owner_all);
}

TEST(Walkers, CacheMediaNames) {
  TempTree t;
  for (const char* n : {"a.webp", "b.WEBP", "c.png", ".webp", "long.name.webp", "\xff\xfe.webp"})
    t.write(fs::path("c") / n, "x");
  t.mkdir("c/dir.webp");  // folders are not told apart
  auto l = open_listing(t.root / "c");
  ASSERT_TRUE(l);
  // The set starts with an entry to show that the walker adds to it and does not clear it.
  std::unordered_set<std::string> names{"kept"};
  list_cache_media_files(*l, names);
  // Names go in without their .webp ending, which must be in lower case, so b.WEBP is left out.
  // The file named just .webp gives the empty string, and the name that is not valid UTF-8 is
  // dropped.
  EXPECT_EQ(names, (std::unordered_set<std::string>{"kept", "a", "", "long.name", "dir"}));
}

TEST(Walkers, InboxFreshMedia) {
  // Read once and passed in, so ages are measured against the same moment however long the cases
  // take.
  const std::int64_t now = std::time(nullptr);
  struct Case {
    const char* what;
    const char* name;
    std::int64_t age;  // seconds before now (negative: in the future)
    bool folder;
    bool fresh;
  };
  const Case cases[] = {
      {"two seconds old", "clip.MP4", 2, false, true},
      {"five seconds old", "clip.MP4", 5, false, false},
      {"in the future", "clip.mov", -60, false, true},
      {"a fresh text file", "notes.txt", 0, false, false},
      {"a fresh folder with a media name", "dir.mp4", 0, true, false},
      {"no extension", "mp4", 0, false, false},
  };
  for (const auto& c : cases) {
    // The walker gives one answer for a whole folder, so each case needs a folder with nothing
    // else in it.
    TempTree t;
    if (c.folder)
      t.mkdir(fs::path("in") / c.name);
    else
      t.write(fs::path("in") / c.name, "x");
    // Comes after the entry is made, since making it stamps the present time. For an age of 2 the
    // time is now - 2, and for -60 it lies a minute ahead.
    t.set_mtime(fs::path("in") / c.name, now - c.age, 0);
    auto l = open_listing(t.root / "in");
    ASSERT_TRUE(l);
    EXPECT_EQ(collect_inbox_image_files(*l, now), c.fresh) << c.what;
  }
  // A link to a fresh clip is not a plain file.
  TempTree t;
  t.write("clip.mp4", "x");
  // The clip lies outside `in`, so the link is the sole entry there and nothing else could make
  // the answer true.
  t.symlink("../clip.mp4", "in/link.mp4");
  auto l = open_listing(t.root / "in");
  ASSERT_TRUE(l);
  EXPECT_FALSE(collect_inbox_image_files(*l, now));
}

TEST(Walkers, MediaWalkEntersRealFoldersAndTestsNames) {
  TempTree t;
  for (const char* n : {"a.mp4", "b.MOV", "notes.txt", "sub/c.png", "sub/deep/d.JPeG", "sub/e.wav",
                        ".hidden/f.webm", "g.mp4.part"})
    t.write(fs::path("m") / n, "x");
  // The name test applies to files alone: this folder is not reported in spite of its ending, but
  // it is entered and h.mkv inside it is found.
  t.mkdir("m/folder.mp4/inside");
  t.write("m/folder.mp4/inside/h.mkv", "x");
  t.write("outside/o.mp4", "x");
  t.symlink("../outside/o.mp4", "m/link.mp4");   // a link to a file is not a plain file
  t.symlink("../outside", "m/dirlink");          // a link to a folder is not entered
  // Leads back to m itself; entering it would never end.
  t.symlink("..", "m/sub/loop");
  std::set<std::string> got;
  walk_files_matching(t.root / "m", tw::paths::is_footage_media_name,
                      [&](std::string_view p) { got.insert(fs::path(p).lexically_relative(t.root / "m").string()); });
  EXPECT_EQ(got, (std::set<std::string>{"a.mp4", "b.MOV", "sub/c.png", "sub/deep/d.JPeG",
                                        ".hidden/f.webm", "folder.mp4/inside/h.mkv"}));
  std::size_t calls = 0;
  walk_files_matching(t.root / "missing", tw::paths::is_footage_media_name, [&](std::string_view) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

TEST(Walkers, DownloadLeftovers) {
  TempTree t;
  // The endings .part, .ytdl, .json and .tmp mark side files to pass over, matched in lower case
  // only, so META.JSON is returned. ".json" is a name without an extension and is returned as
  // well.
  for (const char* n : {"video.mp4.part", "video.mp4.ytdl", "info.json", "a.tmp", "video.mp4",
                        "README", "META.JSON", ".json", "name."})
    t.write(fs::path("dl") / n, "x");
  t.mkdir("dl/folder.mp4");
  t.write("elsewhere.mkv", "x");
  t.symlink("../elsewhere.mkv", "dl/link.mkv");
  t.symlink("folder.mp4", "dl/dirlink");
  auto l = open_listing(t.root / "dl");
  ASSERT_TRUE(l);
  std::set<std::string> got;
  while (auto p = list_download_leftovers(*l)) got.insert(p->filename().string());
  // Links are followed here, unlike in the media walk: link.mkv leads to a file and is returned,
  // while dirlink leads to a folder and is left out like the folder itself.
  EXPECT_EQ(got, (std::set<std::string>{"video.mp4", "README", "META.JSON", ".json", "name.",
                                        "link.mkv"}));
}

}  // namespace

namespace {

// Names met by walk_tree, each with the depth of its folder; every real folder is entered.
std::vector<std::pair<std::string, unsigned>> tree_walk(const fs::path& root, TreeOrder order) {
  std::vector<std::pair<std::string, unsigned>> seen;
  walk_tree(root, order, [&](const TreeEntry& e) {
    seen.emplace_back(e.name, e.depth);
    EXPECT_EQ(e.path(), e.folder / e.name);
    // Answered for files and links as well; walk_tree goes into real folders only, so the answer
    // has no effect on the others.
    return Step::enter;
  });
  return seen;
}

TEST(Walkers, TreeWalkEntersAtOnceOrLater) {
  TempTree t;
  t.write("d/x", "1");
  t.write("d/e/y", "2");
  t.symlink("d", "link");
  // Gives the index of a name, which is enough because no name occurs twice in this tree. A name
  // that was not met gives the size of the list.
  auto pos = [](const auto& seen, const std::string& name) {
    return std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == name; }) -
           seen.begin();
  };
  auto now = tree_walk(t.root, TreeOrder::at_once);
  ASSERT_EQ(now.size(), 5u);  // d, link, x, e, y: the link is met but never entered
  // Depth counts from 0 for entries directly in the root: d has 0, e has 1, and y has 2.
  EXPECT_EQ(now[pos(now, "y")].second, 2u);
  EXPECT_EQ(pos(now, "y"), pos(now, "e") + 1);  // a folder's contents where it was met
  EXPECT_TRUE(pos(now, "x") > pos(now, "d") && pos(now, "e") > pos(now, "d"));

  auto later = tree_walk(t.root, TreeOrder::stack);
  ASSERT_EQ(later.size(), 5u);
  // With the stack order a folder waits until the current one has been read to its end. So x comes
  // before y even if the file system lists e first.
  EXPECT_EQ(later.back().first, "y");  // e is listed only when d is done
  EXPECT_EQ(later.back().second, 2u);

  std::size_t visits = 0;
  // The comma counts the visit and then returns the step. One visit in a root with two entries
  // shows that `stop` ends the walk at once.
  walk_tree(t.root, TreeOrder::at_once, [&](const TreeEntry&) { return ++visits, Step::stop; });
  EXPECT_EQ(visits, 1u);
  visits = 0;
  walk_tree(t.root / "missing", TreeOrder::stack, [&](const TreeEntry&) { return ++visits, Step::next; });
  EXPECT_EQ(visits, 0u);
}

// The kept paths of walk_tree's at_once order, at most `limit`: the order list_tree_files keeps.
std::vector<std::string> serial_files(const fs::path& root, std::size_t limit) {
  std::vector<std::string> out;
  walk_tree(root, TreeOrder::at_once, [&](const TreeEntry& e) {
    // Checked before the entry is looked at, so a full list ends the walk at the next entry met,
    // and a limit of 0 would keep nothing.
    if (out.size() >= limit) return Step::stop;
    if (e.kind == Kind::folder) return Step::enter;
    if (e.name.ends_with(".k")) out.push_back(e.path().native());
    return Step::next;
  });
  return out;
}

TEST(Walkers, TreeListingOnSeveralThreadsKeepsTheWalkOrder) {
  TempTree t;
  // Levels of different widths, files before and after folders, a folder link never entered.
  for (int a = 0; a < 6; ++a) {
    t.write(fmt::format("top{}.k", a), "1");
    for (int b = 0; b < 5; ++b) {
      t.write(fmt::format("a{}/b{}/f{}.k", a, b, b), "1");
      t.write(fmt::format("a{}/b{}/skip{}.x", a, b, b), "1");
      // Only b0, b2 and b4 get a deeper level, so neighbouring folders take different amounts of
      // work and threads may finish them out of order.
      if (b % 2 == 0) t.write(fmt::format("a{}/b{}/c/deep{}.k", a, b, a), "1");
    }
  }
  t.symlink("a0", "link");
  const auto take = [](const TreeEntry& e) {
    if (e.kind == Kind::folder) return Take::enter;
    return e.kind == Kind::file && e.name.ends_with(".k") ? Take::keep : Take::skip;
  };
  // The trailing slash of the second root must not change how paths are joined, because results
  // are compared as plain strings.
  for (const fs::path& root : {t.root, fs::path(t.root.native() + "/")})
    for (std::size_t limit : {std::size_t(1000), std::size_t(1), std::size_t(7), std::size_t(40)}) {
      // The expected order comes from the serial walk and is not written out, since it depends on
      // how the file system lists the folders.
      const auto want = serial_files(root, limit);
      // 6 top files, 6 x 5 = 30 files in the b folders and 6 x 3 = 18 deep ones make 54. A limit
      // of 1000 keeps them all, while 1, 7 and 40 cut the list short.
      EXPECT_EQ(want.size(), std::min<std::size_t>(limit, 6 + 30 + 18));
      EXPECT_EQ(list_tree_files(root, take, limit, 3), want) << root << " limit " << limit;
      // The last argument drops from 3 to 0 here, and it must change neither which files are kept
      // nor their order.
      EXPECT_EQ(list_tree_files(root, take, limit, 0), want) << root << " limit " << limit;
    }
  EXPECT_TRUE(list_tree_files(t.root / "missing", take, 10, 3).empty());
}

}  // namespace
