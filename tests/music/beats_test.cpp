/*
 * Runs the beat analysis on generated click tracks with a known tempo and compares the tempo, beat
 * grid and downbeat with the figures the track was built from. The same analysis results then feed
 * the segment comparison, which is checked for aligned and shifted bars and at the ends of the
 * beat list. Limits that need no click track, the shortest usable signal and pure silence, are
 * tested on samples built in memory.
 */
#include "music/beats.h"
#include "audio/decode.h"
#include "click_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using tw::audio::DecodedAudio;
using tw::music::analyse_music_beats;
using tw::music::segment_similarity;

class Beats : public tw::test::MediaSuite {
 protected:
  static DecodedAudio click_track(double bpm, int rate, int bars) {
    return tw::test::click_track(dir(), bpm, rate, bars);
  }
};

TEST_F(Beats, ClickTracksGiveTempoDownbeatsAndAGrid) {
  struct Case {
    double bpm;
    int rate;
  };
  for (const Case c : {Case{120, 44100}, Case{120, 48000}, Case{90, 44100}, Case{140, 22050}}) {
    SCOPED_TRACE(fmt::format("{} BPM at {} Hz", c.bpm, c.rate));
    const DecodedAudio audio = click_track(c.bpm, c.rate, 24);
    // The helper returns audio even if a check inside it failed, so the test stops here before
    // analysing it.
    ASSERT_FALSE(HasFailure());
    auto a = analyse_music_beats(audio, 0);
    ASSERT_TRUE(a) << a.error();
    EXPECT_NEAR(a->bpm, c.bpm, 0.5);
    EXPECT_NEAR(a->beat_period, 60.0 / c.bpm, 0.005);
    EXPECT_TRUE(a->steady);
    const std::size_t n = a->beat_times.size();
    EXPECT_EQ(a->beat_chroma.size(), n);
    EXPECT_EQ(a->beat_bands.size(), n);
    EXPECT_EQ(a->beat_rms.size(), n);
    EXPECT_EQ(a->beat_novelty.size(), n);
    // 24 bars of 4 beats make 96; up to two may be missing or extra.
    EXPECT_NEAR(static_cast<double>(n), 24 * 4, 2);
    EXPECT_EQ(a->beat_novelty[0], 1.0f);
    // Every fourth beat from the downbeat lies on an accent (the bar starts), within 30 ms.
    const double bar = 4 * 60.0 / c.bpm;
    for (std::size_t i = a->downbeat; i < n; i += 4) {
      // Shifting by half a bar makes the distance signed. At 120 BPM a bar lasts 2 s, and a beat
      // at 3.98 s gives fmod(4.98, 2) - 1 = -0.02 rather than 1.98.
      const double off = std::fmod(a->beat_times[i] + bar / 2, bar) - bar / 2;
      EXPECT_LT(std::abs(off), 0.03) << "beat " << i << " at " << a->beat_times[i];
    }
    for (std::size_t i = 1; i < n; ++i) ASSERT_GT(a->beat_times[i], a->beat_times[i - 1]);
  }
}

TEST_F(Beats, TempoHint) {
  const DecodedAudio audio = click_track(120, 44100, 12);
  ASSERT_FALSE(HasFailure());
  auto plain = analyse_music_beats(audio, 0);
  ASSERT_TRUE(plain);
  // Outside [50, 220] the hint is ignored.
  for (double hint : {49.0, 221.0, -5.0}) {
    auto a = analyse_music_beats(audio, hint);
    ASSERT_TRUE(a);
    // Exact equality is intended: an ignored hint must lead to the same computation as no hint.
    EXPECT_EQ(a->bpm, plain->bpm) << hint;
  }
  // A hint of 60 allows only lags near 60 BPM: every other click is a beat.
  auto half = analyse_music_beats(audio, 60);
  ASSERT_TRUE(half);
  EXPECT_NEAR(half->bpm, 60, 1.0);
}

TEST_F(Beats, BarsAreAlikeOnlyWhenAligned) {
  const DecodedAudio audio = click_track(120, 44100, 12);
  ASSERT_FALSE(HasFailure());
  auto a = analyse_music_beats(audio, 0);
  ASSERT_TRUE(a);
  const std::size_t d = a->downbeat;
  // Both segments start on a downbeat, two bars apart; the next call moves one of them by a single
  // beat, so the accents no longer coincide.
  auto same = segment_similarity(*a, d + 4, d + 12, 4);
  auto shifted = segment_similarity(*a, d + 4, d + 13, 4);
  ASSERT_TRUE(same && shifted);
  EXPECT_GT(*same, 0.95f);
  EXPECT_LT(*shifted, *same - 0.1f);
  const std::size_t n = a->beat_times.size();
  // A segment may end exactly at the last beat: n - 8 + 8 is n. Starting at n - 7, or at n - 3
  // with length 4, reaches n + 1 and gives no value.
  EXPECT_TRUE(segment_similarity(*a, n - 8, 0, 8));
  EXPECT_FALSE(segment_similarity(*a, n - 7, 0, 8));
  EXPECT_FALSE(segment_similarity(*a, 0, n - 3, 4));
}

TEST(BeatLimits, ShortestAnalysableSignal) {
  // 44,100 Hz decimates by 2: 32,768 mono samples are 16,384 after decimation.
  auto noise = [](std::size_t n) {
    DecodedAudio a;
    a.rate = 44100;
    a.channels = 1;
    a.samples.resize(n);
    std::uint32_t x = 12345;
    for (auto& s : a.samples) {
      // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run. The top 24
      // bits divided by 2^24, less 0.5, lie in [-0.5, 0.5).
      x = x * 1664525u + 1013904223u;
      s = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
    }
    return a;
  };
  auto short_one = analyse_music_beats(noise(32767), 0);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "трек слишком короткий");
  auto just = analyse_music_beats(noise(32768), 0);
  // Noise need not have a rhythm, so that error is accepted too; being called too short is not.
  EXPECT_TRUE(just || just.error() == "не нашёл ритм");

  // Silence: an all-zero envelope still gives finite figures.
  DecodedAudio silent;
  silent.rate = 44100;
  silent.channels = 2;
  // Twenty seconds of interleaved stereo, 1,764,000 zeros, long enough to pass the length check.
  silent.samples.assign(44100 * 2 * 20, 0.0f);
  auto quiet = analyse_music_beats(silent, 0);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(std::isfinite(quiet->bpm));
  EXPECT_GT(quiet->bpm, 0);
}

}  // namespace
