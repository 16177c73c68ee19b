/*
 * Lists real files in a temporary home and checks the items and their order, and in places the
 * JSON text made from them. Each test writes sounds, sets the sources in the configuration and,
 * where needed, fills the stores of durations, use statistics and trims before it lists. Stored
 * durations and trims carry a file's size and modification time, so they are written after the
 * file they describe. The tests share nothing but the helpers, as each has a home of its own.
 */
#include "library/list.h"

#include "fixture.h"
#include "library/durations.h"
#include "library/stats.h"
#include "library/trims.h"

#include <cstring>

namespace tw::library {
namespace {

using test::get;
using test::put;

// A mono 16-bit WAV of `secs` seconds at 8 kHz, made without a tool.
void wav(const fs::path& p, double secs) {
  // For 0.5 seconds: 4000 frames, 8000 bytes of samples, a file of 8044 bytes. The samples stay
  // zero, since only the length matters here.
  const std::uint32_t rate = 8000, frames = static_cast<std::uint32_t>(secs * rate), bytes = frames * 2;
  std::string b(44 + bytes, '\0');
  auto u32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  auto u16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
  std::memcpy(&b[0], "RIFF", 4), u32(4, 36 + bytes), std::memcpy(&b[8], "WAVEfmt ", 8);
  // Length follows from these fields: 8000 bytes of samples at 16000 bytes a second are 0.5
  // seconds.
  u32(16, 16), u16(20, 1), u16(22, 1), u32(24, rate), u32(28, rate * 2), u16(32, 2), u16(34, 16);
  std::memcpy(&b[36], "data", 4), u32(40, bytes);
  put(p, b);
}

// Keeps the order of the list, so comparing with a vector checks order and duplicates as well as
// presence.
std::vector<std::string> names(const std::vector<LibraryItem>& l) {
  std::vector<std::string> out;
  for (auto& i : l) out.push_back(i.name);
  return out;
}

class List : public test::Home {
 protected:
  fs::path lib() const { return root() / "Lib"; }
  // A failed listing is recorded as a failure and gives an empty list, so the test goes on; check
  // the size before indexing.
  std::vector<LibraryItem> list(Section s, bool ai = false) {
    auto r = list_section_files(s, ai);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<LibraryItem>{};
  }
};

TEST_F(List, NothingToListReadsNothing) {
  // Server sounds are on in a new configuration and must be switched off to leave nothing to list.
  configure([](Config& c) { c.sfx_cloud_sfx = false; });
  // A trap: reading this text as statistics would fail and move the file away.
  put(data() / "sfx_stats.json", "not json");
  EXPECT_TRUE(list(Section::sfx).empty());
  EXPECT_TRUE(fs::exists(data() / "sfx_stats.json"));  // not even read: not kept aside
}

TEST_F(List, LocalFilesOnceWithTheirFieldsInNameOrder) {
  wav(lib() / "b.wav", 0.5);
  wav(lib() / "Hits" / "Alpha.WAV", 0.25);
  wav(lib() / "Hits" / "alpha.mp3", 0.25);  // not a real MP3: listed all the same
  put(lib() / "notes.txt", "x");
  // Hits is reached twice, through Lib and by itself, and the last folder does not exist.
  configure([&](Config& c) { c.sfx_paths = {lib().string(), (lib() / "Hits").string(), (root() / "gone").string()}; });
  // Stored with the size and time b.wav has now, so the listing can take the length from here.
  ASSERT_TRUE(store_durations({{dur_key(lib() / "b.wav"), {paths::path_exists(lib() / "b.wav")->size,
                                                           paths::path_exists(lib() / "b.wav")->mtime, 0.5}}}));
  auto l = list(Section::sfx);
  // notes.txt is left out, and the two files in Hits count once each.
  ASSERT_EQ(l.size(), 3u);
  // Alpha and alpha compare equal by name and keep their walk order.
  EXPECT_EQ(l[2].name, "b");
  // The order in which a folder is read is not fixed, so either spelling may come first; the same
  // goes for the extension below.
  EXPECT_EQ(paths::lower_full(l[0].name), "alpha");
  for (auto& i : l) {
    if (i.name == "b") {
      EXPECT_EQ(i.rel, "b.wav");
      EXPECT_EQ(i.sub, "");
      EXPECT_EQ(i.dur, 0.5);
    } else {
      EXPECT_EQ(i.sub, "Hits");  // from the folder listed first
      EXPECT_TRUE(i.rel.starts_with("Hits/"));
      EXPECT_EQ(i.dur, 0.0);  // not a split folder: not measured here
    }
    EXPECT_GT(i.added, 0u);
    EXPECT_FALSE(i.cloud || i.trim);
  }
  EXPECT_EQ(l[0].ext == "wav" || l[0].ext == "mp3", true);
  // Equal state, equal reply text.
  EXPECT_EQ(json::to_text(l), json::to_text(list(Section::sfx)));
  // A score keeps its decimal point even at zero, while last_used is a whole number.
  EXPECT_NE(json::to_text(l).find(R"("score":0.0,"last_used":0,)"), std::string::npos);
}

TEST_F(List, ASplitFolderIsDividedAtThirtySeconds) {
  wav(lib() / "short.wav", 10);
  wav(lib() / "long.wav", 40);
  // Exactly on the limit: 30 seconds belongs to music.
  wav(lib() / "edge.wav", 30);
  // Four bytes hold no length; such a file is listed among the sounds.
  put(lib() / "zero.wav", "RIFF");
  configure([&](Config& c) { add_split(c, lib().string()); });
  EXPECT_EQ(names(list(Section::sfx)), (std::vector<std::string>{"short", "zero"}));
  // Taken after the first listing, which measured the files and wrote their lengths.
  const auto written = fs::last_write_time(data() / "sfx_durs.json");
  // All four files have an entry, the unreadable zero.wav included.
  EXPECT_EQ(load_sfx_durs()->size(), 4u);
  auto music = list(Section::music);
  EXPECT_EQ(names(music), (std::vector<std::string>{"edge", "long"}));
  EXPECT_NEAR(music[1].dur, 40.0, 1e-9);
  EXPECT_EQ(fs::last_write_time(data() / "sfx_durs.json"), written);  // from the cache this time
}

TEST_F(List, UseScoresAndTheUseOrder) {
  for (const char* n : {"a", "b", "c", "d"}) wav(lib() / "Hits" / (std::string(n) + ".wav"), 0.1);
  configure([&](Config& c) { c.sfx_paths = {lib().string()}; });
  const std::uint64_t now = unix_now(), day = 86400;
  ASSERT_TRUE(update_sfx_stats(sfx_stats_path(), [&](SfxStatsDB& db) {
    // A score of 10 from fourteen days ago must rank below b's 2 from now, so the use order weighs
    // age too.
    db.stats["Hits/a.wav"] = {10, now - 14 * day, "effect"};  // under its key: any type
    db.stats["hits/c.wav"] = {99, now, "sound"};               // another file's key
    db.stats["b"] = {2, now, "sound"};                        // under its name: sounds only
    // Neither entry may count for c: the key above differs in letter case, and this one is not of
    // type sound. If either did, c would come first.
    db.stats["c"] = {50, now, "effect"};
    return true;
  }));
  auto l = list(Section::sfx, true);
  EXPECT_EQ(names(l), (std::vector<std::string>{"b", "a", "c", "d"}));
  // The item carries the stored score, not one reduced by age.
  EXPECT_EQ(l[1].score, 10.0);
  EXPECT_EQ(l[2].score, 0.0);
  EXPECT_EQ(names(list(Section::sfx, false)), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(List, TrimmedSoundsCarryTheirCopy) {
  wav(lib() / "cut.wav", 0.2);
  wav(lib() / "plain.wav", 0.2);
  wav(lib() / "changed.wav", 0.2);
  wav(root() / "copy.wav", 0.1);
  configure([&](Config& c) {
    c.sfx_paths = {lib().string()};
    c.music_paths = {lib().string()};
  });
  auto sig = [&](const char* n) { return *paths::path_exists(lib() / n); };
  ASSERT_TRUE(update_sfx_trims([&](TrimDb& db) {
    db.folders = {lib().string()};
    db.items[path_key(lib() / "cut.wav")] = {sig("cut.wav").size, sig("cut.wav").mtime, (root() / "copy.wav").string(), 0.05, 0.05, 0.1, false};
    db.items[path_key(lib() / "plain.wav")] = {sig("plain.wav").size, sig("plain.wav").mtime, std::nullopt, 0, 0, 0.2, false};
    // Size 1 and time 1 do not fit the file, as if it had been changed after trimming, so this
    // trim must not be shown.
    db.items[path_key(lib() / "changed.wav")] = {1, 1, std::nullopt, 0, 0, 0.2, false};
  }));
  auto l = list(Section::sfx);
  ASSERT_EQ(names(l), (std::vector<std::string>{"changed", "cut", "plain"}));
  EXPECT_FALSE(l[0].trim);
  ASSERT_TRUE(l[1].trim && l[1].trim->path);
  EXPECT_EQ(*l[1].trim->path, (root() / "copy.wav").string());
  ASSERT_TRUE(l[2].trim);
  // With no copy, the path is left out of the text instead of being written as null.
  EXPECT_EQ(json::to_text(*l[2].trim), R"({"lead":0.0,"tail":0.0,"dur":0.2})");
  for (auto& i : list(Section::music)) EXPECT_FALSE(i.trim);  // never in music
}

TEST_F(List, ServerRowsComeFirstWhenAManifestIsThere) {
  wav(lib() / "local.wav", 0.1);
  configure([&](Config& c) { c.sfx_paths = {lib().string()}; });
  // The server library is on, yet without a manifest this is no error.
  EXPECT_EQ(list(Section::sfx).size(), 1u);  // no manifest: no server rows
  const fs::path cloud = *local_data_root() / "cloud" / "sfx";
  std::string row = "dog.mp3\tx\tЛай\tЖивотные\t2.5\t\t\t\tDog bark\tлай собаки\t0123456789\tfreesound:1:Me";
  // Rows end in both \r\n and \n, and the BASE line comes last but still gives the rows above it
  // their address.
  put(cloud / "manifest.txt", "OK\n" + row + "\r\nbad name.mp3\tx\tn\tf\t1\t\t\t\n" + row + "\nBASE\thttps://cdn.example/sfx/\n");
  put(cloud / "files" / "dog.mp3", "x");
  ASSERT_TRUE(update_sfx_stats(sfx_stats_path(), [](SfxStatsDB& db) {
    // The statistics key of a server row is its rel.
    db.stats["tarnwick/dog.mp3"] = {3, 5, "sound"};
    return true;
  }));
  auto l = list(Section::sfx, true);
  // Two server rows and the local file.
  ASSERT_EQ(l.size(), 3u);
  const LibraryItem& d = l[0];
  EXPECT_EQ(d.name, "Лай");
  EXPECT_EQ(d.rel, "tarnwick/dog.mp3");
  EXPECT_EQ(d.sub, "Животные");
  EXPECT_EQ(d.path, (cloud / "files" / "dog.mp3").string());
  EXPECT_EQ(d.ext, "mp3");
  EXPECT_EQ(d.score, 3.0);
  ASSERT_TRUE(d.cloud);
  EXPECT_EQ(d.cloud->url, "https://cdn.example/sfx/dog.mp3");
  // The description is joined with the English name.
  EXPECT_EQ(d.cloud->descr, "лай собаки · Dog bark");
  EXPECT_EQ(d.cloud->en, "Dog bark");
  EXPECT_EQ(d.cloud->src, "freesound:1:Me");
  EXPECT_EQ(d.cloud->kind, "sfx");
  EXPECT_TRUE(d.cloud->cached);
  EXPECT_EQ(d.cloud->dur, 2.5);
  // The manifest's 2.5 stays in the cloud part; the item's own length is not filled from it.
  EXPECT_EQ(d.dur, 0.0);
  EXPECT_EQ(l[2].name, "local");
  const std::string text = json::to_text(d);
  EXPECT_NE(text.find(R"("kind":"sfx","src":"freesound:1:Me","en":"Dog bark"},"added":0,"dur":0.0})"), std::string::npos) << text;

  configure([](Config& c) { c.sfx_cloud_sfx = false; });
  // The manifest and the downloaded file are still on disk; the switch alone hides them.
  EXPECT_EQ(list(Section::sfx).size(), 1u);
}

}  // namespace
}  // namespace tw::library
