// The list kept between calls answers exactly what a list made anew answers, after every kind of
// change the user or the program makes, with no wait: a change made before a call is in that
// call's answer.
#include "library/kept_list.h"

#include "fixture.h"
#include "library/cloud.h"
#include "library/durations.h"
#include "library/list.h"
#include "library/sections.h"
#include "library/stats.h"
#include "library/trims.h"
#include "platform/watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

namespace tw::library {
namespace {

using test::get;
using test::put;

// A mono 16-bit WAV of `secs` seconds at 8 kHz, made without a tool.
void wav(const fs::path& p, double secs) {
  // The sample count sets every size: 0.2 seconds gives 1600 frames, 3200 bytes of samples and,
  // with 44 bytes of header, a file of 3244. A fraction of a frame is cut off.
  const std::uint32_t rate = 8000, frames = static_cast<std::uint32_t>(secs * rate), bytes = frames * 2;
  std::string b(44 + bytes, '\0');
  // Numbers are copied in the host's own byte order, so a valid header needs a little-endian
  // machine.
  auto u32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  auto u16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
  // The RIFF size leaves out the first 8 bytes of the file: 44 + bytes - 8 = 36 + bytes.
  std::memcpy(&b[0], "RIFF", 4), u32(4, 36 + bytes), std::memcpy(&b[8], "WAVEfmt ", 8);
  u32(16, 16), u16(20, 1), u16(22, 1), u32(24, rate), u32(28, rate * 2), u16(32, 2), u16(34, 16);
  std::memcpy(&b[36], "data", 4), u32(40, bytes);
  // Steps of two from the end of the header hit the low byte of each 16-bit sample: the first gets
  // 44 * 7 = 308, cut to 52. The high bytes stay zero.
  for (std::size_t i = 44; i < b.size(); i += 2) b[i] = static_cast<char>(i * 7);  // not silence
  put(p, b);
}

// Moves a file's modification time, so a rewrite is seen even within one second.
void age(const fs::path& p, int secs) {
  // The step is relative to the time the file has now, so the file must exist and repeated calls
  // add up.
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(secs));
}

// A library that holds the awkward cases at once: a source inside another, one that does not
// exist, one named twice, a split folder, and a server manifest with only one of its files
// downloaded. The counts the tests expect rest on this tree.
class KeptList : public test::Home {
 protected:
  fs::path lib() const { return root() / "Lib"; }
  fs::path cloud() const { return *sfx_cloud_dir(); }

  void SetUp() override {
    // The base goes first: root() reads the temporary folder it makes, and both the files and the
    // configuration below go into it.
    test::Home::SetUp();
    wav(lib() / "a.wav", 0.2);
    wav(lib() / "Hits" / "Kick.wav", 0.1);
    wav(lib() / "Hits" / "snare.mp3", 0.1);  // not a real MP3: listed all the same
    wav(lib() / "Hits" / "Deep" / "boom.flac", 0.1);
    put(lib() / "notes.txt", "x");
    put(lib() / ".hidden" / "h.wav", "x");
    // Two lengths on either side of the thirty seconds at which a split folder is divided, so both
    // sections have something to list.
    wav(root() / "Split" / "short.wav", 2);
    wav(root() / "Split" / "long.wav", 31);
    configure([&](Config& c) {
      // Files in Hits are reached through two sources but must be listed once, and the missing
      // folder must not make the call fail.
      c.sfx_paths = {lib().string(), (lib() / "Hits").string(), (root() / "gone").string()};
      c.music_paths = {(root() / "Split").string()};
      add_split(c, (root() / "Split").string());
      // add_split has already put this folder in both lists, so from here it stands twice among
      // the sound sources.
      c.sfx_paths.push_back((root() / "Split").string());
    });
    put(cloud() / "manifest.txt", "OK\n" + row("dog.mp3", "Лай") + row("cat.mp3", "Мяу"));
    // dog.mp3 has its file and cat.mp3 has none, so the replies cover both a downloaded row and
    // one that is not.
    put(cloud() / "files" / "dog.mp3", "x");
  }
  void TearDown() override {
    // A seam set by a test refers to that test's locals and fixture. Cleared here, it cannot
    // outlive them when an ASSERT ends the test before its own reset.
    platform::set_watch_seam({});
    test::Home::TearDown();
  }

