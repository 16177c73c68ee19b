/*
 * Checks the search for sound folders on temporary directory trees and on hand-built trees of
 * FindFolder nodes. The walk tests write small files below a Tree, run find_sound_libraries,
 * mostly through Tree::find, and compare the ranked candidates. The rule tests call single
 * decisions directly, such as which names are entered, what marks a project and which nodes are
 * selected. The stop flag and the attribute seam are state of the whole process, so Tree clears
 * the flag when built and the seam when destroyed.
 */
#include "commands/flags.h"
#include "library/find.h"
#include "platform/files.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using namespace tw::library;

struct Tree : tw::test::TempDir {
  Tree() : TempDir("tw-find") { tw::cmd::audio_find_stop_flag.store(false); }
  ~Tree() { tw::platform::set_attributes_seam({}); }
  // n audio files "<prefix>0.wav" … in a folder below the root.
  void files(const std::string& dir, int n, const std::string& prefix = "s") const {
    for (int i = 0; i < n; ++i) tw::test::put(root / dir / fmt::format("{}{}.wav", prefix, i), "x");
  }
  std::string at(const std::string& rel) const { return (root / rel).string(); }
  // One known folder (budget 7) for each folder named, then the drive roots (budget 6).
  std::vector<FindCandidate> find(std::vector<std::string> known, std::vector<std::string> drives = {},
                                  std::vector<std::string> excluded = {}) const {
    std::vector<FindRoot> roots;
    for (const auto& k : known) roots.push_back({at(k), 7, false});
    for (const auto& d : drives) roots.push_back({at(d), 6, true});
    // The search gets its exclusions as keys, the form find_excluded_keys returns, so the absolute
    // paths go through find_key first.
    for (auto& e : excluded) e = find_key(at(e));
    return find_sound_libraries(roots, excluded, {});
  }
};

std::vector<std::string> paths_of(const std::vector<FindCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.path);
  return out;
}

