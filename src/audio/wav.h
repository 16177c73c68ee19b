// WAV (RIFF/WAVE) writers for stretches of decoded audio: trimmed copies, drag crops, music
// fragments and loops. A file appears under its name only when it is whole: the writer fills a
// part file beside it (created exclusively under a name nobody can guess, never through a link),
// flushes it to disk and renames it over the destination (a link there is replaced, never
// followed); on any failure the part file is removed and an existing destination stays as it was.
//
//   tw::audio::WavStretch s{.start = a, .end = b, .fade_in = rate / 200, .fade_out = rate / 25};
//   if (auto w = tw::audio::write_wav_file(audio, s, dest); !w) return w.error();
//
// The sample format follows the audio's `bits` and `is_float`: 16 or 24-bit integer PCM, or
// 32-bit IEEE float; more than two channels use the extensible header. Integer samples are
// round(x × S), half away from zero, clamped to −S … S − 1 (S = 2^23 for 24 bits, 2^15 for 16).
#pragma once

#include "audio/decode.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tw::audio {

// Frames [start, end) of the audio with linear fades (lengths in frames; 0: none). Frame i of
// the n written gets the gain i / fade_in while i < fade_in, and at most (n − i) / fade_out when
// i + fade_out ≥ n.
struct WavStretch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t fade_in = 0;
  std::uint64_t fade_out = 0;
};

// Writes the stretch to `destination`, making its folder with all missing parents. Fails with
// the system's or the writer's text.
std::expected<void, std::string> write_wav_file(const DecodedAudio& audio,
                                                const WavStretch& stretch,
                                                const fs::path& destination);

// The same, with the `seam` frames that follow the stretch blended into its head (a quarter
// sine in, a quarter cosine out), so that copies placed end to end join without a jump: frame 0
// is the first frame after `end`, and from frame `seam` on the stretch is its own. The seam is
// at most the frames that follow `end`.
std::expected<void, std::string> write_wav_fragment(const DecodedAudio& audio,
                                                    const WavStretch& stretch,
                                                    std::uint64_t seam,
                                                    const fs::path& destination);

// A 16-bit PCM WAV file written block by block, for a sound whose length is known only at its
// end (the sound of a video as it is decoded). Samples go to a part file beside the
// destination, whose folder must exist; finish() fills in the header's sizes, flushes the file
// and renames it over the destination. Dropped unfinished, the part file is removed.
class WavStream16 {
 public:
  static std::expected<WavStream16, std::string> create(const fs::path& destination,
                                                        std::uint16_t channels, std::uint32_t rate);
  WavStream16(WavStream16&&) noexcept;
  WavStream16& operator=(WavStream16&&) noexcept;
  ~WavStream16();

  // Interleaved samples, whole frames.
  std::expected<void, std::string> append(const std::int16_t* samples, std::size_t count);
  std::expected<void, std::string> finish();

 private:
  struct Impl;
  explicit WavStream16(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::audio
