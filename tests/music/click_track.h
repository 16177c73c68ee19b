// Click tracks made by sox at a known tempo: bars of four beats, the first of each an accented
// click (1,500 Hz with an 80 Hz thump), the others plain 1,000 Hz clicks.
#pragma once

#include "audio/decode.h"
#include "support/media.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tw::test {

inline fs::path click_track_file(const fs::path& dir, double bpm, int rate, int bars) {
  const std::string beat = fmt::format("{:.6f}", 60.0 / bpm - 0.04);
  const fs::path d = dir / fmt::format("{}-{}-{}", bpm, rate, bars);
  const fs::path track = d / "track.wav";
  if (fs::exists(track)) return track;
  fs::create_directories(d);
  const std::string r = std::to_string(rate);
  sox({"-n", "-r", r, "-c", "1", (d / "accent.wav").string(), "synth", "0.04", "sine", "1500",
       "synth", "0.04", "sine", "mix", "80", "fade", "0", "0.04", "0.03", "vol", "0.45", "pad", "0",
       beat});
  sox({"-n", "-r", r, "-c", "1", (d / "click.wav").string(), "synth", "0.04", "sine", "1000",
       "fade", "0", "0.04", "0.03", "vol", "0.3", "pad", "0", beat});
  sox({(d / "accent.wav").string(), (d / "click.wav").string(), (d / "click.wav").string(),
       (d / "click.wav").string(), (d / "bar.wav").string()});
  sox({(d / "bar.wav").string(), "-c", "2", track.string(), "repeat", std::to_string(bars - 1)});
  return track;
}

inline audio::DecodedAudio click_track(const fs::path& dir, double bpm, int rate, int bars) {
  auto a = audio::decode_audio_capped(click_track_file(dir, bpm, rate, bars), 60'000'000);
  EXPECT_TRUE(a) << a.error();
  return a ? std::move(*a) : audio::DecodedAudio{};
}

}  // namespace tw::test
