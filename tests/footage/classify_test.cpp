// The folder classifier of the search for footage, by tables of names and small trees.
#include "footage/classify.h"

#include "core/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tw::footage;

// A word counts at the start of a word in the name, whatever its letter case, and may run on, as
// in fireworks. A letter or digit just before it rules it out, while a space, dash or underscore
// does not.
TEST(FootageClassify, CategoryOfName) {
  struct Case {
    const char* text;
    const char* label;  // "" for none
  } cases[] = {
      {"Pink", ""},                      // ink only at the start of a word
      {"ink_splash", "Кисти и краска"},
      {"ОВЕРЛЕИ", "Оверлеи"},
      {"fireworks", "Конфетти и салют"},  // row order: firework before fire
      {"film_grain", "Плёнка"},
      {"Light Leaks", "Блики"},
      {"my-smoke 02", "Дым"},
      {"Плёнка 16мм", "Плёнка"},
      {"ДымОк", "Дым"},
      {"бездымный", ""},                 // a Cyrillic letter before the word
      {"x2fire", ""},                    // a digit before the word
      {"Backgrounds 4K", "Фоны"},
      {"cinematic bars", "Кино"},
      {"holiday", ""},
  };
  for (const auto& c : cases) {
    auto got = category_of_name(c.text);
    // No category is turned into an empty string, so one comparison covers both kinds of row.
    EXPECT_EQ(got ? std::string(*got) : std::string(), c.label) << c.text;
  }
}

