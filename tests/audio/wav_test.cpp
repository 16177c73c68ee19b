/*
 * Writes small in-memory sounds with the WAV writer and checks the bytes that land on disk. Most
 * tests build their audio with `audio_of`, write a stretch of it into a temporary folder and take
 * the file apart again with `read_wav`, which shares no code with the decoder, so a mistake made
 * alike by writer and decoder still shows. A few also send the file through the decoder or
 * ffprobe, to prove that other readers accept it. The rest look at the folder itself: links,
 * leftover part files and what survives a failed write. Each test has its own temporary folder, so
 * their order does not matter.
 */
#include "audio/decode.h"
#include "audio/wav.h"
#include "support/files.h"
#include "support/media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using tw::audio::DecodedAudio;
using tw::audio::WavStretch;
using tw::audio::write_wav_file;
using tw::audio::write_wav_fragment;

using TempDir = tw::test::TempDir;

// What a written file holds, read straight from its chunks.
struct WavFile {
  // In `tag`, 1 is integer PCM, 3 is float and 0xfffe the extensible header; `sub_tag` stays 0
  // unless `tag` is 0xfffe. `riff_size` is what the header claims, `file_size` what was really
  // read.
  std::uint16_t tag = 0, channels = 0, bits = 0, sub_tag = 0;
  std::uint32_t rate = 0, riff_size = 0, file_size = 0;
  std::string data;

  // Copies the low bytes, which needs a little-endian host, then shifts up and back down to spread
  // the sign. At 24 bits the bytes 00 00 80 give 0x00800000; shifted left by 8 and back that is
  // -8388608.
  std::int32_t sample(std::size_t i) const {  // integer sample i
    const std::size_t b = bits / 8;
    std::int32_t v = 0;
    std::memcpy(&v, data.data() + i * b, b);
    const int shift = 32 - 8 * static_cast<int>(b);
    return (v << shift) >> shift;
  }
  float fsample(std::size_t i) const {
    float f;
    // A copy, since the bytes of a string need not be aligned for a float. Only meaningful when
    // `bits` is 32.
    std::memcpy(&f, data.data() + i * 4, 4);
    return f;
  }
  // Counts interleaved samples, not frames: 8 stereo frames count as 16. `bits` must have been
  // read from a "fmt " chunk first, or this divides by zero.
  std::size_t count() const { return data.size() / (bits / 8); }
};

// Walks the chunks instead of assuming a 44-byte header, so plain and extensible files are read
// alike. The checks here do not stop the test; a bad mark is reported and the walk goes on.
WavFile read_wav(const fs::path& p) {
  const std::string b = tw::test::get(p);
  WavFile w;
  // Through unsigned char, because a byte of 0x80 or more in a signed char would spread its sign
  // over the higher bits.
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16); };
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 4), "WAVE");
  w.riff_size = u32(4);
  w.file_size = static_cast<std::uint32_t>(b.size());
  // The first 12 bytes are RIFF, its size and WAVE. The condition keeps the eight bytes of a
  // chunk's id and size inside the file.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      w.tag = u16(at + 8);
      w.channels = u16(at + 10);
      w.rate = u32(at + 12);
      w.bits = u16(at + 22);
      // The chunk's body starts at +8 and the sub-format 24 bytes into it; its first two bytes
      // hold the real format tag.
      if (w.tag == 0xfffe) w.sub_tag = u16(at + 32);
    } else if (id == "data") {
      // A size that runs past the end of the file yields only the bytes there are, so a wrong size
      // shows up in `count()`.
      w.data = b.substr(at + 8, size);
    }
    // Chunks are padded to an even length and the pad byte is not in the size: a chunk of 3 bytes
    // moves the walk on by 12.
    at += 8 + size + (size & 1);
  }
  return w;
}

// `samples` are interleaved, so their number should be a multiple of `channels`; nothing here
// checks it.
DecodedAudio audio_of(std::vector<float> samples, std::uint64_t channels, std::uint16_t bits,
                      bool is_float, std::uint32_t rate = 48000) {
  DecodedAudio a;
  a.samples = std::move(samples);
  a.channels = channels;
  a.rate = rate;
  a.bits = bits;
  a.is_float = is_float;
  return a;
}

