// Cutting the silent start and quiet tail off one sound: the measure on decoded audio, and the
// trim of a file into a WAV copy beside which the source stays untouched.
//
//   if (auto cut = tw::library::measure_silence(audio)) write(cut->start, cut->end, …);
//   tw::library::TrimEntry e = tw::library::trim_audio_silence(source, copy_path, claims);
//
// The measure works on 5 ms windows (rate / 200 frames): the copy begins 5 ms before the first
// window within 45 dB of the file's peak (and above −62 dBFS), ends 60 ms after the last window
// within 50 dB of it (and above −66 dBFS), fades in over 5 ms and out over 40 ms where it was
// cut, and is made only when it saves at least 30 ms at the start or 200 ms at the end. Files
// whose peak is below −60 dBFS are left alone.
#pragma once

#include "audio/decode.h"
#include "library/trims.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::library {

namespace fs = std::filesystem;

// Where to cut, in frames, and what that cuts, in seconds.
struct SilenceCut {
  std::uint64_t start = 0;  // first frame kept
  std::uint64_t end = 0;    // one past the last frame kept
  std::uint64_t fade_in = 0;
  std::uint64_t fade_out = 0;
  double lead = 0;  // seconds cut at the start
  double tail = 0;  // seconds cut at the end
};

// The cut worth making, or none when the file is silent, fills its thresholds end to end, or
// the cut would save too little.
std::optional<SilenceCut> measure_silence(const audio::DecodedAudio& audio);

// Decodes `source` (at most 20,000,000 samples), measures it and writes the copy to `copy`, or
// when that fails to three more names, each chosen and claimed through `claims` (the claims
// that gave `copy`). Never fails: the entry tells the outcome; when no copy could be written
// it has `err` and `write_err`, and `write_error` (when given) gets the last failure's text.
// Writes ">>> TRIM SKIP …" and ">>> TRIM WRITE …" lines to standard output when decoding or a
// write fails.
TrimEntry trim_audio_silence(const fs::path& source, const fs::path& copy, CopyClaims& claims,
                             std::string* write_error = nullptr);

}  // namespace tw::library
