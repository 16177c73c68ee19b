// The generation commands' own part: the request the page's arguments become, whether generation
// is offered, and deleting created tracks only inside their folder.
#include "music/generation.h"

#include "music/neighbours.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using tw::json::value;
using tw::music::GenerateAsk;
using tw::music::generation_request;

// The request is compared as one string, which fixes key order and number form as well as values:
// duration 30 is written 30.0 and fade_out 2.0, while variants and bpm stay integers. The table
// after it changes at most one field of a default ask per case and reads back a single key.
TEST(GenerationRequest, KeysInOrderAndTheirRanges) {
  GenerateAsk ask;
  ask.caption = "calm, piano";
  ask.duration = 30;
  ask.quality = "normal";
  ask.name = "Спокойный лоу-фай";
  ask.tag = "g1";
  ask.variants = 2;
  ask.bpm = 120;
  ask.fade_out = 2;
  EXPECT_EQ(tw::json::write(generation_request(ask, "/x/Созданная музыка")),
            R"({"cmd":"generate","caption":"calm, piano","duration":30.0,"quality":"normal",)"
            R"("out":"/x/Созданная музыка","name":"Спокойный лоу-фай","tag":"g1","variants":2,)"
            R"("bpm":120,"fade_out":2.0})");

  // want holds JSON text, so a string needs its quotes and 5.0 differs from 5.
  struct Case {
    std::function<void(GenerateAsk&)> set;
    const char* key;
    std::string want;
  };
  // Duration, fade_out and variants are clamped to the nearest limit (2 becomes 5.0, 600 becomes
  // 240.0, 7 variants become 3), but a bpm outside 40 to 220 becomes null. A name with a colon, a
  // final dot or 121 characters is replaced whole, not repaired. An unknown quality passes
  // through.
  const Case cases[] = {
      {[](GenerateAsk& a) { a.duration = 2; }, "duration", "5.0"},
      {[](GenerateAsk& a) { a.duration = 600; }, "duration", "240.0"},
      {[](GenerateAsk& a) { a.duration = NAN; }, "duration", "null"},
      {[](GenerateAsk& a) { a.fade_out = 12; }, "fade_out", "10.0"},
      {[](GenerateAsk&) {}, "fade_out", "0.0"},
      {[](GenerateAsk& a) { a.fade_out = -1; }, "fade_out", "0.0"},
      {[](GenerateAsk& a) { a.bpm = 39; }, "bpm", "null"},
      {[](GenerateAsk& a) { a.bpm = 40; }, "bpm", "40"},
      {[](GenerateAsk& a) { a.bpm = 220; }, "bpm", "220"},
      {[](GenerateAsk& a) { a.bpm = 221; }, "bpm", "null"},
      {[](GenerateAsk&) {}, "bpm", "null"},
      {[](GenerateAsk&) {}, "variants", "1"},
      {[](GenerateAsk& a) { a.variants = 0; }, "variants", "1"},
      {[](GenerateAsk& a) { a.variants = 2; }, "variants", "2"},
      {[](GenerateAsk& a) { a.variants = 7; }, "variants", "3"},
      {[](GenerateAsk&) {}, "tag", "null"},
      {[](GenerateAsk&) {}, "name", "\"Tarnwick\""},
      {[](GenerateAsk& a) { a.name = "Trailer: intro"; }, "name", "\"Tarnwick\""},
      {[](GenerateAsk& a) { a.name = "Track."; }, "name", "\"Tarnwick\""},
      {[](GenerateAsk& a) { a.name = std::string(121, 'a'); }, "name", "\"Tarnwick\""},
      {[](GenerateAsk& a) { a.name = std::string(120, 'a'); }, "name", "\"" + std::string(120, 'a') + "\""},
      {[](GenerateAsk& a) { a.quality = "ultra"; }, "quality", "\"ultra\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + std::string(" → ") + c.want);
    GenerateAsk a;
    c.set(a);
    // at() throws on an absent key, so a want of null means the key is there and holds null.
    EXPECT_EQ(tw::json::write(generation_request(a, "/out").at(c.key)), c.want);
  }
}

class Offered : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::test::use_home(home.root);
    // The engine test sets two of these and leaves them set, so they are cleared before each test
    // rather than after.
    for (const char* v : {"TW_GEN_ROOT", "TW_GEN_PY", "TW_ACE_ROOT", "TW_GEN_SCRIPT"}) unsetenv(v);
  }
  // Both hooks outlive a test, so empty functions replace them before the next one runs.
  void TearDown() override {
    tw::music::set_gpu_probe({});
    tw::music::set_generation_manifest_check({});
  }
  tw::test::TempDir home{"tw-offered"};
};

