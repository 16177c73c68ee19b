#include "library/cloud.h"

#include "core/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tw::library {
namespace {

// A music row of `n` columns with the given columns filled in.
std::string music_row(std::size_t n, const std::vector<std::pair<std::size_t, std::string>>& cols) {
  std::vector<std::string> c(n);
  for (auto& [i, v] : cols) c[i] = v;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "\t" : "") + c[i];
  return out;
}

TEST(CloudManifest, MusicRows) {
  const std::string text = "OK\n" +
      music_row(26, {{0, "t1.mp3"}, {2, "Night"}, {3, "Lo-fi"}, {4, "12.5"}, {7, "calm:0.8,dark:0.5,epic:0.2"},
                     {8, "lofi, chill"}, {16, "90"}, {23, "soft"}, {24, "0123456789"}, {25, "+12"}}) + "\r\n" +
      music_row(22, {{0, "t2.mp3"}, {4, "nan"}, {7, ":x,,soft"}, {16, "12,5"}}) + "\n" +
      music_row(26, {{0, "t3.mp3"}, {25, "300"}}) + "\n" +
      music_row(21, {{0, "short.mp3"}}) + "\n" +
      music_row(22, {{0, ".hidden.mp3"}}) + "\n" +
      music_row(22, {{0, "a b.mp3"}}) + "\n" +
      music_row(22, {{0, std::string(80, 'a')}}) + "\n" +
      "BASE\thttp://plain.example/\n" + "BASE\thttps://x/\textra\n";
  Manifest m = parse_cloud_manifest_text(Section::music, text);
  ASSERT_EQ(m.rows.size(), 3u);
  const ManifestRow& a = m.rows[0];
  EXPECT_EQ(a.name, "Night");
  EXPECT_EQ(a.folder, "Lo-fi");
  EXPECT_EQ(a.dur, 12.5);
  EXPECT_EQ(a.moods, (std::vector<std::string>{"calm", "dark"}));
  EXPECT_EQ(a.genres, "lofi, chill");
  EXPECT_EQ(a.bpm, 90.0);
  EXPECT_EQ(a.descr, "soft");
  EXPECT_EQ(a.peaks, "0123456789");
  EXPECT_EQ(a.energy, 12);
  EXPECT_TRUE(std::isnan(m.rows[1].dur));
  EXPECT_EQ(m.rows[1].moods, (std::vector<std::string>{"soft"}));
  EXPECT_EQ(m.rows[1].bpm, 0.0);  // a comma is no decimal mark
  EXPECT_EQ(m.rows[1].peaks, "");
  EXPECT_EQ(m.rows[2].energy, 0);
  // Neither base line is one: the built-in address stands.
  EXPECT_EQ(m.base, "https://api.quorbel.com/cutfold_lib/music/");
}

TEST(CloudManifest, MusicEnergy) {
  const std::pair<std::string, int> cases[] = {
      {"+12", 12}, {"0012", 12}, {"000000000000000000012", 12}, {"+0255", 255}, {"0", 0},
      {"256", 0},  {"0256", 0},  {"99999999999999999999", 0},   {"-1", 0},     {" 12", 0},
      {"12 ", 0},  {"++1", 0},   {"", 0},                       {"1e2", 0},
  };
  for (const auto& [text, want] : cases) {
    Manifest m = parse_cloud_manifest_text(Section::music, music_row(26, {{0, "t.mp3"}, {25, text}}));
    ASSERT_EQ(m.rows.size(), 1u) << text;
    EXPECT_EQ(m.rows[0].energy, want) << "\"" << text << "\"";
  }
}

TEST(CloudManifest, SoundRows) {
  Manifest m = parse_cloud_manifest_text(Section::sfx,
      "OK\nb.wav\tx\tЛай\tЖивотные\t1\t\t\t\tDog bark\tлай собаки\tpeaks\tFreesound:1:A\n"
      "c.wav\tx\tn\tf\t1\t\t\t\t\t\t\tfreesound\n"
      "d.wav\tx\tn\tf\t1\t\t\t\tOnly en\n"
      "BASE\thttps://cdn.example/s/\n");
  ASSERT_EQ(m.rows.size(), 3u);
  EXPECT_EQ(m.rows[0].descr, "лай собаки · Dog bark");
  EXPECT_EQ(m.rows[0].en, "Dog bark");
  EXPECT_EQ(m.rows[0].src, "");  // the prefix is case-sensitive
  EXPECT_EQ(m.rows[1].src, "");
  EXPECT_EQ(m.rows[2].descr, " · Only en");
  EXPECT_EQ(m.base, "https://cdn.example/s/");  // also for the rows above it
}

// The manifest is kept in memory between calls, yet every change of the file is seen at once:
// a new copy renamed in, an edit in place of the same size, a removal, text that is not UTF-8.
TEST(CloudManifest, KeptCopyFollowsTheFile) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "tw-kept-manifest";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const auto file = root / "manifest.txt";
  const auto row = [](const std::string& f) { return f + "\t1\tname\tfolder\t2\t\t\t\n"; };
  const auto files = [&] {
    std::vector<std::string> out;
    for (const auto& r : parse_cloud_manifest(Section::sfx, root)->rows) out.push_back(r.file);
    return out;
  };
  ASSERT_TRUE(store::write_atomic(file, "OK\n" + row("a.wav")));
  EXPECT_EQ(files(), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(parse_cloud_manifest(Section::sfx, root), parse_cloud_manifest(Section::sfx, root));  // kept
  ASSERT_TRUE(store::write_atomic(file, "OK\n" + row("a.wav") + row("b.wav")));
  EXPECT_EQ(files(), (std::vector<std::string>{"a.wav", "b.wav"}));
  // An edit in place of the same size, told by its time (set apart: the clock of file times is coarse).
  const auto was = std::filesystem::last_write_time(file);
  std::ofstream(file, std::ios::in | std::ios::out) << "OK\n" << row("c.wav");
  std::filesystem::last_write_time(file, was + std::chrono::seconds(1));
  EXPECT_EQ(files(), (std::vector<std::string>{"c.wav", "b.wav"}));
  ASSERT_TRUE(store::write_atomic(file, "OK\n" + row("d.wav") + "x\xff\n"));
  EXPECT_TRUE(files().empty());
  ASSERT_TRUE(store::write_atomic(file, "OK\n" + row("e.wav")));
  EXPECT_EQ(files(), std::vector<std::string>{"e.wav"});
  std::filesystem::remove(file);
  EXPECT_TRUE(files().empty());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tw::library
