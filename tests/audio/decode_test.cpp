#include "audio/decode.h"
#include "support/files.h"
#include "support/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tw::audio::audio_duration_secs;
using tw::audio::decode_audio_capped;
using tw::audio::decode_audio_file;

constexpr std::uint64_t kCap = 20'000'000;

// One folder of fixtures for the whole suite.
class Decode : public tw::test::MediaSuite {};

// A 44-byte PCM WAV header for `frames` frames of 16-bit samples.
std::string wav_header(std::uint32_t channels, std::uint32_t rate, std::uint64_t frames,
                       std::uint32_t declared_data = 0, bool use_declared = false) {
  auto le = [](std::string& s, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const auto data = use_declared ? declared_data : static_cast<std::uint32_t>(frames * channels * 2);
  std::string h = "RIFF";
  le(h, 36 + data, 4);
  h += "WAVEfmt ";
  le(h, 16, 4);
  le(h, 1, 2);
  le(h, channels, 2);
  le(h, rate, 4);
  le(h, rate * channels * 2, 4);
  le(h, channels * 2, 2);
  le(h, 16, 2);
  h += "data";
  le(h, data, 4);
  return h;
}

// A silent 16-bit WAV of `frames` frames, its sample data a hole in the file (made instantly).
fs::path silent_wav(const fs::path& p, std::uint32_t channels, std::uint32_t rate,
                    std::uint64_t frames) {
  tw::test::put(p, wav_header(channels, rate, frames));
  EXPECT_EQ(::truncate(p.c_str(), static_cast<off_t>(44 + frames * channels * 2)), 0);
  return p;
}

struct Format {
  const char* file;
  std::vector<std::string> args;
  std::uint32_t rate;
  std::uint16_t bits;
  bool is_float;
  std::uint64_t frames;     // expected decoded frames of the 1 s source
  std::uint64_t tolerance;  // frames the codec's framing may add or lose
};

// Each container and codec family: the decoded shape, the source width and the length.
TEST_F(Decode, EveryFormatDecodesWithItsWidthAndLength) {
  const std::vector<Format> formats = {
      {"s16.wav", {"-c:a", "pcm_s16le"}, 44100, 16, false, 44100, 0},
      {"s16_22k.wav", {"-c:a", "pcm_s16le", "-ar", "22050"}, 22050, 16, false, 22050, 0},
      {"s24.wav", {"-c:a", "pcm_s24le"}, 44100, 24, false, 44100, 0},
      {"u8.wav", {"-c:a", "pcm_u8"}, 44100, 16, false, 44100, 0},
      {"f32.wav", {"-c:a", "pcm_f32le"}, 44100, 32, true, 44100, 0},
      {"s32.wav", {"-c:a", "pcm_s32le"}, 44100, 32, true, 44100, 0},
      {"alaw.wav", {"-c:a", "pcm_alaw"}, 44100, 32, true, 44100, 0},
      {"msadpcm.wav", {"-c:a", "adpcm_ms"}, 44100, 32, true, 44100, 2048},
      {"ima.wav", {"-c:a", "adpcm_ima_wav"}, 44100, 32, true, 44100, 2048},
      {"lame.mp3", {"-c:a", "libmp3lame"}, 44100, 16, false, 44100, 0},
      {"aac.m4a", {"-c:a", "aac"}, 44100, 16, false, 44100, 0},
      {"alac.m4a", {"-c:a", "alac"}, 44100, 32, true, 44100, 0},
      {"vorbis.ogg", {"-c:a", "libvorbis"}, 44100, 16, false, 44100, 256},
      {"opus.ogg", {"-c:a", "libopus", "-ar", "48000"}, 48000, 16, false, 48000, 0},
      {"s16.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, 44100, 16, false, 44100, 0},
      {"s24.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}, 44100, 24,
       false, 44100, 0},
      {"adts.aac", {"-c:a", "aac", "-f", "adts"}, 44100, 16, false, 44100, 2048},
      {"nolame.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"}, 44100, 16, false, 44100, 2304},
      {"movie.mp4", {"-f", "lavfi", "-i", "testsrc=d=1:s=32x32", "-c:v", "mpeg4", "-c:a", "aac"}, 44100, 16, false, 44100, 0},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.file);
    const fs::path p = dir() / f.file;
    // Left a sine of amplitude 1/4, right one of 1/8: a wrong scale or channel order shows.
    tw::test::ffmpeg_lavfi(p, "aevalsrc='0.25*sin(2*PI*440*t)|0.125*sin(2*PI*440*t)':s=44100:d=1",
                           f.args);
    if (HasFatalFailure()) return;

    auto a = decode_audio_capped(p, kCap);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->channels, 2u);
    EXPECT_EQ(a->rate, f.rate);
    EXPECT_EQ(a->bits, f.bits);
    EXPECT_EQ(a->is_float, f.is_float);
    const auto frames = static_cast<std::int64_t>(a->frames());
    EXPECT_LE(std::llabs(frames - static_cast<std::int64_t>(f.frames)),
              static_cast<std::int64_t>(f.tolerance))
        << frames << " frames";
    float left = 0, right = 0;
    // The middle half: encoders may ring at the very start.
    for (std::size_t i = a->samples.size() / 4 & ~1ull; i < a->samples.size() * 3 / 4; i += 2) {
      left = std::max(left, std::abs(a->samples[i]));
      right = std::max(right, std::abs(a->samples[i + 1]));
    }
    EXPECT_NEAR(left, 0.25f, 0.02f);
    EXPECT_NEAR(right, 0.125f, 0.02f);

    auto secs = audio_duration_secs(p);
    auto probe = tw::test::ffprobe_duration(p);
    ASSERT_TRUE(secs);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(*secs, *probe, 0.010);
  }
}

