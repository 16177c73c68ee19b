/*
 * Follows a sound from decoded samples to a trimmed copy on disk. The measuring tests feed made-up
 * samples to measure_silence and check the frames to keep, the fades and the seconds cut. The
 * trimming tests run trim_audio_silence on real files, where the entry it returns must carry the
 * source's signature and tell a decoding failure from a writing failure. CopyClaims supplies other
 * names when a write fails, and failures are reported as lines on standard output, which the tests
 * capture.
 */
#include "library/silence.h"
#include "audio/decode.h"
#include "core/paths.h"
#include "library/sections.h"
#include "support/files.h"
#include "support/media.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace fs = std::filesystem;
using tw::audio::DecodedAudio;
using tw::library::measure_silence;
using tw::library::trim_audio_silence;
using tw::library::CopyClaims;

using TempDir = tw::test::TempDir;

// `channels` channels at `rate`; fill(frame, channel) gives each sample.
template <class Fill>
DecodedAudio make(std::uint32_t rate, std::uint64_t channels, std::uint64_t frames, Fill fill) {
  DecodedAudio a;
  a.rate = rate;
  a.channels = channels;
  // Samples are interleaved: frame i, channel c sits at i * channels + c.
  a.samples.resize(frames * channels);
  for (std::uint64_t i = 0; i < frames; ++i)
    for (std::uint64_t c = 0; c < channels; ++c) a.samples[i * channels + c] = fill(i, c);
  return a;
}

// 4 s at 48 kHz, stereo, silent but for a 1 kHz sine of amplitude 0.5 from 1.0 s to 3.0 s.
DecodedAudio tone_example() {
  return make(48000, 2, 192000, [](std::uint64_t i, std::uint64_t) {
    return i >= 48000 && i < 144000
               ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000))
               : 0.0f;
  });
}

TEST(SilenceMeasure, ToneBetweenOneAndThreeSeconds) {
  auto cut = measure_silence(tone_example());
  ASSERT_TRUE(cut);
  // 5 ms (240 frames) are kept before the sound: 48000 - 240 = 47760.
  EXPECT_EQ(cut->start, 47760u);
  // 60 ms (2880 frames) are kept after it: 144000 + 2880 = 146880.
  EXPECT_EQ(cut->end, 146880u);
  EXPECT_EQ(cut->fade_in, 240u);
  // The fades take 5 ms at the start and 40 ms at the end, so both lie within the kept margins and
  // leave the sound itself untouched.
  EXPECT_EQ(cut->fade_out, 1920u);
  EXPECT_DOUBLE_EQ(cut->lead, 0.995);
  // Lead and tail are the seconds removed, not the silence found: (192000 - 146880) / 48000 =
  // 0.94.
  EXPECT_DOUBLE_EQ(cut->tail, 0.94);
}

TEST(SilenceMeasure, WhenACopyIsWorthIt) {
  // Sound from the first frame up to a 5 ms boundary (0.5 s), then digital silence.
  auto sound_then = [](std::uint64_t silent) {
    return make(48000, 1, 24000 + silent, [](std::uint64_t i, std::uint64_t) {
      return i < 24000 ? 0.5f : 0.0f;
    });
  };
  // 12000 frames are 0.25 s; less the 60 ms margin, too little would be saved. With 14400 frames
  // 0.24 s goes, which is enough.
  EXPECT_FALSE(measure_silence(sound_then(12000)));  // the tail would be 0.19 s
  auto cut = measure_silence(sound_then(14400));     // 0.3 s of silence
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->start, 0u);
  EXPECT_DOUBLE_EQ(cut->lead, 0.0);
  EXPECT_DOUBLE_EQ(cut->tail, 0.24);
  // Nothing is cut at the front, so there is no fade there; one would dull the opening of the
  // sound.
  EXPECT_EQ(cut->fade_in, 0u);
  EXPECT_EQ(cut->fade_out, 1920u);

  // A file whose loudest sample is below −60 dBFS is left alone.
  EXPECT_FALSE(measure_silence(make(48000, 1, 48000, [](std::uint64_t i, std::uint64_t) {
    return i > 20000 && i < 30000 ? 0.0009f : 0.0f;
  })));
  // No frames at all.
  EXPECT_FALSE(measure_silence(make(48000, 2, 0, [](std::uint64_t, std::uint64_t) { return 0.0f; })));
}