TEST(FindRules, FolderNamesThatAreNotEntered) {
  // Pairs show where a rule stops: Users is refused at a drive root and entered elsewhere;
  // Обрезанные звуки is refused with its capital letter and entered without it, while .PRPROJ is
  // refused in capitals. Mycaches shows that no word break is needed before caches.
  struct Case {
    const char* name;
    bool drive_root;
    bool entered;
  } cases[] = {
      {"Sounds", false, true},          {"Sound Cache", false, false},       {"Tests", false, false},
      {"test", false, false},           {"_internal", false, false},         {"node_modules", false, false},
      {"Program Files (x86)", false, false}, {"Telegram Desktop", false, false}, {"SteamLibrary", false, false},
      {"Users", true, false},           {"Users", false, true},              {"Обрезанные звуки", false, false},
      {"обрезанные звуки", false, true}, {"Музыка — фрагменты", false, false}, {"Final.fcpbundle", false, false},
      {"Edit.PRPROJ", false, false},    {"Trip.photoslibrary", false, true}, {"Mycaches", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(find_enters_folder_name(c.name, c.drive_root), c.entered) << c.name;
}

TEST(FindRules, ProjectMarkers) {
  for (const char* yes : {".git", "package.json", "Cargo.TOML", "engine.DLL", "data.pak", "libx.so", "Game.uasset",
                          "Master.bank", "pac\u212Aage.json" /* the Kelvin sign lower-cases to k */})
    EXPECT_TRUE(is_find_project_marker(yes)) << yes;
  for (const char* no : {"package.json.bak", "x.sox", "git", "song.wav"}) EXPECT_FALSE(is_find_project_marker(no)) << no;
}

TEST(FindRules, LikelyNeedsTwentyFilesAndALibraryWord) {
  EXPECT_FALSE(looks_like_library("/home/u/Music/Pack", 19));
  EXPECT_TRUE(looks_like_library("/home/u/Music/Pack", 20));
  EXPECT_TRUE(looks_like_library("/home/Beatrice/Stuff", 20));  // "beat"
  EXPECT_TRUE(looks_like_library("/home/u/Звуки для монтажа", 30));
  EXPECT_FALSE(looks_like_library("/home/u/Stuff", 500));
}

TEST(FindWalk, CountsAndSelection) {
  Tree t;
  t.files("k/nine", 9);
  t.files("k/ten", 10);
  // No part reaches ten files, but together they have 15, and 3 of the 4 folders hold audio (75
  // %), so k/three itself is the candidate.
  for (auto s : {"a", "b", "c"}) t.files(std::string("k/three/") + s, 5);
  // single has no files of its own and audio in 1 of its 2 folders (50 %, under the 60 % limit),
  // so inner is reported instead.
  t.files("k/single/inner", 12);
  t.files("k/loud", 10, "LOOP");
  // These ten files must give no candidate: the four expected below are three, inner, ten and
  // loud.
  for (int i = 0; i < 10; ++i) tw::test::put(t.root / "k/aiff" / fmt::format("loop{}.aiff", i), "x");
  auto found = t.find({"k"});
  ASSERT_EQ(found.size(), 4u);
  // By count, then the shorter path first.
  EXPECT_EQ(found[0].path, t.at("k/three"));
  EXPECT_EQ(found[0].count, 15u);
  EXPECT_EQ(found[1].path, t.at("k/single/inner"));
  EXPECT_EQ(found[2].path, t.at("k/ten"));
  EXPECT_EQ(found[3].path, t.at("k/loud"));
  EXPECT_EQ(found[2].name, "ten");
  EXPECT_EQ(found[2].parent, t.at("k"));
  EXPECT_EQ(found[2].count, 10u);
  ASSERT_TRUE(found[0].sample);
  EXPECT_EQ(fs::path(*found[0].sample).parent_path().parent_path(), t.root / "k/three");
}

FindFolder folder(std::string path, std::optional<std::string> sample = std::nullopt) {
  FindFolder f;
  f.path = std::move(path);
  f.sample = std::move(sample);
  return f;
}

TEST(FindRules, SampleLooksAtTheLastChildFirst) {
  FindFolder top = folder("/t");
  top.children.push_back(folder("/t/a", "/t/a/1.wav"));
  top.children.push_back(folder("/t/b"));
  // back() is /t/b here, so c must be attached before /t/d is pushed.
  top.children.back().children.push_back(folder("/t/b/c", "/t/b/c/2.wav"));
  top.children.push_back(folder("/t/d"));
  // From the end: d has no sample, b has none of its own but its child c does, so 2.wav is taken
  // before a is looked at.
  EXPECT_EQ(candidate_sample(top), "/t/b/c/2.wav");
  top.sample = "/t/0.wav";
  EXPECT_EQ(candidate_sample(top), "/t/0.wav");
  EXPECT_EQ(candidate_sample(folder("/x")), std::nullopt);
}

TEST(FindRules, SelectionOfAWalkedTree) {
  // Three subfolders of 5 files: 15 in 4 folders, 3 of them with audio.
  FindFolder three = folder("/t");
  // No walk fills these totals here, so they are set by hand to agree with the children: 3 × 5
  // files, and 4 folders counting /t itself.
  three.tree_files = 15;
  three.tree_folders = 4;
  three.audio_folders = 3;
  for (int i = 0; i < 3; ++i) {
    FindFolder c = folder("/t/" + std::to_string(i));
    c.direct_files = c.tree_files = 5;
    c.audio_folders = 1;
    three.children.push_back(std::move(c));
  }
  std::vector<const FindFolder*> out;
  select_library_folders(three, false, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], &three);
  // As a root it is taken only for ten files of its own; its parts are too small.
  out.clear();
  select_library_folders(three, true, out);
  EXPECT_TRUE(out.empty());
  // Under 60 % of its folders with audio: the folder is not taken, its parts are looked at.
  three.tree_folders = 6;
  // 3 of 6 folders is 50 %, where 3 of 4 gave 75 %.
  select_library_folders(three, false, out);
  EXPECT_TRUE(out.empty());
}

TEST(FindWalk, ProjectsAreIgnoredBelowTheRootOnly) {
  Tree t;
  // The marker lies in app and the files one folder further down, so a project's whole subtree is
  // dropped, not just the folder with the marker.
  t.files("k/app/sounds", 15);
  tw::test::put(t.root / "k/app/package.json", "{}");
  t.files("k/game", 15);
  tw::test::put(t.root / "k/game/engine.dll", "x");
  t.files("root", 12);
  tw::test::put(t.root / "root/package.json", "{}");
  EXPECT_EQ(paths_of(t.find({"k", "root"})), std::vector<std::string>{t.at("root")});
}

TEST(FindWalk, DriveRootsSkipUsersAndAreReportedWhole) {
  Tree t;
  // Ten files of its own let the root itself be taken; the 4 in More then add to its count: 10 + 4
  // = 14, and 44 with the 30 below Users.
  t.files("disk", 10);
  t.files("disk/Users/me/Pack", 30);
  t.files("disk/More", 4);
  auto found = t.find({}, {"disk"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, t.at("disk"));
  EXPECT_EQ(found[0].count, 14u);  // Users is not walked on a drive
  // Inside a known folder a folder named Users is entered.
  found = t.find({"disk"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].count, 44u);
}

TEST(FindWalk, KnownFoldersAreWalkedOnceAndNotAgainByADrive) {
  Tree t;
  t.files("home/Music", 25);
  t.files("home/Pack", 12);
  // Downloads is the whole drive: walked once, as a known folder.
  auto found = t.find({"home", "home/Music"}, {"home"});
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{t.at("home/Music"), t.at("home/Pack")}));
  // A known folder inside a drive: the drive's walk does not enter it again.
  found = t.find({"home/Music"}, {"home"});
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{t.at("home/Music"), t.at("home/Pack")}));
  EXPECT_TRUE(found[0].likely);
  EXPECT_FALSE(found[1].likely);
}

