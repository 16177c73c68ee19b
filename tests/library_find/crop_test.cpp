/*
 * Tests cutting a piece out of a sound, from the name of the new file to the drag that would carry
 * it. The name tests cover wished names, time stamps and free numbers. The Cut fixture writes
 * sources of a constant 0.5, so a sample read back from a piece shows the fade gain directly. Two
 * cutters are compared: cut_piece works with the program's own decoder, and ffmpeg_cut handles
 * formats that decoder refuses. The last tests run prepare_drag_sequence on sources that must fail
 * and check that no drag starts.
 */
#include "audio/decode.h"
#include "audio/wav.h"
#include "library/crop.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/media.h"
#include "windows/drag.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace fs = std::filesystem;
using namespace tw::library;
using tw::audio::DecodedAudio;

TEST(CropNames, NumbersHaveNoExponent) {
  // The shortest decimal digits that name the value, without a trailing ".0".
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1"}, {0.25, "0.25"}, {0.1, "0.1"}, {-0.5, "-0.5"}, {1e-5, "0.00001"}, {1234.5, "1234.5"}, {0.0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(plain_number(c.v), c.text) << c.v;
}

TEST(CropNames, WishedNameOrTheTime) {
  const std::string stamp = "tarnwick_crop_1700000000123.wav";
  // The last extension is replaced by .wav, and a leading dot does not begin one. A slash, a
  // question mark, a final dot, an empty wish or more than 120 characters make the wish unusable,
  // and the time in the second argument names the file.
  struct Case {
    std::optional<std::string> wish;
    std::string name;
  } cases[] = {
      {"Boom_12345.mp3", "Boom_12345.wav"}, {"kick.final.flac", "kick.final.wav"}, {"noext", "noext.wav"},
      {".hidden", ".hidden.wav"},           {"a/b.mp3", stamp},                   {"ends in a dot.", stamp},
      {std::string(121, 'x'), stamp},       {std::string(120, 'x'), std::string(120, 'x') + ".wav"},
      {"", stamp},                          {std::nullopt, stamp},                {"what?.wav", stamp},
  };
  for (const auto& c : cases) EXPECT_EQ(crop_file_name(c.wish, 1700000000123), c.name) << c.wish.value_or("(none)");
}

TEST(CropNames, AnExistingFileIsNeverReplaced) {
  tw::test::TempDir d("tw-crop");
  EXPECT_EQ(free_crop_path(d.root, "Boom.wav"), d.root / "Boom.wav");
  tw::test::put(d.root / "Boom.wav", "mine");
  tw::test::put(d.root / "Boom (2).wav", "mine too");
  // Numbering starts at 2 and goes on to the first name not on disk.
  EXPECT_EQ(free_crop_path(d.root, "Boom.wav"), d.root / "Boom (3).wav");
}

// Sources written by the program's own WAV writer: a constant 0.5 on every channel.
class Cut : public ::testing::Test {
 protected:
  void SetUp() override { dir_.emplace("tw-cut"); }
  fs::path source(const std::string& name, std::uint32_t rate, std::uint64_t channels, double secs,
                  std::uint16_t bits = 16, bool is_float = false) {
    DecodedAudio a;
    a.rate = rate;
    a.channels = channels;
    a.bits = bits;
    a.is_float = is_float;
    // The frame count is cut to a whole number before it is multiplied by the channels; the other
    // way round could leave a partial last frame.
    a.samples.assign(static_cast<std::size_t>(secs * rate) * channels, 0.5f);
    const fs::path p = dir_->root / name;
    EXPECT_TRUE(tw::audio::write_wav_file(a, {.start = 0, .end = a.frames()}, p));
    return p;
  }
  // The "out" folder does not exist at first: cut_piece makes it itself.
  fs::path out() const { return dir_->root / "out" / "crop.wav"; }
  DecodedAudio read(const fs::path& p) {
    auto a = tw::audio::decode_audio_capped(p, 100'000'000);
    EXPECT_TRUE(a) << (a ? "" : a.error());
    // A failed decode is recorded as a test failure and gives an empty sound in place of reading
    // through an error.
    return a ? *a : DecodedAudio{};
  }
  std::optional<tw::test::TempDir> dir_;
};