TEST(SilenceMeasure, LowRateWindowsAndMargins) {
  // 300 Hz: windows of 1 frame, 1 frame kept before, 18 after.
  auto cut = measure_silence(make(300, 1, 900, [](std::uint64_t i, std::uint64_t) {
    return i >= 300 && i < 600 ? 0.5f : 0.0f;
  }));
  ASSERT_TRUE(cut);
  // At 300 Hz, 5 ms is 1.5 frames, cut down to 1, so the start is 300 - 1. The 60 ms margin is 18
  // frames, so the end is 600 + 18.
  EXPECT_EQ(cut->start, 299u);
  EXPECT_EQ(cut->end, 618u);
  EXPECT_EQ(cut->fade_in, 1u);
  EXPECT_EQ(cut->fade_out, 12u);
}

TEST(SilenceMeasure, LoudestChannelCountsAndNaNIsIgnored) {
  auto mono = make(48000, 1, 96000, [](std::uint64_t i, std::uint64_t) {
    return i >= 30000 && i < 50000 ? 0.3f : 0.0f;
  });
  auto right = make(48000, 2, 96000, [](std::uint64_t i, std::uint64_t c) {
    // The NaN stands in the otherwise silent channel, well after the sound stops at frame 50000.
    // Taken for sound, it would push the end past frame 70000 and the two results would differ.
    if (c == 0) return i == 70000 ? NAN : 0.0f;
    return i >= 30000 && i < 50000 ? 0.3f : 0.0f;
  });
  auto a = measure_silence(mono), b = measure_silence(right);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->start, b->start);
  EXPECT_EQ(a->end, b->end);
}

// Drops the error text and leaves an optional, so that a test can check several decodes in one
// assertion.
std::optional<tw::audio::DecodedAudio> decode(const fs::path& p) {
  auto a = tw::audio::decode_audio_capped(p, 20'000'000);
  if (!a) return std::nullopt;
  return std::move(*a);
}

TEST(SilenceTrim, WritesTheCopyOfTheToneExample) {
  TempDir t;
  const fs::path src = t.root / "tone.wav";
  // The bar in the expression separates two channels, so this file is stereo like tone_example.
  tw::test::ffmpeg_lavfi(
      src,
      "aevalsrc='gte(t,1)*lt(t,3)*0.5*sin(2*PI*1000*t)|gte(t,1)*lt(t,3)*0.5*sin(2*PI*1000*t)':s=48000:d=4",
      {"-c:a", "pcm_s16le"});
  // Neither folder exists yet; trimming has to create them.
  const fs::path copy = t.root / "Обрезанные звуки" / "Lib" / "tone.wav";
  CopyClaims claims;
  testing::internal::CaptureStdout();
  auto e = trim_audio_silence(src, copy, claims);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(e.out);
  EXPECT_EQ(*e.out, copy.string());
  EXPECT_FALSE(e.err);
  EXPECT_DOUBLE_EQ(e.lead, 0.995);
  EXPECT_DOUBLE_EQ(e.tail, 0.94);
  // The length of the copy, not of the 4 s source: 99120 / 48000 = 2.065.
  EXPECT_DOUBLE_EQ(e.dur, 2.065);
  auto sig = tw::paths::path_exists(src);
  ASSERT_TRUE(sig);
  // The entry keeps the source's size and mtime, by which a later change to the source can be
  // noticed.
  EXPECT_EQ(e.size, sig->size);
  EXPECT_EQ(e.mtime, sig->mtime);

  auto source = decode(src);
  auto out = decode(copy);
  ASSERT_TRUE(source && out);
  EXPECT_EQ(out->channels, 2u);
  EXPECT_EQ(out->rate, 48000u);
  EXPECT_EQ(out->bits, 16);
  EXPECT_FALSE(out->is_float);
  ASSERT_EQ(out->frames(), 146880u - 47760u);
  // Frames 47,760 … 146,879 of the source; unchanged between the fades.
  EXPECT_EQ(out->samples[0], 0.0f);
  // The fade-in covers frames 0 to 239 and the fade-out starts at 99120 - 1920 = 97200, so these
  // four frames must match the source exactly, 47760 frames further on.
  for (std::uint64_t i : {240ull, 300ull, 50000ull, 97000ull})
    EXPECT_EQ(out->samples[i * 2], source->samples[(47760 + i) * 2]) << i;
  EXPECT_TRUE(fs::exists(src));
}

