/*
 * Checks how sound lengths are measured with real audio and kept in a JSON cache, where each path
 * maps to a size, a modification time and seconds. A scan walks the configured folders, measures
 * files whose cache entry is absent or no longer matches, replies with the new lengths and stores
 * them. A probe answers for given paths and leaves no cache file. The fixture makes its sounds
 * with ffmpeg, so the expected lengths are known in advance.
 */
#include "library/durations.h"

#include "fixture.h"
#include "platform/files.h"
#include "support/media.h"

#include <chrono>
#include <map>

namespace tw::library {
namespace {

using test::get;
using test::put;

class Durations : public test::Home {
 protected:
  fs::path cache() const { return data() / "sfx_durs.json"; }
  fs::path sounds() const { return root() / "Sounds"; }
  // A sine of `secs` seconds made by ffmpeg in the sounds folder.
  fs::path sine(const std::string& name, double secs, std::vector<std::string> args = {}) {
    fs::path p = sounds() / name;
    fs::create_directories(p.parent_path());
    tw::test::ffmpeg_lavfi(p, "sine=f=440:r=44100:d=" + std::to_string(secs), args);
    return p;
  }
  // Drops the order of the reply so that tests can look up by path; of repeated paths the first is
  // kept.
  static std::map<std::string, double> as_map(const std::vector<std::pair<std::string, double>>& v) {
    return {v.begin(), v.end()};
  }
};

TEST_F(Durations, CacheFileForm) {
  ASSERT_TRUE(store_durations({{"c:\\sounds\\a.wav", {12, 1700000000, 12.0}}, {"b", {1, 2, 0.25}}}));
  auto db = load_sfx_durs();
  ASSERT_EQ(db->size(), 2u);
  EXPECT_EQ(db->at("c:\\sounds\\a.wav"), (DurEntry{12, 1700000000, 12.0}));
  const std::string text = get(cache());
  EXPECT_NE(text.find(R"("c:\\sounds\\a.wav":[12,1700000000,12.0])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("b":[1,2,0.25])"), std::string::npos) << text;
  EXPECT_EQ(text.find(' '), std::string::npos);
  // A later write merges into what the file holds; a length that is no number is stored as 0.
  ASSERT_TRUE(store_durations({{"b", {1, 3, std::nan("")}}}));
  EXPECT_EQ(load_sfx_durs()->at("b"), (DurEntry{1, 3, 0.0}));
  EXPECT_EQ(load_sfx_durs()->size(), 2u);

  // db was loaded before the second write, so it still has 0.25 for "b"; a lookup answers only
  // when both size and time match.
  EXPECT_EQ(lookup(*db, "b", 1, 2), 0.25);
  EXPECT_FALSE(lookup(*db, "b", 1, 3));
  EXPECT_FALSE(lookup(*db, "b", 2, 2));
}

TEST_F(Durations, AFileThatIsNotTheCacheCountsAsEmptyAndIsKeptAside) {
  // One malformed entry discards the whole file: wrong element counts, a fractional or negative
  // size, a trailing comma, text after the object or a byte order mark.
  for (const char* bad : {R"({"a":[1,2,3.0],})", R"({"a":[1,2]})", R"({"a":[1,2,3,4]})", R"({"a":[12.0,2,3]})",
                          R"({"a":[-1,2,3]})", R"({"a":null})", R"({"a":{"size":1,"mtime":2,"seconds":3}})",
                          R"({"a":[1,2,3]} x)", "\xEF\xBB\xBF{}"}) {
    put(cache(), bad);
    EXPECT_TRUE(load_sfx_durs()->empty()) << bad;
    EXPECT_TRUE(fs::exists(data() / "sfx_durs.json.bad")) << bad;
    // Removed so that the next case has to produce its own copy.
    fs::remove(data() / "sfx_durs.json.bad");
  }
  // Loose spacing and exponents are valid, and a negative length is kept although a negative size
  // is refused.
  put(cache(), R"( { "a" : [ 1 , 2 , 1e1 ] , "a" : [3, 4, -1] } )");
  EXPECT_EQ(load_sfx_durs()->at("a"), (DurEntry{3, 4, -1.0}));  // a repeated name: the last
}

TEST_F(Durations, ScanMeasuresOnlyWhatTheCacheLacks) {
  const fs::path a = sine("a.WAV", 1.0, {"-c:a", "pcm_s16le"});
  sine("Hits/b.mp3", 2.0, {"-c:a", "libmp3lame"});
  put(sounds() / "broken.wav", "not a sound");
  put(root() / "not-a-folder.wav", "x");
  configure([&](Config& c) {
    // Hits lies inside Sounds and so is reachable twice; a missing folder or a plain file in the
    // list does not fail the scan.
    c.sfx_paths = {sounds().string(), (sounds() / "Hits").string(), (root() / "missing").string(),
                   (root() / "not-a-folder.wav").string()};
  });
  auto first = scan_sfx_durations(Section::sfx);
  ASSERT_TRUE(first);
  auto got = as_map(*first);
  ASSERT_EQ(got.size(), 2u);  // the broken file is no part of the reply
  EXPECT_NEAR(got.at(a.string()), 1.0, 0.001);
  // MP3 stores whole frames of 1152 samples, about 26 ms each at 44100 Hz, so its length needs a
  // wider tolerance than WAV.
  EXPECT_NEAR(got.at((sounds() / "Hits/b.mp3").string()), 2.0, 0.06);
  auto db = load_sfx_durs();
  EXPECT_EQ(db->size(), 3u);
  // The unreadable file is cached with length 0, which is why the next scan does not try it again.
  EXPECT_EQ(db->at(dur_key(sounds() / "broken.wav")).seconds, 0.0);

  // Nothing changed: nothing measured, the cache untouched.
  const auto written = fs::last_write_time(cache());
  ASSERT_TRUE(scan_sfx_durations(Section::sfx));
  EXPECT_TRUE(scan_sfx_durations(Section::sfx)->empty());
  EXPECT_EQ(fs::last_write_time(cache()), written);

  // A changed file is measured again; the music section scans its own folders only.
  fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(1));
  // The time was moved back, not forward: any difference counts as a change, not just a newer
  // file.
  auto again = as_map(*scan_sfx_durations(Section::sfx));
  EXPECT_EQ(again.size(), 1u);
  EXPECT_TRUE(again.contains(a.string()));
  EXPECT_TRUE(scan_sfx_durations(Section::music)->empty());
}

TEST_F(Durations, ProbeAnswersEachPathInOrder) {
  const fs::path a = sine("p.flac", 1.5, {"-c:a", "flac"});
  // A real, playable file, so its empty answer below comes from the offline attribute and not from
  // a failed measurement.
  const fs::path offline = sine("cloud.wav", 1.0);
  platform::set_attributes_seam([&](const fs::path& p) -> std::optional<platform::Attributes> {
    if (p == offline) return platform::Attributes{.offline = true};
    return std::nullopt;
  });
  auto r = probe_durations({(root() / "none.wav").string(), offline.string(), a.string()});
  // Reset before the assertions, since a failing ASSERT returns at once and would leave a lambda
  // that refers to this test's locals.
  platform::set_attributes_seam({});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FALSE(r[0]);
  EXPECT_FALSE(r[1]);
  ASSERT_TRUE(r[2]);
  EXPECT_NEAR(*r[2], 1.5, 0.001);
  EXPECT_TRUE(probe_durations({}).empty());
  EXPECT_FALSE(fs::exists(cache()));
}

}  // namespace
}  // namespace tw::library