TEST_F(Cut, LengthFormatAndFades) {
  const auto src = source("mono.wav", 48000, 1, 3.0);
  ASSERT_TRUE(cut_piece(src, 1.0, 0.5, out()));
  auto a = read(out());
  EXPECT_EQ(a.channels, 1u);
  EXPECT_EQ(a.bits, 16);
  ASSERT_EQ(a.frames(), 24000u);
  // 2 ms fades (96 frames) at both ends: the first frame is silent, the last nearly so.
  EXPECT_EQ(a.samples[0], 0.0f);
  // Halfway through the fade: 48/96 of 0.5.
  EXPECT_NEAR(a.samples[48], 0.25f, 1e-3);
  EXPECT_NEAR(a.samples[96], 0.5f, 1e-3);
  EXPECT_NEAR(a.samples[12000], 0.5f, 1e-3);
  // The fade-out ends one step above silence, at a gain of 1/96.
  EXPECT_NEAR(a.samples.back(), 0.5f / 96, 1e-3);
}

TEST_F(Cut, NoFadeInAtTheStart) {
  const auto src = source("stereo.wav", 48000, 2, 1.0, 24);
  // 0.0005 s is 24 frames, closer to the start than a 2 ms fade is long, so the piece opens at
  // full level. A start of -2.0 is moved to 0 and the length stays 0.25 s: both pieces have 12000
  // frames.
  for (double start : {0.0005, -2.0}) {
    ASSERT_TRUE(cut_piece(src, start, 0.25, out())) << start;
    auto a = read(out());
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.bits, 24);
    const std::uint64_t begin = start > 0 ? std::llround(start * 48000) : 0;
    EXPECT_EQ(a.frames(), std::llround((0.25 + std::max(start, 0.0)) * 48000) - begin) << start;
    EXPECT_NEAR(a.samples[0], 0.5f, 1e-3) << start;
  }
}

TEST_F(Cut, AVeryShortPieceFadesOverHalfOfIt) {
  const auto src = source("f.wav", 48000, 1, 0.5, 32, true);
  // 0.001 s is 48 frames, too short for two fades of 96, so each is reduced to 24.
  ASSERT_TRUE(cut_piece(src, 0.1, 0.001, out()));
  auto a = read(out());
  ASSERT_EQ(a.frames(), 48u);
  EXPECT_TRUE(a.is_float);
  EXPECT_EQ(a.samples[0], 0.0f);
  EXPECT_NEAR(a.samples[24], 0.5f, 1e-6);  // the peak of a 24-frame fade each way
  EXPECT_NEAR(a.samples[12], 0.25f, 1e-6);
}

TEST_F(Cut, PiecesAtAndBeyondTheEnd) {
  const auto src = source("end.wav", 8000, 1, 1.0);
  ASSERT_TRUE(cut_piece(src, 0.75, 5.0, out()));
  // From frame 6000 to the end at 8000; the length asked for is cut down without an error.
  EXPECT_EQ(read(out()).frames(), 2000u);  // up to the end
  // A start past the end, a zero length and a negative length give the same error, so callers can
  // tell an empty piece from a source that does not decode.
  EXPECT_EQ(cut_piece(src, 2.0, 1.0, out()).error(), "пустой кусок");
  EXPECT_EQ(cut_piece(src, 0.5, 0.0, out()).error(), "пустой кусок");
  EXPECT_EQ(cut_piece(src, 0.5, -1.0, out()).error(), "пустой кусок");
  tw::test::put(dir_->root / "text.wav", "not a sound at all");
  EXPECT_FALSE(cut_piece(dir_->root / "text.wav", 0, 1, out()));
}

