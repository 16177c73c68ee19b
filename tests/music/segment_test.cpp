// Cutting fragments and loops out of click tracks at a known tempo: lengths in whole bars, cuts on
// the downbeats, the loop's exact length, the names of the files, the attack snap and the errors.
#include "music/segment.h"

#include "click_track.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace fs = std::filesystem;
using tw::audio::DecodedAudio;
using tw::music::cut_segment;
using tw::music::SegmentAsk;

class Segment : public tw::test::MediaSuite {
 protected:
  static fs::path track(int bars) { return tw::test::click_track_file(dir(), 120, 44100, bars); }
  static fs::path out() { return dir() / "Музыка — фрагменты"; }

  static DecodedAudio decode(const std::string& path) {
    auto a = tw::audio::decode_audio_capped(path, 60'000'000);
    EXPECT_TRUE(a) << a.error();
    return a ? std::move(*a) : DecodedAudio{};
  }

  // How far an instant lies from the nearest bar start (a bar is 2 s at 120 BPM).
  static double off_bar(double t) { return std::fabs(t - 2.0 * std::round(t / 2.0)); }
};

TEST_F(Segment, ALoopOfSixteenBarsOfTheExactLength) {
  SegmentAsk ask;
  ask.path = track(45);  // 90 s
  ask.mode = "loop";
  ask.sec = 30;
  auto r = cut_segment(ask, out());
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (const auto& kv : *r) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"out", "start", "end", "bpm", "bars"}));
  EXPECT_EQ(r->at("out").as_string(), (out() / "track — петля 16 тактов.wav").string());
  EXPECT_EQ(r->at("bars").to_number<unsigned>(), 16u);
  EXPECT_EQ(r->at("bpm").as_double(), 120.0);
  const double start = r->at("start").as_double();
  const double end = r->at("end").as_double();
  // 64 beats of the analysed period from a start snapped just before a downbeat's attack.
  EXPECT_NEAR(end - start, 32.0, 0.005);
  EXPECT_LT(off_bar(start), 0.01) << start;
  const DecodedAudio piece = decode(std::string(r->at("out").as_string()));
  EXPECT_EQ(piece.rate, 44100u);
  EXPECT_EQ(piece.channels, 2u);
  EXPECT_EQ(piece.frames(), static_cast<std::uint64_t>(std::llround((end - start) * 44100)));

  // The same cut again writes the same name over the first.
  auto again = cut_segment(ask, out());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("out"), r->at("out"));
}

TEST_F(Segment, TheBestFragmentInWholeBarsWithFades) {
  SegmentAsk ask;
  ask.path = track(45);
  ask.mode = "LOOP";  // the mode must be exactly "loop" for a loop
  ask.sec = 30;
  ask.title = "Trailer: intro";
  auto r = cut_segment(ask, out());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("out").as_string(), (out() / "Trailer_ intro — лучшее 30 с.wav").string());
  EXPECT_EQ(r->at("bars").to_number<unsigned>(), 15u);  // 60 beats
  const double start = r->at("start").as_double();
  const double end = r->at("end").as_double();
  EXPECT_NEAR(end - start, 30.0, 0.06);
  EXPECT_LT(off_bar(start), 0.01) << start;
  const DecodedAudio piece = decode(std::string(r->at("out").as_string()));
  EXPECT_EQ(piece.samples[0], 0.0f);  // the fade-in begins silent
  EXPECT_EQ(piece.samples[1], 0.0f);
}

TEST_F(Segment, ShortestPiecesAndTempoHint) {
  struct Case {
    std::string mode;
    double sec;
    unsigned bars;
  };
  for (const Case& c : {Case{"best", NAN, 2}, Case{"best", -5, 2}, Case{"best", 0, 2},
                        Case{"loop", NAN, 4}, Case{"loop", 0, 4}, Case{"loop", 6, 4}}) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.sec));
    SegmentAsk ask;
    ask.path = track(20);
    ask.mode = c.mode;
    ask.sec = c.sec;
    auto r = cut_segment(ask, out());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("bars").to_number<unsigned>(), c.bars);
  }
  // A known tempo of 60 BPM is the analysis' hint: every other click is a beat.
  SegmentAsk half;
  half.path = track(20);
  half.mode = "best";
  half.sec = 15;
  half.bpm = 60;
  auto r = cut_segment(half, out());
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(r->at("bpm").as_double(), 60.0, 0.5);
  EXPECT_EQ(r->at("bars").to_number<unsigned>(), 4u);  // 16 beats of 1 s
}

TEST_F(Segment, Errors) {
  SegmentAsk loop;
  loop.path = track(10);  // 20 s: 40 beats, fewer than a 16-bar loop and its look-ahead
  loop.mode = "loop";
  loop.sec = 30;
  auto r = cut_segment(loop, out());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "трек короче нужной петли");

  SegmentAsk few;
  few.path = track(2);  // 8 beats
  few.mode = "best";
  few.sec = 15;
  r = cut_segment(few, out());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "не нашёл ритм");

  SegmentAsk missing;
  missing.path = dir() / "missing.wav";
  missing.mode = "best";
  EXPECT_FALSE(cut_segment(missing, out()));

  tw::test::put(dir() / "text.wav", "not a sound");
  missing.path = dir() / "text.wav";
  EXPECT_FALSE(cut_segment(missing, out()));
}