TEST(FindWalk, ExcludedFoldersAndDepth) {
  Tree t;
  t.files("k/Source", 20);
  t.files("k/Source/Deeper", 20);
  t.files("k/1/2/3/4/5/6/7", 10);    // 7 levels below the known folder: walked
  t.files("k/a/b/c/d/e/f/g/h", 10);  // 8 levels: not
  auto found = t.find({"k"}, {}, {"k/Source"});
  EXPECT_EQ(paths_of(found), std::vector<std::string>{t.at("k/1/2/3/4/5/6/7")});
}

TEST(FindWalk, OfflinePlaceholdersCountButAreNoSample) {
  Tree t;
  t.files("k/cloud", 12);
  tw::platform::set_attributes_seam([](const fs::path& p) -> std::optional<tw::platform::Attributes> {
    if (p.parent_path().filename() == "cloud") return tw::platform::Attributes{.offline = true};
    return std::nullopt;
  });
  auto found = t.find({"k"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].count, 12u);
  EXPECT_FALSE(found[0].sample);
  // The text is compared whole, so the order of the keys counts. Doubled braces are literal ones
  // for fmt; {0} and {1} take the two paths.
  EXPECT_EQ(boost::json::serialize(find_candidates_json(found)),
            fmt::format(R"([{{"path":"{0}","name":"cloud","parent":"{1}","count":12,"sample":null,"likely":false}}])",
                        t.at("k/cloud"), t.at("k")));
}

TEST(FindWalk, HiddenAndSystemFoldersAreNotEntered) {
  Tree t;
  t.files("k/.hidden", 12);
  t.files("k/$stuff", 12);
  t.files("k/sys", 12);
  t.files("k/open", 12);
  tw::platform::set_attributes_seam([](const fs::path& p) -> std::optional<tw::platform::Attributes> {
    if (p.filename() == "sys") return tw::platform::Attributes{.system = true};
    return std::nullopt;
  });
  EXPECT_EQ(paths_of(t.find({"k"})), std::vector<std::string>{t.at("k/open")});
}

TEST(FindWalk, ProgressEvery400FoldersAndTheStop) {
  Tree t;
  // i / 30 spreads the leaves over 29 groups (0 to 28): 850 + 29 = 879 folders below k, enough for
  // reports at 400 and 800 but not at 1200.
  for (int i = 0; i < 850; ++i) fs::create_directories(t.root / "k" / std::to_string(i / 30) / std::to_string(i));
  // Ten files give the tree something to find, so the empty result after the stop comes from the
  // flag.
  t.files("k/0/0", 10);
  std::vector<std::uint32_t> at;
  FindProgress p = [&](std::uint32_t dirs, std::uint32_t, const std::string&) { at.push_back(dirs); };
  find_sound_libraries({{t.at("k"), 7, false}}, {}, p);
  EXPECT_EQ(at, (std::vector<std::uint32_t>{400, 800}));

  // Once stopped, no folder is entered: the search replies what it has, here nothing.
  tw::cmd::audio_find_stop_flag.store(true);
  at.clear();
  EXPECT_TRUE(find_sound_libraries({{t.at("k"), 7, false}}, {}, p).empty());
  EXPECT_TRUE(at.empty());
  tw::cmd::audio_find_stop_flag.store(false);
}

TEST(FindKeys, TrailingSeparatorsAndCase) {
  EXPECT_EQ(find_key("/Home/U/Music/"), "/Home/U/Music");  // letter case stays
  EXPECT_EQ(find_key("/"), "/");
  tw::Config c;
  c.sfx_paths = {"/S/Sounds/", ""};
  c.music_paths = {"/M"};
  c.export_path = "/E";
  auto keys = find_excluded_keys(c);
  // The empty entry of sfx_paths yields no key, which leaves four. They are read by index below,
  // hence the ASSERT.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], "/S/Sounds");
  EXPECT_EQ(keys[1], "/M");
  EXPECT_EQ(keys[2], "/E");
  EXPECT_TRUE(keys[3].ends_with("/Tarnwick_Exports"));
}

}  // namespace