TEST_F(Cut, LossySourcesChooseTheirWidthFromTheSamples) {
  const fs::path quiet = dir_->root / "quiet.mp3", loud = dir_->root / "loud.mp3";
  tw::test::ffmpeg_lavfi(quiet, "sine=f=440:r=44100:d=1", {"-c:a", "libmp3lame", "-b:a", "128k"});
  // A square wave at full scale: the decoder's overshoot passes 1.0.
  tw::test::ffmpeg_lavfi(loud, "aevalsrc=if(lt(mod(t*110\\,1)\\,0.5)\\,1\\,-1):s=44100:d=1",
                         {"-c:a", "libmp3lame", "-b:a", "320k"});
  ASSERT_TRUE(cut_piece(quiet, 0.2, 0.5, out()));
  // A lossy source has no sample width to keep. These samples fit within full scale, so 16 bits
  // are enough.
  EXPECT_EQ(read(out()).bits, 16);
  ASSERT_TRUE(cut_piece(loud, 0.2, 0.5, out()));
  // Samples beyond 1.0 would be clipped in an integer format, so the piece is written as float.
  EXPECT_TRUE(read(out()).is_float);
}

TEST_F(Cut, FfmpegCutsWhatTheProgramCannot) {
  if (!tw::platform::find_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const fs::path aiff = dir_->root / "take one.aiff";
  tw::test::ffmpeg_lavfi(aiff, "sine=f=440:r=8000:d=2");
  EXPECT_FALSE(cut_piece(aiff, 0.5, 1.0, out()));
  // ffmpeg does not create missing folders, so the test makes this one first.
  fs::create_directories(out().parent_path());
  ASSERT_TRUE(ffmpeg_cut(aiff, 0.5, 1.0, out()));
  // One second at 8000 Hz, with a few frames allowed for where ffmpeg places the cut.
  EXPECT_NEAR(static_cast<double>(read(out()).frames()), 8000.0, 10.0);
  // A name that looks like an option or an address is still read as a file.
  const fs::path odd = dir_->root / "-i http:x.aiff";
  fs::copy_file(aiff, odd);
  // The earlier result must go first, since ffmpeg_cut fails when its target exists.
  fs::remove(out());
  EXPECT_TRUE(ffmpeg_cut(odd, 0, 0.5, out()));
  // An existing file is not replaced, and the run fails.
  EXPECT_FALSE(ffmpeg_cut(aiff, 0, 0.5, out()));
  EXPECT_FALSE(ffmpeg_cut(dir_->root / "missing.aiff", 0, 0.5, dir_->root / "x.wav"));
  // A failed run must not leave an empty or partial file behind.
  EXPECT_FALSE(fs::exists(dir_->root / "x.wav"));
}

TEST_F(Cut, AMissingSourceLeavesTheDragAlone) {
  // The state alone would not show a drag that began and was over again by the time of the check,
  // so the generation is compared as well.
  const auto before = tw::windows::drag_generation();
  prepare_drag_sequence("main", (dir_->root / "gone.wav").string(), 0.0, 1.0, std::nullopt);
  EXPECT_EQ(tw::windows::drag_generation(), before);
  EXPECT_EQ(tw::windows::drag_state(), tw::windows::DragState::Idle);
}

TEST_F(Cut, APieceThatCannotBeCutStartsNoDrag) {
  // Moves the home folder into the temporary one, so the exports folder is made there and not in
  // the user's own Documents.
  tw::test::use_home(dir_->root);
  tw::test::put(dir_->root / "text.wav", "not a sound at all");
  prepare_drag_sequence("main", (dir_->root / "text.wav").string(), 0.0, 1.0, "Piece.wav");
  EXPECT_EQ(tw::windows::drag_state(), tw::windows::DragState::Idle);
  const fs::path exports = dir_->root / "Documents" / "Tarnwick_Exports";
  EXPECT_TRUE(fs::is_directory(exports));
  // The exports folder is created before the cut is tried, and the failed cut leaves nothing in
  // it.
  EXPECT_TRUE(fs::is_empty(exports));
}

}  // namespace