TEST_F(Segment, TheMenusAnswerIsWhatTheCutGives) {
  // Lengths about the menu's boundaries at 120 BPM (a bar is 2 s), with and without the hint.
  const std::vector<tw::music::CutOffer> offers = {{"best", 15}, {"best", 30}, {"best", 60}, {"loop", 30}, {"loop", 60}};
  int seen[2] = {0, 0};  // refused and given, so the table holds both
  for (auto [bars, bpm] : {std::pair<int, std::optional<double>>{15, {}}, {16, 120.0}, {17, {}}, {23, 120.0}}) {
    SCOPED_TRACE(fmt::format("{} bars, hint {}", bars, bpm.value_or(0)));
    auto plan = tw::music::segment_fits(track(bars), bpm, offers);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_NEAR(plan->at("secs").as_double(), 2.0 * bars, 1e-9);
    EXPECT_EQ(plan->at("bpm").as_double(), 120.0);
    const auto& fits = plan->at("fits").as_array();
    ASSERT_EQ(fits.size(), offers.size());
    for (std::size_t i = 0; i < offers.size(); ++i) {
      SegmentAsk ask{.path = track(bars), .mode = offers[i].mode, .sec = offers[i].sec, .bpm = bpm, .title = {}};
      EXPECT_EQ(fits[i].as_bool(), cut_segment(ask, out()).has_value()) << offers[i].mode << " " << offers[i].sec;
      ++seen[fits[i].as_bool()];
    }
  }
  EXPECT_GT(seen[0], 3);
  EXPECT_GT(seen[1], 3);
  EXPECT_EQ(tw::music::segment_fits(track(2), {}, offers).error(), "не нашёл ритм");
  EXPECT_FALSE(tw::music::segment_fits(dir() / "missing.wav", {}, offers));
}

TEST(SegmentNames, BaseNamesAndBarWords) {
  struct Case {
    std::string path;
    std::optional<std::string> title;
    std::string mode;
    double sec;
    unsigned bars;
    std::string name;
  };
  const Case cases[] = {
      {"/m/a.b.mp3", std::nullopt, "best", 30, 0, "a.b — лучшее 30 с.wav"},
      {"/m/.hidden", std::nullopt, "best", 14.6, 0, ".hidden — лучшее 15 с.wav"},
      {"/m/track.mp3", "   ", "loop", 30, 16, "track — петля 16 тактов.wav"},
      {"/m/track.mp3", " Mine ", "loop", 30, 4, " Mine  — петля 4 такта.wav"},
      {"/m/track.mp3", "a/b\\c:d*e?f\"g<h>i|j", "loop", 30, 24, "a_b_c_d_e_f_g_h_i_j — петля 24 такта.wav"},
      {"/m/x.flac", std::nullopt, "loop", 30, 8, "x — петля 8 тактов.wav"},
      {"/m/x.flac", std::nullopt, "loop", 30, 12, "x — петля 12 тактов.wav"},
      {"/m/x.flac", std::nullopt, "loop", 30, 112, "x — петля 112 тактов.wav"},
      {"/m/x.flac", std::nullopt, "loop", 30, 32, "x — петля 32 такта.wav"},
  };
  for (const Case& c : cases) {
    SegmentAsk ask;
    ask.path = c.path;
    ask.title = c.title;
    ask.mode = c.mode;
    ask.sec = c.sec;
    EXPECT_EQ(tw::music::segment_file_name(ask, c.bars), c.name);
  }
}

TEST(SnapToAttack, MovesToOneBlockBeforeTheRise) {
  // 8,000 Hz mono: a block is 20 frames, the search ±360 frames.
  auto audio_with = [](std::size_t frames, std::vector<std::pair<std::size_t, float>> clicks) {
    DecodedAudio a;
    a.rate = 8000;
    a.channels = 1;
    a.samples.assign(frames, 0.0f);
    for (auto [at, level] : clicks)
      for (std::size_t i = at; i < std::min(frames, at + 40); ++i) a.samples[i] = level;
    return a;
  };
  using tw::music::snap_to_attack;
  struct Case {
    std::vector<std::pair<std::size_t, float>> clicks;
    std::uint64_t p;
    std::uint64_t want;
  };
  const Case cases[] = {
      {{}, 4000, 4000},                        // silence
      {{{4200, 0.5f}}, 4000, 4180},            // a click 200 frames later: its block, less one
      {{{3800, 0.5f}}, 4000, 3780},            // earlier
      {{{4400, 0.5f}}, 4000, 4000},            // beyond 45 ms
      {{{4200, 0.015f}}, 4000, 4000},          // a rise of no more than 0.02
      {{{4100, 0.2f}, {4200, 0.6f}}, 4000, 4180},  // the stronger rise wins
      {{{10, 0.5f}}, 0, 0},                    // at the start: too few blocks before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(snap_to_attack(audio_with(8000, c.clicks), c.p), c.want);
  }
  EXPECT_EQ(snap_to_attack(audio_with(100, {}), 50), 50u);  // shorter than the search
}

}  // namespace