TEST_F(Decode, FailuresAreTheirTexts) {
  // A missing file and a folder: the system's text.
  auto missing = decode_audio_capped(dir() / "nope.wav", kCap);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();
  EXPECT_FALSE(decode_audio_file(dir()));

  // Text named like a sound, and a playlist that would name other files: no container.
  tw::test::put(dir() / "text.wav", "this is not a sound at all, only some words\n");
  tw::test::put(dir() / "list.wav",
                "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n");
  for (const char* name : {"text.wav", "list.wav"}) {
    auto r = decode_audio_file(dir() / name);
    ASSERT_FALSE(r) << name;
    EXPECT_FALSE(r.error().empty());
    EXPECT_NE(r.error(), "нет звуковой дорожки");
    EXPECT_FALSE(audio_duration_secs(dir() / name)) << name;
  }

  // A pipe named like a sound is refused instead of blocking the reader.
  ASSERT_EQ(::mkfifo((dir() / "pipe.wav").c_str(), 0600), 0);
  EXPECT_FALSE(decode_audio_file(dir() / "pipe.wav"));
  EXPECT_FALSE(audio_duration_secs(dir() / "pipe.wav"));

  // A video without sound.
  tw::test::ffmpeg_lavfi(dir() / "video.mp4", "testsrc=d=1:s=32x32", {"-c:v", "mpeg4"});
  auto video = decode_audio_capped(dir() / "video.mp4", kCap);
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error(), "нет звуковой дорожки");
  EXPECT_FALSE(audio_duration_secs(dir() / "video.mp4"));

  // A WAV header without sample data.
  tw::test::put(dir() / "empty.wav", wav_header(2, 48000, 0));
  auto empty = decode_audio_capped(dir() / "empty.wav", kCap);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "пустой файл");
  EXPECT_FALSE(audio_duration_secs(dir() / "empty.wav"));
}

TEST_F(Decode, CapCountsInterleavedSamples) {
  silent_wav(dir() / "over.wav", 2, 8000, 10'000'001);
  silent_wav(dir() / "at.wav", 2, 8000, 10'000'000);
  auto over = decode_audio_capped(dir() / "over.wav", kCap);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "слишком длинный");
  auto at = decode_audio_capped(dir() / "at.wav", kCap);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->frames(), 10'000'000u);
  fs::remove(dir() / "over.wav");
  fs::remove(dir() / "at.wav");
}

