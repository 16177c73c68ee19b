// Audio files opened and decoded with FFmpeg's libraries: the sound of WAV (PCM, float, A-law,
// mu-law, ADPCM), MP3, MP4/M4A/MOV (AAC, ALAC), OGG (Vorbis, Opus, FLAC), FLAC and ADTS files,
// decoded to interleaved 32-bit floats, and a file's length measured without decoding.
//
//   auto a = tw::audio::decode_audio_capped(path, 20'000'000);   // whole file in memory
//   if (!a) return a.error();                                   // "слишком длинный", "пустой файл", …
//   use(a->samples, a->channels, a->rate);
//
//   auto o = tw::audio::decode_audio_file(path);                // buffer by buffer (crops)
//   while (auto b = o->next()) { if (!*b) break; o->append((*b)->frames / 2, (*b)->frames, out); }
//
//   std::optional<double> secs = tw::audio::audio_duration_secs(path);
//
// Only the audio containers above are read (a file that looks like anything else is refused as
// invalid data) and a file never makes the decoder open another file or address. Nothing here
// keeps state between calls, writes to disk or logs; every call opens its own file, and calls
// may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::audio {

namespace fs = std::filesystem;

// A whole file decoded. `bits` and `is_float` say how a WAV copy of it is written: 16 or 24-bit
// integer, or 32-bit float.
struct DecodedAudio {
  std::vector<float> samples;  // interleaved, frame by frame; full scale ±1.0 for integer sources
  std::uint64_t channels = 0;  // at least 1
  std::uint32_t rate = 0;      // Hz, above 0
  std::uint16_t bits = 16;
  bool is_float = false;

  std::uint64_t frames() const { return channels ? samples.size() / channels : 0; }
};

// One decoded buffer of the chosen track.
struct Buffer {
  std::uint64_t frames = 0;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
};

// An open file with a decoder for its first audio track. Encoder delay and padding that the
// container declares are removed from what it gives.
class OpenedAudio {
 public:
  OpenedAudio(OpenedAudio&&) noexcept;
  OpenedAudio& operator=(OpenedAudio&&) noexcept;
  ~OpenedAudio();

  std::uint32_t track_id() const;
  // Width for copies of this source: 16, 24 or 32 (with is_float), or 0 for lossy sources,
  // whose width is settled from the decoded samples.
  std::uint16_t bits() const;
  bool is_float() const;
  // Frames the container declares for the track (at the decoder's rate); 0 when it declares none.
  std::uint64_t declared_frames() const;

  // The next decoded buffer; none at the end of the stream. Packets of other tracks and packets
  // with malformed data are passed over; any other read or decoder failure is its text (the
  // caller decides whether what it has collected so far stands).
  std::expected<std::optional<Buffer>, std::string> next();

  // Appends frames [first, last) of the buffer that next() gave last, as interleaved floats.
  void append(std::uint64_t first, std::uint64_t last, std::vector<float>& out);

 private:
  struct Impl;
  friend std::expected<OpenedAudio, std::string> decode_audio_file(const fs::path&);
  friend std::optional<double> audio_duration_secs(const fs::path&);
  explicit OpenedAudio(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens a file and sets up the decoder for its first audio track. Fails with the system's text
// when the file cannot be opened, the decoder's text when no container is recognised or no
// decoder can be made, and "нет звуковой дорожки" when there is no audio track of a known codec.
std::expected<OpenedAudio, std::string> decode_audio_file(const fs::path& path);

// Gives decoded samples of `source` the format of their WAV copies: the source's own width, or,
// for a lossy source, 16-bit when every sample lies within ±1.0 and 32-bit float otherwise.
void take_copy_format(const OpenedAudio& source, DecodedAudio& audio);

// Decodes a whole file, at most `cap` interleaved samples ("слишком длинный" beyond; exactly
// cap is accepted). "пустой файл" when not one whole frame came out. A read or decoder failure
// after the first samples ends the stream and keeps what was decoded.
std::expected<DecodedAudio, std::string> decode_audio_capped(const fs::path& path,
                                                             std::uint64_t cap);

// The length in seconds without decoding: the frame count that the container declares, else
// the end of its last packet, read from packet headers. None when the file cannot be opened,
// has no audio track, or gives no length above 0.
std::optional<double> audio_duration_secs(const fs::path& path);

}  // namespace tw::audio