TEST(WavWriter, IntegerScaleRoundsAndClamps) {
  TempDir t;
  // The fifth value is half a 16-bit step, so it rounds up to 1, while at 24 bits it is exactly
  // 128 steps. 1.0 would be 32768, one more than 16 bits hold, and must clamp instead of wrapping
  // to a negative number; NaN becomes silence.
  const std::vector<float> in = {1.0f, -1.0f, 0.5f, -0.5f, 0.25f / 32768.0f * 2.0f, 1.5f, NAN, -3.0f};
  struct Case {
    std::uint16_t bits;
    std::vector<std::int32_t> want;
  };
  const std::vector<Case> cases = {
      {16, {32767, -32768, 16384, -16384, 1, 32767, 0, -32768}},
      {24, {8388607, -8388608, 4194304, -4194304, 128, 8388607, 0, -8388608}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const fs::path p = t.root / "out.wav";
    // The stretch is counted in frames: 4 frames of 2 channels cover all eight values.
    ASSERT_TRUE(write_wav_file(audio_of(in, 2, c.bits, false), {0, 4, 0, 0}, p));
    WavFile w = read_wav(p);
    EXPECT_EQ(w.tag, 1);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.bits, c.bits);
    // The RIFF size leaves out its own first eight bytes.
    EXPECT_EQ(w.riff_size + 8, w.file_size);
    ASSERT_EQ(w.count(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(w.sample(i), c.want[i]) << i;
  }
}

TEST(WavWriter, HalfStepsRoundAwayFromZero) {
  TempDir t;
  const fs::path p = t.root / "half.wav";
  // 2.5 and -2.5 steps of the 16-bit scale.
  ASSERT_TRUE(write_wav_file(audio_of({2.5f / 32768, -2.5f / 32768}, 1, 16, false), {0, 2}, p));
  WavFile w = read_wav(p);
  // Rounding halves to even would give 2 and -2, and floor(x + 0.5) would give 3 and -2. The
  // inputs are exact in float, 32768 being a power of two.
  EXPECT_EQ(w.sample(0), 3);
  EXPECT_EQ(w.sample(1), -3);
}

TEST(WavWriter, FloatKeepsSamplesAndReadsBack) {
  TempDir t;
  const fs::path p = t.root / "f.wav";
  // -1.75 and 3.0 lie outside ±1: float output must neither clamp nor scale them.
  std::vector<float> in = {0.1f, -1.75f, 3.0f, 0.0f};
  ASSERT_TRUE(write_wav_file(audio_of(in, 1, 32, true), {0, 4}, p));
  WavFile w = read_wav(p);
  EXPECT_EQ(w.tag, 3);
  ASSERT_EQ(w.count(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(w.fsample(i), in[i]);
  auto back = tw::audio::decode_audio_capped(p, 100);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->samples, in);
  EXPECT_TRUE(back->is_float);
}

// Gains: 0 on the first frame of a fade-in, 1/fade_out on the last frame of a fade-out.
TEST(WavWriter, LinearFades) {
  TempDir t;
  const fs::path p = t.root / "fade.wav";
  std::vector<float> ones(30, 1.0f);
  ASSERT_TRUE(write_wav_file(audio_of(ones, 1, 32, true), {0, 30, 10, 10}, p));
  WavFile w = read_wav(p);
  ASSERT_EQ(w.count(), 30u);
  // The fade-in climbs from 0 to 0.9, so full gain is first reached on frame 10; the fade-out goes
  // from 1 on frame 20 down to 0.1 on frame 29, never to 0.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(w.fsample(i), static_cast<float>(i) / 10) << i;
  for (std::size_t i = 10; i < 20; ++i) EXPECT_FLOAT_EQ(w.fsample(i), 1.0f) << i;
  for (std::size_t i = 20; i < 30; ++i) EXPECT_FLOAT_EQ(w.fsample(i), static_cast<float>(30 - i) / 10) << i;

  // Overlapping fades take the smaller gain; a stretch inside the audio starts at `start`.
  ASSERT_TRUE(write_wav_file(audio_of(ones, 1, 32, true), {5, 9, 4, 4}, p));
  w = read_wav(p);
  ASSERT_EQ(w.count(), 4u);
  // Over four frames the fade-in gives 0, 0.25, 0.5, 0.75 and the fade-out 1, 0.75, 0.5, 0.25; the
  // smaller of each pair is 0, 0.25, 0.5, 0.25.
  EXPECT_FLOAT_EQ(w.fsample(0), 0.0f);
  EXPECT_FLOAT_EQ(w.fsample(1), 0.25f);
  EXPECT_FLOAT_EQ(w.fsample(2), 0.5f);
  EXPECT_FLOAT_EQ(w.fsample(3), 0.25f);
}

TEST(WavWriter, SeamBlendsWhatFollowsIntoTheHead) {
  TempDir t;
  const fs::path p = t.root / "loop.wav";
  // Frames 0..19 hold their index (stereo: index and -index); the loop is 4..12 with seam 4.
  std::vector<float> in;
  // The sign tells the channels apart, so a blend that mixes left and right cannot pass.
  for (int i = 0; i < 20; ++i) in.insert(in.end(), {static_cast<float>(i), -static_cast<float>(i)});
  ASSERT_TRUE(write_wav_fragment(audio_of(in, 2, 32, true), {4, 12, 0, 0}, 4, p));
  WavFile w = read_wav(p);
  ASSERT_EQ(w.count(), 16u);
  EXPECT_FLOAT_EQ(w.fsample(0), 12.0f);  // the first frame after the end
  EXPECT_FLOAT_EQ(w.fsample(1), -12.0f);
  for (int i = 1; i < 4; ++i) {
    // An equal-power blend: the head rises with the sine while the frames after the end fall with
    // the cosine. For i = 1 the angle is π/8, so 5 · 0.383 + 13 · 0.924 gives about 13.92. At i =
    // 0 only frame 12 is left, which is what follows frame 11 when the loop wraps.
    const float angle = static_cast<float>(i) / 4 * static_cast<float>(M_PI) / 2;
    EXPECT_NEAR(w.fsample(2 * i), (4 + i) * std::sin(angle) + (12 + i) * std::cos(angle), 1e-5) << i;
  }
  for (int i = 4; i < 8; ++i) EXPECT_FLOAT_EQ(w.fsample(2 * i), static_cast<float>(4 + i)) << i;

  // The seam is cut to the frames that follow the end.
  ASSERT_TRUE(write_wav_fragment(audio_of(in, 2, 32, true), {10, 18, 0, 0}, 8, p));
  w = read_wav(p);
  EXPECT_FLOAT_EQ(w.fsample(0), 18.0f);
  EXPECT_FLOAT_EQ(w.fsample(4), 12.0f);  // frame 2: past the 2-frame seam
}

TEST(WavWriter, EmptyStretchIsAHeaderOnly) {
  TempDir t;
  const fs::path p = t.root / "none.wav";
  ASSERT_TRUE(write_wav_file(audio_of({0.5f, 0.5f}, 1, 16, false), {1, 1}, p));
  WavFile w = read_wav(p);
  EXPECT_EQ(w.data.size(), 0u);
  // 12 bytes of RIFF head, 24 of "fmt " and 8 of the "data" head.
  EXPECT_EQ(w.file_size, 44u);
}

TEST(WavWriter, ManyChannelsUseTheExtensibleHeader) {
  TempDir t;
  const fs::path p = t.root / "six.wav";
  std::vector<float> in(6 * 4800);
  // Each channel holds its own number over ten, so swapped channels would show; channel 5 is 0.5.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 6) / 10.0f;
  ASSERT_TRUE(write_wav_file(audio_of(in, 6, 24, false), {0, 4800}, p));
  WavFile w = read_wav(p);
  EXPECT_EQ(w.tag, 0xfffe);
  EXPECT_EQ(w.sub_tag, 1);
  EXPECT_EQ(w.channels, 6);
  auto back = tw::audio::decode_audio_capped(p, 1'000'000);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->channels, 6u);
  EXPECT_EQ(back->frames(), 4800u);
  EXPECT_EQ(back->bits, 24);
  EXPECT_NEAR(back->samples[5], 0.5f, 1e-6f);
  // 4800 frames at 48000 Hz.
  EXPECT_NEAR(*tw::test::ffprobe_duration(p), 0.1, 1e-6);
}

TEST(WavWriter, FolderIsMadeAndTheFileReplacedWhole) {
  TempDir t;
  const fs::path p = t.root / "a" / "b" / "kick.wav";
  ASSERT_TRUE(write_wav_file(audio_of({0.5f}, 1, 16, false), {0, 1}, p));
  ASSERT_TRUE(write_wav_file(audio_of({0.25f, 0.25f}, 1, 16, false), {0, 2}, p));
  EXPECT_EQ(read_wav(p).count(), 2u);
  EXPECT_FALSE(fs::exists(t.root / "a" / "b" / "kick.wav.part"));
  // Exactly one entry: a part file left under any name would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

// The part file is made beside the destination under a name nobody can guess: links planted
// where it might be looked for, or at the destination itself, are never written through.
TEST(WavWriter, LinksInTheFolderAreNeverWrittenThrough) {
  TempDir t;
  const auto audio = audio_of({0.5f, 0.5f}, 1, 16, false);
  const fs::path elsewhere = t.root / "elsewhere";
  tw::test::put(elsewhere, "precious");
  fs::create_directory(t.root / "out");
  for (const char* name : {"x.wav.part", ".x.wav.part", "x.part", "x.wav"})
    fs::create_symlink(elsewhere, t.root / "out" / name);
  ASSERT_TRUE(write_wav_file(audio, {0, 2}, t.root / "out" / "x.wav"));
  EXPECT_EQ(tw::test::get(elsewhere), "precious");
  EXPECT_FALSE(fs::is_symlink(t.root / "out" / "x.wav")) << "the link at the name is replaced";
  EXPECT_EQ(read_wav(t.root / "out" / "x.wav").count(), 2u);
  for (const char* name : {"x.wav.part", ".x.wav.part", "x.part"}) EXPECT_TRUE(fs::is_symlink(t.root / "out" / name));
  // Three planted links and the new file; a leftover part file would be a fifth entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.root / "out"), fs::directory_iterator()), 4);
}

TEST(WavWriter, FailuresLeaveNoPartFileAndKeepTheOldFile) {
  TempDir t;
  const auto audio = audio_of({0.5f, 0.5f}, 1, 16, false);
  // The rename fails (a folder with contents holds the name): the part file is removed.
  const fs::path busy = t.root / "busy.wav";
  tw::test::put(busy / "inside", "x");
  ASSERT_FALSE(write_wav_file(audio, {0, 2}, busy));
  EXPECT_FALSE(fs::exists(t.root / "busy.wav.part"));
  EXPECT_TRUE(fs::exists(busy / "inside"));

  // A parent that is a file: the system's text, nothing written.
  tw::test::put(t.root / "plain", "x");
  EXPECT_FALSE(write_wav_file(audio, {0, 2}, t.root / "plain" / "a.wav"));
}

TEST(WavWriter, RefusesWhatItCannotWrite) {
  TempDir t;
  const fs::path p = t.root / "bad.wav";
  EXPECT_FALSE(write_wav_file(audio_of({0.5f}, 1, 16, true), {0, 1}, p));   // float needs 32 bits
  EXPECT_FALSE(write_wav_file(audio_of({0.5f}, 1, 8, false), {0, 1}, p));   // no 8-bit output
  EXPECT_FALSE(write_wav_file(audio_of({0.5f}, 1, 16, false), {0, 2}, p));  // past the end
  // An end before the start is refused, unlike the empty stretch {1, 1} above.
  EXPECT_FALSE(write_wav_file(audio_of({0.5f}, 1, 16, false), {1, 0}, p));
  // One check covers all four calls, as none of them may leave a file at the name.
  EXPECT_FALSE(fs::exists(p));
}

}  // namespace