TEST_F(Decode, DamagedAndStreamedWavHeaders) {
  // Sample data that ends before the header says: decoded up to the last whole frame.
  const fs::path whole = dir() / "whole.wav";
  tw::test::ffmpeg_lavfi(whole, "sine=f=440:r=48000:d=1", {"-ac", "2", "-c:a", "pcm_s16le"});
  const std::string bytes = tw::test::get(whole);
  const std::size_t data = bytes.find("data") + 8;
  tw::test::put(dir() / "cut.wav", bytes.substr(0, data + 1000 * 4 + 3));
  auto cut = decode_audio_capped(dir() / "cut.wav", kCap);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->frames(), 1000u);
  ASSERT_TRUE(audio_duration_secs(dir() / "cut.wav"));
  EXPECT_NEAR(*audio_duration_secs(dir() / "cut.wav"), 1000.0 / 48000, 0.001);

  // Written to a pipe: no sizes (0xFFFFFFFF) or zero sizes in the header; the file's length
  // stands in for them.
  std::string streamed;
  ASSERT_EQ(tw::test::run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "sine=f=440:r=48000:d=1", "-c:a", "pcm_s16le", "-f", "wav", "-"},
                               &streamed),
            0);
  ASSERT_EQ(streamed.substr(4, 4), std::string(4, '\xff'));
  tw::test::put(dir() / "streamed.wav", streamed);
  std::string zeroed = streamed;
  const std::size_t at = zeroed.find("data") + 4;
  std::memset(zeroed.data() + at, 0, 4);
  tw::test::put(dir() / "zeroed.wav", zeroed);
  for (const char* name : {"streamed.wav", "zeroed.wav"}) {
    SCOPED_TRACE(name);
    auto a = decode_audio_capped(dir() / name, kCap);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->frames(), 48000u);
    auto secs = audio_duration_secs(dir() / name);
    ASSERT_TRUE(secs);
    EXPECT_DOUBLE_EQ(*secs, 1.0);
  }
}

// The container is taken from the file's own bytes, whatever its name says; bytes that name
// none for sure (an MP3 frame under another extension) are left to the probe. WAV lengths are
// read from the chunks, past lists and odd-sized chunks, exact to the frame.
TEST_F(Decode, ContainerFromItsBytesWhateverItsName) {
  const fs::path src = dir() / "named";
  fs::create_directories(src);
  const std::string tone = "sine=f=440:r=48000:d=1";
  tw::test::ffmpeg_lavfi(src / "a.flac", tone, {"-c:a", "flac"});
  tw::test::ffmpeg_lavfi(src / "a.wav", tone, {"-c:a", "pcm_s16le"});
  tw::test::ffmpeg_lavfi(src / "a.mp3", tone, {"-c:a", "libmp3lame"});  // with an ID3 tag in front
  tw::test::ffmpeg_lavfi(src / "bare.mp3", tone, {"-c:a", "libmp3lame", "-id3v2_version", "0"});
  tw::test::ffmpeg_lavfi(src / "a.m4a", tone, {"-c:a", "aac"});
  tw::test::ffmpeg_lavfi(src / "f64.wav", tone, {"-c:a", "pcm_f64le"});
  if (HasFatalFailure()) return;
  // A tag before FLAC's own mark; a WAV with an odd-sized chunk of its own before the samples.
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "xxxxx";
  tw::test::put(src / "tagged.flac", id3 + tw::test::get(src / "a.flac"));
  std::string wav = tw::test::get(src / "a.wav");
  const std::size_t data = wav.find("data");
  wav.insert(data, std::string("junk\x03\0\0\0", 8) + "abc" + std::string(1, '\0'));
  wav.replace(4, 4, [&] {
    std::string le(4, '\0');
    for (int i = 0; i < 4; ++i) le[i] = static_cast<char>(((wav.size() - 8) >> (8 * i)) & 0xff);
    return le;
  }());
  tw::test::put(src / "odd-chunk.wav", wav);

  const struct {
    const char* from;
    const char* as;
    bool exact;  // a WAV: its length is the frames over the rate
  } cases[] = {
      {"a.flac", "flac-named.mp3", false}, {"a.wav", "wav-named.ogg", true},  {"a.mp3", "mp3-named.wav", false},
      {"bare.mp3", "bare-named.m4a", false}, {"a.m4a", "m4a-named.flac", false}, {"tagged.flac", "tagged.flac", false},
      {"odd-chunk.wav", "odd-chunk.wav", true}, {"f64.wav", "f64.wav", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as);
    const fs::path p = dir() / c.as;
    fs::copy_file(src / c.from, p, fs::copy_options::overwrite_existing);
    auto a = decode_audio_capped(p, kCap);
    ASSERT_TRUE(a) << a.error();
    EXPECT_NEAR(static_cast<double>(a->frames()) / a->rate, 1.0, 0.05);
    auto secs = audio_duration_secs(p);
    ASSERT_TRUE(secs);
    if (c.exact) EXPECT_EQ(*secs, 1.0);
    else EXPECT_NEAR(*secs, 1.0, 0.06);
  }
}