TEST_F(Offered, ByTheCardWithoutTheEngine) {
  struct Case {
    std::optional<value> probe;
    bool offered;
  };
  // The cut-off lies above 3.0 and no higher than 3.5. A null or absent vram, a probe that is no
  // object and no probe at all each count as no card.
  const Case cases[] = {
      {boost::json::parse(R"({"gpu":"RTX 3050","vram":4.0})"), true},
      {boost::json::parse(R"({"gpu":"GTX 1650","vram":3.5})"), true},
      {boost::json::parse(R"({"gpu":"GT 1030","vram":3.0})"), false},
      {boost::json::parse(R"({"gpu":"odd","vram":null})"), false},
      {boost::json::parse(R"({"gpu":"odd"})"), false},
      {value(4.0), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe ? tw::json::write(*c.probe) : "none");
    // The lambda refers to this iteration's case, so it must be replaced before that case goes;
    // the next iteration does so, and the probe set after the loop replaces the last.
    tw::music::set_gpu_probe([&] { return c.probe; });
    EXPECT_EQ(tw::music::generation_offered(), c.offered);
  }
  // A manifest that does not parse turns it off whatever the card.
  tw::music::set_gpu_probe([] { return std::optional<value>(boost::json::parse(R"({"vram":24})")); });
  tw::music::set_generation_manifest_check([] { return false; });
  EXPECT_FALSE(tw::music::generation_offered());
}

TEST_F(Offered, WithTheEngineWhateverTheCard) {
  const fs::path ace = home.root / "ace";
  fs::create_directories(ace);
  setenv("TW_GEN_PY", "/usr/bin/python3", 1);
  setenv("TW_ACE_ROOT", ace.c_str(), 1);
  // Without an engine this empty probe gives false, as the table above shows, so the true below
  // comes from the interpreter and folder just set.
  tw::music::set_gpu_probe([] { return std::optional<value>(); });
  EXPECT_TRUE(tw::music::generation_offered());
}

TEST(DeleteCreated, OnlyRegularFilesInsideTheFolder) {
  tw::test::TempDir t("tw-delete");
  tw::test::use_home(t.root);
  const fs::path dir = t.root / "Созданная музыка";
  const fs::path track = dir / "Ночной город.flac";
  tw::test::put(track, "flac");
  // += changes a path in place and adds no separator, so a copy of track is extended to "Ночной
  // город.flac.json".
  tw::test::put(fs::path(track) += ".json", "{}");
  tw::test::put(dir / "sub/deep.flac", "flac");
  tw::test::put(t.root / "elsewhere.flac", "flac");
  // The two links are opposites: this one lies outside the folder and leads in, the next lies
  // inside and leads out. Only the resolved location tells them apart.
  fs::create_directory_symlink(dir, t.root / "link");
  fs::create_symlink(t.root / "elsewhere.flac", dir / "to-outside.flac");

  using tw::music::delete_created_track;
  struct Case {
    fs::path path;
    std::string error;
  };
  // These run while the track still exists. The ".." path begins with dir as text yet ends outside
  // it; a missing file inside the folder gives "gone", not "not_gen".
  const Case refused[] = {
      {t.root / "elsewhere.flac", "not_gen"},
      {dir, "not_gen"},
      {dir / "sub", "not_gen"},
      {dir / "to-outside.flac", "not_gen"},  // a link that leads out of the folder
      {dir / ".." / "elsewhere.flac", "not_gen"},
      {dir / "missing.flac", "gone"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    auto r = delete_created_track(dir, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The track exists here, so the error is about the folder alone.
  EXPECT_EQ(delete_created_track(t.root / "no-such-folder", track).error(), "dir");

  // Through a link that resolves into the folder; the sidecar goes for good, the track to the trash.
  ASSERT_TRUE(delete_created_track(dir, t.root / "link" / "Ночной город.flac"));
  EXPECT_FALSE(fs::exists(track));
  EXPECT_FALSE(fs::exists(fs::path(track) += ".json"));
  EXPECT_TRUE(fs::exists(t.root / ".local/share/Trash/files/Ночной город.flac"));
  EXPECT_FALSE(fs::exists(t.root / ".local/share/Trash/files/Ночной город.flac.json"));
  EXPECT_EQ(delete_created_track(dir, track).error(), "gone");
  // Depth below the folder does not matter, and a track without a sidecar is still deleted.
  EXPECT_TRUE(delete_created_track(dir, dir / "sub/deep.flac"));
  // The refused calls aimed at this file directly, through ".." and through a link; it must
  // outlast them all.
  EXPECT_TRUE(fs::exists(t.root / "elsewhere.flac"));
}

}  // namespace