// A camera prefix needs a number after it, with or without a separator: img_0001 and gx010203
// pass, img and imgx1 do not. Leading digits must look like a date and time, so 2023 trip is no
// camera file.
TEST(FootageClassify, CameraStems) {
  struct Case {
    const char* stem;
    bool camera;
  } cases[] = {
      {"img_0001", true},   {"dsc-1234", true},        {"dscn0001", true},  {"gx010203", true},
      {"20230815_143000", true},                       {"снимок экрана 2024-01-01", true},
      {"  pxl 1", true},    {"img", false},            {"imgx1", false},    {"clip1", false},
      {"2023 trip", false}, {"smoke_a", false},        {"screen recording 3", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_camera_stem(c.stem), c.camera) << c.stem;
}

TEST(FootageClassify, EnteringFolders) {
  struct Case {
    const char* name;
    bool hidden, system;
    // Counts down: it is the number of levels still allowed, and at 0 even a plain folder is not
    // entered.
    unsigned depth;
    // The name users is refused with this set and entered without it, so a folder of that name
    // deeper in a source is still searched.
    bool below_drive_root;
    bool enter;
  } cases[] = {
      {"clips", false, false, 3, false, true},
      {"clips", false, false, 0, false, false},
      {"clips", true, false, 3, false, false},
      {"clips", false, true, 3, false, false},
      {"users", false, false, 6, true, false},
      {"users", false, false, 5, false, true},
      {"my cache files", false, false, 3, false, false},
      {"render cache", false, false, 3, false, false},
      {"project.dra", false, false, 3, false, false},
      {"library.photoslibrary", false, false, 3, false, false},
      {"node_modules", false, false, 3, false, false},
      {"proxy", false, false, 3, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_enter_subfolder(c.name, c.hidden, c.system, c.depth, c.below_drive_root), c.enter) << c.name;
  EXPECT_TRUE(is_project_folder({"clip.mp4", "readme.dll"}));
  EXPECT_TRUE(is_project_folder({".git"}));
  EXPECT_TRUE(is_project_folder({"index.html"}));
  // Near misses: index.htm is not index.html, and so is a whole file name here, not an extension.
  EXPECT_FALSE(is_project_folder({"clip.mp4", "index.htm", "so"}));
}

namespace {

// A folder node with `videos` and `stills` media files named stem1, stem2, … and children.
FolderNode node(std::string path, unsigned videos, unsigned stills = 0, std::string stem = "clip",
                std::vector<FolderNode> children = {}) {
  FolderNode n;
  n.path = std::move(path);
  std::uint32_t found = 0;
  // Videos come first and the numbering runs on into the stills: 8 videos and 2 stills with the
  // stem g give g1.mp4 to g8.mp4, then g9.png and g10.png.
  for (unsigned i = 0; i < videos + stills; ++i)
    add_media_file(n, found, n.path + "/" + stem + std::to_string(i + 1) + (i < videos ? ".mp4" : ".png"), 100,
                   i < videos ? MediaKind::video : MediaKind::still, false);
  for (auto& c : children) add_child_node(n, std::move(c));
  // Must come after the last file and child. The children passed in were built by this same
  // function, so they are already finished when they are added.
  finish_node(n);
  return n;
}

std::vector<std::string> candidates_of(FolderNode n, bool top) {
  std::vector<FolderNode> out;
  // The tree is moved in and must not be read afterwards; what was chosen is in out.
  select_find_candidates(std::move(n), top, out);
  std::vector<std::string> paths;
  for (auto& c : out) paths.push_back(c.path);
  return paths;
}

}  // namespace

TEST(FootageClassify, Candidates) {
  using V = std::vector<std::string>;
  // Eight files directly in the folder are the least that make it a candidate.
  EXPECT_EQ(candidates_of(node("/r", 7), true), V{});
  EXPECT_EQ(candidates_of(node("/r", 8), true), V{"/r"});
  // 8 files spread below a root: only the sub-folders can be found.
  EXPECT_EQ(candidates_of(node("/r", 0, 0, "c", {node("/r/a", 4), node("/r/b", 4)}), true), V{});
  // Three sub-folders of 5 videos: the folder covers all three.
  auto three = node("/r/p", 0, 0, "c", {node("/r/p/a", 5), node("/r/p/b", 5), node("/r/p/c", 5)});
  // The count takes in the folder itself, 1 + 3 = 4, while media_folders leaves it out because it
  // holds no files of its own. Both are read before the tree is moved away below.
  EXPECT_EQ(three.folders, 4u);
  EXPECT_EQ(three.media_folders, 3u);
  EXPECT_EQ(candidates_of(node("/r", 0, 0, "c", {std::move(three)}), true), V{"/r/p"});
  // One sub-folder of 20: that one, not its parent.
  EXPECT_EQ(candidates_of(node("/r", 0, 0, "c", {node("/r/p", 0, 0, "c", {node("/r/p/x", 20)})}), true), V{"/r/p/x"});
}

TEST(FootageClassify, Judging) {
  struct Case {
    const char* what;
    FolderNode n;
    const char* name;
    const char* parent;
    const char* hint;
    bool likely;
  };
  // The hint and the verdict are separate: Glitch with stills keeps its label but is not likely,
  // and becomes so with 8 videos of 10. In the two vote rows the sub-folder names are the same,
  // and the file stems decide: smoke_ and fog_ bring the hint, clip leaves it empty.
  Case cases[] = {
      {"overlay label, stills only", node("/d/Light Leaks", 0, 10, "leak"), "Light Leaks", "d", "Блики", true},
      {"no overlay label, stills", node("/d/Glitch", 0, 10, "g"), "Glitch", "d", "Глитчи", false},
      {"no overlay label, videos", node("/d/Glitch", 8, 2, "g"), "Glitch", "d", "Глитчи", true},
      {"pack word and 40 % videos", node("/d/Pack 2024", 4, 6, "x"), "Pack 2024", "downloads", "", true},
      {"generic name", node("/h/Downloads", 10, 0, "x"), "Downloads", "h", "", false},
      {"the parent's pack words", node("/v/VFX Elements/Misc", 9, 1, "x"), "Misc", "vfx elements", "", true},
      {"camera files", node("/d/Overlays", 10, 0, "IMG_"), "Overlays", "d", "", false},
      {"a vote of children and stems",
       node("/r/Stuff", 0, 0, "c", {node("/r/Stuff/Smoke 01", 3, 0, "smoke_"), node("/r/Stuff/Smoke 02", 3, 0, "smoke_"),
                                    node("/r/Stuff/Fog", 3, 0, "fog_")}),
       "Stuff", "r", "Дым", false},
      {"a vote under 40 %",
       node("/r/Stuff", 0, 0, "c", {node("/r/Stuff/Smoke 01", 5), node("/r/Stuff/Smoke 02", 5), node("/r/Stuff/Fog", 5)}),
       "Stuff", "r", "", false},
  };
  for (auto& c : cases) {
    // The judge takes the name both as written and in lower case; the parent's name is given in
    // lower case in the table already.
    std::string lc = tw::paths::lower_full(c.name);
    Judgement j = judge_found_folder(c.n, c.name, lc, c.parent);
    EXPECT_EQ(j.hint, c.hint) << c.what;
    EXPECT_EQ(j.likely, c.likely) << c.what;
  }
}

TEST(FootageClassify, SamplesSkipCloudPlaceholders) {
  FolderNode n;
  n.path = "/d/x";
  std::uint32_t found = 0;
  for (int i = 0; i < 8; ++i)
    add_media_file(n, found, "/d/x/c" + std::to_string(i) + ".mp4", 10, MediaKind::video, i % 2 == 0);
  finish_node(n);
  // Placeholders, here the even numbers, still count in full: 8 files of 10 bytes make 80. They
  // are left out of the sample alone, which keeps the other four in the order they were added.
  EXPECT_EQ(n.count, 8u);
  EXPECT_EQ(n.bytes, 80u);
  EXPECT_EQ(found, 8u);
  Judgement j = judge_found_folder(n, "x", "x", "d");
  EXPECT_EQ(j.sample, (std::vector<std::string>{"/d/x/c1.mp4", "/d/x/c3.mp4", "/d/x/c5.mp4", "/d/x/c7.mp4"}));
}