TEST_F(Decode, LossyWidthFollowsTheDecodedSamples) {
  // A full-scale square overshoots ±1.0 once coded: the copy must be float to keep it.
  tw::test::ffmpeg_lavfi(dir() / "loud.mp3", "aevalsrc='0.999*sgn(sin(2*PI*220*t))':s=44100:d=1",
                         {"-c:a", "libmp3lame"});
  tw::test::ffmpeg_lavfi(dir() / "quiet.mp3", "sine=f=440:r=44100:d=1", {"-c:a", "libmp3lame"});
  auto loud = decode_audio_capped(dir() / "loud.mp3", kCap);
  auto quiet = decode_audio_capped(dir() / "quiet.mp3", kCap);
  ASSERT_TRUE(loud && quiet);
  EXPECT_EQ(loud->bits, 32);
  EXPECT_TRUE(loud->is_float);
  EXPECT_EQ(quiet->bits, 16);
  EXPECT_FALSE(quiet->is_float);
  auto opened = decode_audio_file(dir() / "quiet.mp3");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->bits(), 0);
}

TEST_F(Decode, ExactLengthFromTheHeader) {
  tw::test::ffmpeg_lavfi(dir() / "one.wav", "sine=f=440:r=48000:d=1", {"-c:a", "pcm_s16le"});
  auto secs = audio_duration_secs(dir() / "one.wav");
  ASSERT_TRUE(secs);
  EXPECT_EQ(*secs, 1.0);
}

// The buffer walk that crops use gives the same samples as the whole decode.
TEST_F(Decode, BufferWalkMatchesWholeDecode) {
  const fs::path p = dir() / "walk.flac";
  tw::test::ffmpeg_lavfi(p, "sine=f=330:r=44100:d=2", {"-ac", "2", "-c:a", "flac"});
  auto whole = decode_audio_capped(p, kCap);
  ASSERT_TRUE(whole);
  auto o = decode_audio_file(p);
  ASSERT_TRUE(o);
  std::uint64_t pos = 0;
  std::size_t buffers = 0;
  for (;;) {
    auto b = o->next();
    ASSERT_TRUE(b) << b.error();
    if (!*b) break;
    ++buffers;
    const std::uint64_t n = (*b)->frames;
    std::vector<float> part;
    o->append(n / 3, n, part);  // the tail of each buffer only
    ASSERT_EQ(part.size(), (n - n / 3) * 2);
    for (std::size_t i = 0; i < part.size(); ++i)
      ASSERT_EQ(part[i], whole->samples[(pos + n / 3) * 2 + i]);
    pos += n;
  }
  EXPECT_GT(buffers, 1u);
  EXPECT_EQ(pos, whole->frames());
}

}  // namespace
