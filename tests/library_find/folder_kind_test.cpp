/*
 * Checks how a folder of audio files is listed in pages and judged as music, sfx or a mix.
 * folder_kind samples up to 60 of the available files, asks a function for their lengths and turns
 * the numbers of short and long ones into a kind; the tests check the sampling, the shares and the
 * whole run in turn. Folder resets the attribute seam, which the process shares, so that one
 * test's offline files do not reach the next.
 */
#include "library/folder_kind.h"
#include "platform/files.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

namespace {

namespace fs = std::filesystem;
using namespace tw::library;

TEST(FolderKind, SamplePositions) {
  auto p61 = kind_sample_positions(61);
  ASSERT_EQ(p61.size(), 60u);
  EXPECT_EQ(p61.front(), 0u);
  EXPECT_EQ(p61.back(), 59u);  // ⌊59 × 61 ÷ 60⌋: the 61st file is left out
  auto p120 = kind_sample_positions(120);
  // With 120 files, ⌊k × 120 ÷ 60⌋ takes every second file, from 0 to 118.
  for (std::size_t k = 0; k < 60; ++k) EXPECT_EQ(p120[k], 2 * k);
  auto p60 = kind_sample_positions(60);
  EXPECT_EQ(p60.size(), 60u);
  EXPECT_EQ(p60.back(), 59u);
  EXPECT_TRUE(kind_sample_positions(0).empty());
}

TEST(FolderKind, Shares) {
  struct Case {
    std::uint32_t shorter, longer;
    const char* kind;
  } cases[] = {{9, 51, "music"}, {51, 9, "sfx"}, {50, 10, "mix"}, {0, 0, "sfx"}, {0, 1, "music"}, {10, 50, "mix"}};
  // 51 of 60 (85 %) on one side decides the kind, 50 of 60 (83.3 %) does not; with nothing counted
  // the answer is sfx.
  for (const auto& c : cases) EXPECT_EQ(kind_of_counts(c.shorter, c.longer), c.kind) << c.shorter << "/" << c.longer;
}

TEST(FolderKind, NamesAndFoldersOfListedFiles) {
  EXPECT_EQ(name_without_extension("kick.final.wav"), "kick.final");
  EXPECT_EQ(name_without_extension("Boom.WAV"), "Boom");
  EXPECT_EQ(name_without_extension(".wav"), ".wav");
  EXPECT_EQ(folder_below("/l/Pack", "/l/Pack/a.wav"), "");
  EXPECT_EQ(folder_below("/l/Pack/", "/l/Pack/Drums/Kicks/a.wav"), "Drums/Kicks");
  EXPECT_EQ(folder_below("/l/Pack", "/other/a.wav"), "");
  // Packs begins with the text Pack but is another folder: the prefix has to end at a separator.
  EXPECT_EQ(folder_below("/l/Pack", "/l/Packs/a.wav"), "");
}

struct Folder : tw::test::TempDir {
  Folder() : TempDir("tw-kind") {}
  ~Folder() { tw::platform::set_attributes_seam({}); }
  void files(const std::string& dir, int n) {
    // Three digits make the text order the numeric order, which the name comparison with f010
    // further down relies on.
    for (int i = 0; i < n; ++i) tw::test::put(root / dir / fmt::format("f{:03}.wav", i), "x");
  }
};

TEST(FolderKind, PagesOfAtMost100) {
  Folder f;
  f.files("Drums/Kicks", 30);
  f.files("", 100);
  tw::test::put(f.root / "kick.final.wav", "x");
  tw::test::put(f.root / "notes.txt", "x");
  const std::string dir = f.root.string();
  struct Case {
    std::uint64_t offset, limit, items;
  } cases[] = {{0, 10, 10}, {0, 500, 100}, {120, 20, 11}, {131, 5, 0}, {5000, 5, 0}, {0, 0, 0}};
  // 30 + 100 + 1 files make 131, without notes.txt. Offset 120 leaves 11, offset 131 is one past
  // the last file, and total stays 131 whatever the page holds.
  for (const auto& c : cases) {
    auto page = folder_files_page(dir, c.offset, c.limit);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->at("total").as_uint64(), 131u);
    EXPECT_EQ(page->at("items").as_array().size(), c.items) << c.offset << "+" << c.limit;
  }
  // Sorted by the lower-cased path: Drums/… first, kick.final.wav last.
  auto page = folder_files_page(dir, 0, 1);
  const auto& first = page->at("items").as_array()[0].as_object();
  EXPECT_EQ(first.at("rel").as_string(), "Drums/Kicks");
  EXPECT_EQ(first.at("name").as_string(), "f000");
  // auto copies the object, as the page it comes from is gone at the end of this statement.
  auto last = folder_files_page(dir, 130, 1)->at("items").as_array()[0].as_object();
  EXPECT_EQ(last.at("name").as_string(), "kick.final");
  EXPECT_EQ(last.at("rel").as_string(), "");
  EXPECT_EQ(folder_files_page((f.root / "missing").string(), 0, 10).error(), "Папка недоступна");
  EXPECT_EQ(folder_files_page((f.root / "notes.txt").string(), 0, 10).error(), "Папка недоступна");
}

TEST(FolderKind, OfflineFilesAreListedButNeverOpened) {
  Folder f;
  f.files("", 70);
  tw::platform::set_attributes_seam([](const fs::path& p) -> std::optional<tw::platform::Attributes> {
    if (p.filename().string() < "f010") return tw::platform::Attributes{.offline = true};
    return std::nullopt;
  });
  std::map<std::string, int> asked;
  auto secs = [&](const fs::path& p) -> std::optional<double> {
    ++asked[p.filename().string()];
    const int i = std::stoi(p.stem().string().substr(1));
    if (i % 10 == 5) return std::nullopt;  // cannot be read: neither short nor long
    return i < 20 ? 30.0 : 2.0;            // exactly 30 s counts as long
  };
  auto k = folder_kind(f.root, secs);
  EXPECT_EQ(asked.size(), 60u);  // 60 available files, all sampled
  EXPECT_FALSE(asked.contains("f000.wav"));
  EXPECT_EQ(k.longer, 9u);   // f010 … f019 but f015
  EXPECT_EQ(k.shorter, 45u);  // f020 … f069 but five
  // The six unreadable files drop out: 45 of 54 is 83.3 %, the same share as 50 of 60, so still a
  // mix.
  EXPECT_EQ(k.kind, "mix");
  EXPECT_EQ(folder_files_page(f.root.string(), 0, 100)->at("total").as_uint64(), 70u);
}

TEST(FolderKind, NothingReadableIsSfx) {
  Folder f;
  f.files("", 3);
  auto k = folder_kind(f.root);  // "x" is no sound
  EXPECT_EQ(boost::json::serialize(folder_kind_json(k)), R"({"kind":"sfx","short":0,"long":0})");
  EXPECT_EQ(folder_kind(f.root / "missing").kind, "sfx");
}

}  // namespace