TEST(SilenceTrim, NothingToCutWritesNothing) {
  TempDir t;
  const fs::path src = t.root / "full.flac";
  tw::test::ffmpeg_lavfi(src, "sine=f=440:r=44100:d=1", {"-c:a", "flac"});
  CopyClaims claims;
  auto e = trim_audio_silence(src, t.root / "copies" / "full.wav", claims);
  EXPECT_FALSE(e.out);
  EXPECT_FALSE(e.err);
  // With no copy made, dur is the length of the source.
  EXPECT_DOUBLE_EQ(e.dur, 1.0);
  EXPECT_EQ(e.lead, 0.0);
  // The folder is not created either when there is nothing to write.
  EXPECT_FALSE(fs::exists(t.root / "copies"));
}

TEST(SilenceTrim, UndecodableSourceIsAnError) {
  TempDir t;
  const fs::path src = t.root / "x.wav";
  tw::test::put(src, "not a sound");
  CopyClaims claims;
  testing::internal::CaptureStdout();
  auto e = trim_audio_silence(src, t.root / "copy.wav", claims);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with(">>> TRIM SKIP " + src.string() + ": ")) << out;
  EXPECT_TRUE(out.ends_with("\n"));
  EXPECT_TRUE(e.err);
  // Only err is set: the source could not be read, and no write was tried.
  EXPECT_FALSE(e.write_err);
  EXPECT_FALSE(e.out);
  EXPECT_EQ(e.dur, 0.0);
  // The signature is filled in even on failure ("not a sound" is 11 bytes), so the error is tied
  // to this state of the file.
  EXPECT_EQ(e.size, 11u);
}

TEST(SilenceTrim, FailedWritesTryOtherNames) {
  TempDir t;
  const fs::path src = t.root / "kick.wav";
  tw::test::ffmpeg_lavfi(src, "aevalsrc='gte(t,0.5)*lt(t,1)*0.5*sin(2*PI*200*t)':s=48000:d=2",
                         {"-c:a", "pcm_s16le"});
  // The first name cannot be written (a folder with contents holds it), and the next free name
  // is another sound's copy: the retry passes over it as the first choice would.
  const fs::path dir = t.root / "copies";
  fs::create_directories(dir / "kick.wav" / "inside");
  tw::test::put(dir / "kick (2).wav", "another sound's copy");
  // A claim maps the key of a copy to the key of the sound that owns it.
  CopyClaims claims({{tw::library::path_key(dir / "kick (2).wav"), "\\d\\snare.wav"}});
  // Choosing consults the claims and not the disk, so the blocked name is still offered and the
  // failure shows up at the write.
  EXPECT_EQ(claims.choose(dir, src, tw::library::path_key(src)), dir / "kick.wav");
  testing::internal::CaptureStdout();
  std::string why;
  auto e = trim_audio_silence(src, dir / "kick.wav", claims, &why);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(e.out);
  EXPECT_EQ(*e.out, (dir / "kick (3).wav").string());
  EXPECT_FALSE(e.err || e.write_err);
  // The reason stays empty because a later attempt succeeded; the failed one is seen in the single
  // printed line.
  EXPECT_EQ(why, "");
  EXPECT_EQ(tw::test::get(dir / "kick (2).wav"), "another sound's copy");
  EXPECT_TRUE(out.starts_with(">>> TRIM WRITE " + (dir / "kick.wav").string() + ": ")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

  // No name can be written: an error entry with the source's length, one line per attempt.
  tw::test::put(t.root / "file", "x");
  CopyClaims none;
  testing::internal::CaptureStdout();
  e = trim_audio_silence(src, t.root / "file" / "kick.wav", none, &why);
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(e.err && e.write_err);
  EXPECT_NE(why, "");
  EXPECT_FALSE(e.out);
  // The silence was found but not removed, so the entry gives the full 2.0 s and a lead of 0.
  EXPECT_DOUBLE_EQ(e.dur, 2.0);
  EXPECT_EQ(e.lead, 0.0);
  // Four attempts: kick.wav, then (2), (3) and (4).
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
  EXPECT_NE(out.find("kick (4).wav: "), std::string::npos) << out;
}

}  // namespace
