/*
 * Compares two ways of finding sounds under a folder: walk_audio_files, which appends entries with
 * relative names to a list, and list_folder_audio_files, which returns sorted files with their
 * attributes. The helpers walked and listed reduce both to sets of relative names, so a test can
 * show where the two agree and where they differ. They differ on the __MACOSX folder, depth,
 * hidden and system folders, and links to files.
 */
#include "library/audio_files.h"
#include "platform/files.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

namespace fs = std::filesystem;
using tw::library::list_folder_audio_files;
using tw::library::walk_audio_files;

struct Tree : tw::test::TempDir {
  // The seam is global to the process; left set, it would alter the attributes seen by later
  // tests.
  ~Tree() { tw::platform::set_attributes_seam({}); }
  // The content is no sound, so the walks must judge by name alone.
  void file(const std::string& rel) { tw::test::put(root / rel, "x"); }
};

std::set<std::string> walked(const fs::path& root) {
  std::vector<tw::library::AudioFileEntry> list;
  walk_audio_files(root, list);
  std::set<std::string> rels;
  for (const auto& e : list) {
    EXPECT_EQ(e.path, root / e.rel);
    rels.insert(e.rel);
  }
  // A set swallows duplicates, so the sizes are compared to catch a file reported twice.
  EXPECT_EQ(rels.size(), list.size());
  return rels;
}

std::set<std::string> listed(const fs::path& root) {
  std::set<std::string> rels;
  // These entries are compared through their full path, from which the name under the root is
  // derived.
  for (const auto& f : list_folder_audio_files(root))
    rels.insert(f.path.lexically_relative(root).generic_string());
  return rels;
}

using Names = std::set<std::string>;

TEST(AudioWalks, ExtensionsAndSkippedNames) {
  Tree t;
  // Extensions match in any letter case, but just the last one counts, and a bare "wav" has none.
  // Names with a leading dot are passed over, files and folders alike. The fragments folder is
  // skipped when spelled with a dash, not with a hyphen.
  for (const char* f : {"a.WAV", "b.Mp3", "c.flac.txt", ".d.wav", "e.ogg", "f.m4a", "g.flac",
                        "wav", ".wav", "Hits/boom.wav", "Обрезанные звуки/trim.wav",
                        "deep/Музыка — фрагменты/frag.wav", "Музыка - фрагменты/hyphen.wav",
                        "__MACOSX/z.wav", "__MACOSX/._z.wav", ".hidden/h.wav"})
    t.file(f);
  const Names common = {"a.WAV", "b.Mp3", "e.ogg", "f.m4a", "g.flac", "Hits/boom.wav",
                        "Музыка - фрагменты/hyphen.wav"};
  EXPECT_EQ(walked(t.root), common);
  Names with_macosx = common;
  // The "._z.wav" beside it stays out of both because of its dot.
  with_macosx.insert("__MACOSX/z.wav");
  EXPECT_EQ(listed(t.root), with_macosx);
}

TEST(AudioWalks, DepthLimits) {
  Tree t;
  std::string rel;
  for (int d = 1; d <= 13; ++d) {
    // The path grows by one folder per round, with one file at each level: d1/at1.wav,
    // d1/d2/at2.wav and so on.
    rel += "d" + std::to_string(d) + "/";
    t.file(rel + "at" + std::to_string(d) + ".wav");
  }
  Names walk = walked(t.root), list = listed(t.root);
  auto has = [](const Names& n, int depth) {
    return std::any_of(n.begin(), n.end(), [&](const std::string& s) {
      return s.ends_with("/at" + std::to_string(depth) + ".wav");
    });
  };
  // Files are found up to 12 folders below the root by the walk and up to 10 by the listing.
  EXPECT_TRUE(has(walk, 12));
  EXPECT_FALSE(has(walk, 13));
  EXPECT_TRUE(has(list, 10));
  EXPECT_FALSE(has(list, 11));
}

TEST(AudioWalks, HiddenAndSystemFoldersOnlyStopTheListing) {
  Tree t;
  t.file("Hid/a.wav");
  t.file("Sys/b.wav");
  t.file("Plain/offline.wav");
  const fs::path hid = t.root / "Hid", sys = t.root / "Sys", off = t.root / "Plain/offline.wav";
  // Sets the attributes by path, so hidden and system folders can be tested on a disk that has no
  // such flags.
  tw::platform::set_attributes_seam([=](const fs::path& p) -> std::optional<tw::platform::Attributes> {
    if (p == hid) return tw::platform::Attributes{.hidden = true};
    if (p == sys) return tw::platform::Attributes{.system = true};
    if (p == off) return tw::platform::Attributes{.offline = true};
    return std::nullopt;
  });
  // The walk ignores these attributes. The listing leaves out both marked folders but keeps the
  // offline file and reports its flag.
  EXPECT_EQ(walked(t.root), (Names{"Hid/a.wav", "Sys/b.wav", "Plain/offline.wav"}));
  auto found = list_folder_audio_files(t.root);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, off);
  EXPECT_TRUE(found[0].attributes.offline);
}

TEST(AudioWalks, LinksAreNeverFollowedIntoFolders) {
  Tree t;
  t.file("lib/real.wav");
  t.file("elsewhere/far.wav");
  fs::create_directory_symlink(t.root / "elsewhere", t.root / "lib" / "junction");
  fs::create_symlink(t.root / "elsewhere" / "far.wav", t.root / "lib" / "link.wav");
  // Named like a sound but leading to a folder, so neither takes it; a link to a real file is
  // taken by the listing alone.
  fs::create_symlink(t.root / "elsewhere", t.root / "lib" / "dirlink.wav");
  EXPECT_EQ(walked(t.root / "lib"), (Names{"real.wav"}));
  EXPECT_EQ(listed(t.root / "lib"), (Names{"link.wav", "real.wav"}));
}

// Keys are the whole path lower-cased with the full mapping, compared as bytes: "Ё" sorts as
// "ё", after "е".
TEST(AudioWalks, ListingIsSortedByLowerCasePath) {
  Tree t;
  for (const char* f : {"c.wav", "Ёж.wav", "B.wav", "a/Z.wav", "еж.wav", "A/y.wav"}) t.file(f);
  std::vector<std::string> order;
  for (const auto& f : list_folder_audio_files(t.root))
    order.push_back(f.path.lexically_relative(t.root).generic_string());
  // Sorted by raw bytes, Ё (D0 81) would come before е (D0 B5); lower-cased ё is D1 91 and comes
  // after.
  EXPECT_EQ(order, (std::vector<std::string>{"A/y.wav", "a/Z.wav", "B.wav", "c.wav", "еж.wav",
                                             "Ёж.wav"}));
}

TEST(AudioWalks, MissingOrPlainFileRootAddsNothing) {
  Tree t;
  t.file("x.wav");
  EXPECT_TRUE(walked(t.root / "missing").empty());
  // A root that is itself a sound file is not reported.
  EXPECT_TRUE(walked(t.root / "x.wav").empty());
  EXPECT_TRUE(list_folder_audio_files(t.root / "missing").empty());
}

}  // namespace