  static std::string row(const std::string& file, const std::string& name) {
    // Fields go by their place, so the three empty ones after 2.5 must stay: they keep the English
    // name ninth and the origin twelfth.
    return file + "\tx\t" + name + "\tЖивотные\t2.5\t\t\t\tEnglish\tописание\t0123\tfreesound:1:Me\n";
  }

  // The kept reply first (the program's road), then one made anew from the same state.
  void expect_same(const std::string& after) {
    // Two sections in two orders make four pairs for each change. A failed ASSERT leaves this
    // helper only; the test that called it goes on.
    for (Section s : {Section::sfx, Section::music})
      for (bool ai : {false, true}) {
        auto kept = kept_list_json(s, ai);
        ASSERT_TRUE(kept) << kept.error();
        auto fresh = list_section(s, ai);
        ASSERT_TRUE(fresh) << fresh.error();
        // The whole texts are compared, so a difference in order or in number format fails as
        // surely as a missing file.
        EXPECT_EQ(**kept, fresh->to_json()) << "after " << after << ", " << section_word(s) << (ai ? ", use order" : "");
      }
  }

  std::size_t count(Section s, std::string_view needle) {
    const std::string& t = **kept_list_json(s, false);
    std::size_t n = 0;
    // The needle is matched as plain text: with its closing quote it counts one exact name,
    // without it every name that starts so.
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(KeptList, EveryKindOfChangeGivesTheReplyOfAFreshList) {
  // Reads the size and time a file has at the moment of the call. The file must exist, as the
  // result is used unchecked.
  const auto sig = [](const fs::path& p) { return *paths::path_exists(p); };
  // The changes add up: each starts from what the ones before it left, such as b.wav, which exists
  // only after the rename. Moving or dropping an entry can break later ones.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"a file added", [&] { wav(lib() / "Hits" / "new.wav", 0.1); }},
      {"a file removed", [&] { fs::remove(lib() / "Hits" / "snare.mp3"); }},
      {"a file renamed", [&] { fs::rename(lib() / "a.wav", lib() / "b.wav"); }},
      {"a file rewritten with the same size",
       [&] {
         // The length is stored and listed before the rewrite, so the kept list already holds a
         // value for b.wav that the rewrite then has to put in question.
         ASSERT_TRUE(store_durations({{dur_key(lib() / "b.wav"), {sig(lib() / "b.wav").size, sig(lib() / "b.wav").mtime, 0.2}}}));
         expect_same("a cached length");
         std::string b = get(lib() / "b.wav");
         b[50] ^= 1;
         // Opening for both reading and writing does not empty the file: the same file is
         // overwritten in place, at the same size, with one bit changed.
         std::ofstream(lib() / "b.wav", std::ios::binary | std::ios::in | std::ios::out).write(b.data(), static_cast<std::streamsize>(b.size()));
         age(lib() / "b.wav", 3);
       }},
      {"a file replaced by a rename over it",
       [&] {
         // Made outside every source, so the library sees a single rename and no writing of the
         // new content.
         wav(root() / "other.wav", 0.3);
         fs::rename(root() / "other.wav", lib() / "Hits" / "Kick.wav");
       }},
      {"a folder added", [&] {
         fs::create_directories(root() / "tmp" / "Pack" / "Inner");
         wav(root() / "tmp" / "Pack" / "one.ogg", 0.1);
         wav(root() / "tmp" / "Pack" / "Inner" / "two.m4a", 0.1);
         fs::rename(root() / "tmp" / "Pack", lib() / "Pack");  // a whole tree at once
         // Written with no call in between, into a folder that came inside a moved tree: the list
         // must find it although it has not yet been asked about Pack at all.
         wav(lib() / "Pack" / "Inner" / "three.wav", 0.1);
       }},
      {"a folder renamed", [&] { fs::rename(lib() / "Pack", lib() / "Pack 2"); }},
      {"a folder removed", [&] { fs::remove_all(lib() / "Hits" / "Deep"); }},
      {"a file in a split folder", [&] { wav(root() / "Split" / "mid.wav", 35); }},
      {"a source added", [&] { configure([&](Config& c) { c.sfx_paths.push_back((root() / "gone").string() + "2"); }); fs::create_directories(root() / "gone2"); wav(root() / "gone2" / "x.wav", 0.1); }},
      {"a missing source made", [&] { wav(root() / "gone" / "y.wav", 0.1); }},
      {"the sources in another order", [&] { configure([&](Config& c) { std::reverse(c.sfx_paths.begin(), c.sfx_paths.end()); }); }},
      {"a source inside another", [&] { configure([&](Config& c) { c.sfx_paths.push_back((lib() / "Hits").string()); }); }},
      {"a file added to both", [&] { wav(lib() / "Hits" / "both.wav", 0.1); }},
      {"the inner source removed", [&] { configure([&](Config& c) { c.sfx_paths.pop_back(); }); }},
      {"a source removed", [&] { configure([&](Config& c) { c.sfx_paths.erase(c.sfx_paths.begin() + 1); }); }},
      {"a folder made a split folder", [&] { configure([&](Config& c) { add_split(c, lib().string()); }); }},
      {"a trim", [&] {
         wav(root() / "Export" / "Обрезанные звуки" / "Lib" / "b.wav", 0.1);
         ASSERT_TRUE(update_sfx_trims([&](TrimDb& db) {
           db.folders = {lib().string()};
           // The numbers fit the sound: 0.05 cut from the start and 0.05 from the end of 0.2
           // seconds leave 0.1.
           db.items[path_key(lib() / "b.wav")] = {sig(lib() / "b.wav").size, sig(lib() / "b.wav").mtime,
                                                  (root() / "Export" / "Обрезанные звуки" / "Lib" / "b.wav").string(), 0.05, 0.05, 0.1, false};
         }));
       }},
      {"a trimmed copy deleted", [&] { fs::remove(root() / "Export" / "Обрезанные звуки" / "Lib" / "b.wav"); }},
      {"a trimmed copy back", [&] { wav(root() / "Export" / "Обрезанные звуки" / "Lib" / "b.wav", 0.1); }},
      {"a play recorded", [&] {
         ASSERT_TRUE(update_sfx_stats(sfx_stats_path(), [&](SfxStatsDB& db) {
           record_event(db, "hits/new.wav", "play_long", std::nullopt, std::nullopt, unix_now());
           record_event(db, "tarnwick/cat.mp3", "drag", std::nullopt, std::nullopt, unix_now() - 5);
           return true;
         }));
       }},
      {"a duration measured", [&] {
         // The file really lasts 0.1 seconds; 7.5 can come only from the stored durations, so a
         // reply that ignored the store would show.
         ASSERT_TRUE(store_durations({{dur_key(lib() / "Hits" / "new.wav"), {sig(lib() / "Hits" / "new.wav").size, sig(lib() / "Hits" / "new.wav").mtime, 7.5}}}));
       }},
      {"a manifest refreshed", [&] { put(cloud() / "manifest.txt", "OK\n" + row("cat.mp3", "Кот") + row("cow.mp3", "Корова")); }},
      {"a server file downloaded", [&] { put(cloud() / "files" / "cow.mp3", "x"); }},
      {"a server file deleted", [&] { fs::remove(cloud() / "files" / "dog.mp3"); }},
      {"the server library switched off", [&] { configure([](Config& c) { c.sfx_cloud_sfx = false; }); }},
      {"the server library switched on", [&] { configure([](Config& c) { c.sfx_cloud_sfx = true; }); }},
      {"every source removed", [&] { configure([](Config& c) { c.sfx_paths.clear(); c.music_paths.clear(); c.sfx_cloud_sfx = c.sfx_cloud_lib = false; }); }},
      {"the sources back", [&] { configure([&](Config& c) { c.sfx_paths = {lib().string()}; c.sfx_cloud_sfx = true; }); }},
  };
  // Each change is compared before the next one is made; otherwise a later change could make the
  // list anew and hide an earlier miss.
  for (const auto& [what, change] : changes) {
    change();
    expect_same(what);
  }
  // Equal texts would also pass if both lists missed the file or held it twice. Its folder has
  // been renamed since, and it must stand there once.
  EXPECT_EQ(count(Section::sfx, R"("name":"three")"), 1u);
}

TEST_F(KeptList, AChangeWhileAFolderIsFirstListedIsNotLost) {
  // Another program writes into each folder at the moment the walk sets its watch: the file is
  // in the listing that follows the watch, or told by the watch to the next call. (A walk that
  // listed first and watched after would know of it neither way.)
  int n = 0;
  platform::set_watch_seam([&](const fs::path& dir) -> std::optional<std::error_code> {
    // The number in the name keeps the files apart, so n is also how many were written.
    if (dir.string().starts_with(lib().string())) wav(dir / ("late" + std::to_string(n++) + ".wav"), 0.1);
    return std::nullopt;
  });
  ASSERT_TRUE(kept_list_json(Section::sfx, false));
  // Cleared before the comparison, so that no further file appears between the kept reply and the
  // fresh one.
  platform::set_watch_seam({});
  expect_same("files written as the folders were first watched");
  EXPECT_EQ(count(Section::sfx, R"("name":"late)"), static_cast<std::size_t>(n));
  // Lib, Hits and Deep at the least; fewer would mean that the seam was not reached for each
  // folder.
  EXPECT_GE(n, 3);
  // The watches set while the seam was in place must still tell of later changes.
  wav(lib() / "Hits" / "Deep" / "later.wav", 0.1);
  expect_same("a file written after");
}

TEST_F(KeptList, AFolderThatCannotBeWatchedIsWalkedEveryTime) {
  platform::set_watch_seam([&](const fs::path& dir) -> std::optional<std::error_code> {
    // ENOSPC is what Linux gives when a user has no inotify watches left. The other folders get
    // theirs as usual.
    if (dir == lib() / "Hits" / "Deep") return std::error_code(ENOSPC, std::generic_category());
    return std::nullopt;
  });
  expect_same("a folder without its watch");
  wav(lib() / "Hits" / "Deep" / "unseen.wav", 0.1);  // no watch tells of it
  expect_same("a file added where nothing watches");
  EXPECT_EQ(count(Section::sfx, R"("name":"unseen")"), 1u);
  // A repeated walk must also drop what is gone, not just add what is new.
  fs::remove(lib() / "Hits" / "Deep" / "boom.flac");
  expect_same("a file removed where nothing watches");
}

TEST_F(KeptList, ChangesLostByTheSystemMakeTheTreesBeWalkedAgain) {
  // This call sets the watches; without them the touches below would queue nothing.
  expect_same("the first call");
  // More changes than the system keeps: two files touched by turns (equal changes in a row
  // would be told once).
  std::size_t limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  const fs::path x = lib() / "Hits" / "Kick.wav", y = lib() / "a.wav";
  // With 16384 the loop runs 8201 times and makes 16402 changes, 18 more than fit. No call may
  // come in between, as it could empty the queue.
  for (std::size_t i = 0; i <= limit / 2 + 8; ++i) {
    // The time is set to the value it already has: a change is reported, yet nothing in the reply
    // should differ because of it.
    fs::last_write_time(x, fs::last_write_time(x));
    fs::last_write_time(y, fs::last_write_time(y));
  }
  // Comes when the queue is already full, so no event tells of it and only a new walk can find it.
  wav(lib() / "Hits" / "Deep" / "after the flood.wav", 0.1);
  expect_same("changes lost");
  EXPECT_EQ(count(Section::sfx, R"("name":"after the flood")"), 1u);
}

TEST_F(KeptList, AReplyIsHandedOnWithoutACopyAndKeptWhileNothingChanged) {
  // Held to the end of the test, so its address cannot be used again for the third text and the
  // pointer comparisons mean something.
  auto first = kept_list_json(Section::sfx, false);
  ASSERT_TRUE(first);
  auto second = kept_list_json(Section::sfx, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());  // the same text, not made again
  wav(lib() / "c.wav", 0.1);
  auto third = kept_list_json(Section::sfx, false);
  ASSERT_TRUE(third);
  EXPECT_NE(**third, **first);
  EXPECT_NE(third->get(), first->get());  // still held by its caller: not written over
}

}  // namespace
}  // namespace tw::library
