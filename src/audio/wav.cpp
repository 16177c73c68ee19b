/*
 * Turns decoded samples, or a growing run of 16-bit ones, into WAV files that take their
 * destination's name only once complete. Both writers share one path: bytes gather in a PartFile's
 * buffer, go to the part file when the buffer is nearly full, and a final commit renames it.
 * write_wav_fragment knows its length beforehand, so it writes the true header first and then
 * computes fades and seam sample by sample. WavStream16 starts with a header for zero frames,
 * counts frames as they arrive and overwrites that header at the end.
 */
#include "audio/wav.h"

#include "core/paths.h"
#include "platform/safe_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

namespace tw::audio {

namespace {

// A file written through a buffer to a part file beside its destination (created exclusively
// under a name nobody can guess, never through a link) and removed again unless it is finished
// and renamed over the destination.
class PartFile {
 public:
  explicit PartFile(fs::path destination) : dest_(std::move(destination)) { buf_.reserve(kBuffer); }

  // Must succeed before flush(), rewrite_head() or finish(), which use part_ without checking it.
  // A bare file name has no parent path, so its part file goes into the current folder.
  std::expected<void, std::string> open() {
    auto dir = platform::Folder::open(dest_.has_parent_path() ? dest_.parent_path() : fs::path("."), true);
    if (!dir) return std::unexpected(paths::format_error_text(dir.error()));
    auto part = dir->create_part(dest_.filename().native());
    if (!part) return std::unexpected(paths::format_error_text(part.error()));
    part_.emplace(std::move(*part));
    return {};
  }

  void put(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const char*>(bytes);
    buf_.insert(buf_.end(), p, p + n);
  }
  void put_u16(std::uint16_t v) { put_le(v, 2); }
  void put_u32(std::uint32_t v) { put_le(v, 4); }
  // Appends the low `bytes` bytes, lowest first, as WAV stores its numbers. A negative sample cut
  // to three bytes keeps its two's complement form: -2 is 0xfffffffe and becomes fe ff ff.
  void put_le(std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) buf_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  // The 64 bytes of slack let a writer that checks after each frame add another small one within
  // the reserved space; a larger frame only makes the vector grow.
  bool full() const { return buf_.size() >= kBuffer - 64; }

  // Writes what is buffered over the file's first bytes (a header whose sizes are known now).
  std::expected<void, std::string> rewrite_head() {
    // Writes the whole buffer at offset 0, so it must hold the header and nothing else: samples
    // still waiting there would land on the start of the file.
    if (auto ec = part_->write_at(std::string_view(buf_.data(), buf_.size()), 0))
      return std::unexpected(paths::format_error_text(ec));
    buf_.clear();
    return {};
  }

  std::expected<void, std::string> flush() {
    if (auto ec = part_->write(std::string_view(buf_.data(), buf_.size())))
      return std::unexpected(paths::format_error_text(ec));
    buf_.clear();
    return {};
  }

  // Flushes everything to disk and renames the file over the destination.
  std::expected<void, std::string> finish() {
    if (auto f = flush(); !f) return f;
    if (auto ec = part_->commit(dest_.filename().native())) return std::unexpected(paths::format_error_text(ec));
    return {};
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;
  fs::path dest_;
  std::optional<platform::PartFile> part_;
  std::vector<char> buf_;
};

// The format GUID tail shared by PCM and IEEE float in the extensible header.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// The header's length depends on the channel count and is_float but not on `frames`, which lets
// WavStream16 write it twice in the same place. Callers cap the data size first, so the 32-bit
// cast below loses nothing.
void put_header(PartFile& f, const DecodedAudio& a, std::uint64_t frames) {
  const auto channels = static_cast<std::uint16_t>(a.channels);
  const std::uint16_t bytes = a.bits / 8;
  const std::uint16_t tag = a.is_float ? 3 : 1;
  const bool extensible = channels > 2;
  const auto data = static_cast<std::uint32_t>(frames * channels * bytes);
  const std::uint32_t fmt_size = extensible ? 40 : (a.is_float ? 18 : 16);
  const std::uint32_t fact = a.is_float ? 12 : 0;
  f.put("RIFF", 4);
  // Counts what follows this field: 100 frames of 16-bit stereo give 4 + 24 + 0 + 8 + 400 = 436.
  f.put_u32(4 + (8 + fmt_size) + fact + 8 + data);
  f.put("WAVE", 4);
  f.put("fmt ", 4);
  f.put_u32(fmt_size);
  f.put_u16(extensible ? 0xfffe : tag);
  f.put_u16(channels);
  f.put_u32(a.rate);
  f.put_u32(a.rate * channels * bytes);
  f.put_u16(static_cast<std::uint16_t>(channels * bytes));
  f.put_u16(a.bits);
  if (extensible) {
    // The extension's length: 2 bytes of valid bits, 4 of speaker mask, 2 of tag and 14 of GUID
    // tail.
    f.put_u16(22);
    f.put_u16(a.bits);
    // Six channels give 0x3f. From 32 channels on the mask is 0, as shifting a 32-bit value by 32
    // or more is undefined.
    f.put_u32(channels < 32 ? (1u << channels) - 1 : 0);  // the first speakers, in order
    f.put_u16(tag);
    f.put(kGuidTail, sizeof kGuidTail);
  } else if (a.is_float) {
    f.put_u16(0);
  }
  if (a.is_float) {
    f.put("fact", 4);
    f.put_u32(4);
    f.put_u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xffffffffu)));
  }
  f.put("data", 4);
  f.put_u32(data);
}

// With scale 32768, 1.0 rounds to 32768 and is clamped to 32767, while -1.0 gives -32768 exactly.
// NaN is caught before the cast because clamp would pass it through and converting it to an
// integer is undefined.
std::int32_t to_integer(float x, float scale) {
  float v = std::round(x * scale);  // half away from zero
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -scale, scale - 1.0f);
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::expected<void, std::string> write_wav_fragment(const DecodedAudio& audio,
                                                    const WavStretch& s, std::uint64_t seam,
                                                    const fs::path& destination) {
  const std::uint64_t frames = audio.frames();
  const std::uint64_t ch = audio.channels;
  if (ch == 0 || ch > 0xffff || audio.rate == 0) return std::unexpected(std::string("no audio to write"));
  if (audio.is_float ? audio.bits != 32 : audio.bits != 16 && audio.bits != 24)
    return std::unexpected(fmt::format("unsupported WAV sample format: {}-bit {}", audio.bits,
                                       audio.is_float ? "float" : "integer"));
  if (s.start > s.end || s.end > frames)
    return std::unexpected(fmt::format("frames {}..{} lie outside the audio ({} frames)", s.start,
                                       s.end, frames));
  const std::uint64_t n = s.end - s.start;
  const std::uint64_t bytes = audio.bits / 8;
  // The RIFF size adds up to 72 bytes of header to the data (extensible float), so the 128 held
  // back keep it within 32 bits.
  if (n * ch * bytes > 0xffffffffull - 128) return std::unexpected(std::string("too long for a WAV file"));

  // Folders are made only after the checks above, so a refused request leaves none behind. An
  // empty stretch passes them and yields a file with a header and no samples.
  if (destination.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(paths::format_error_text(ec));
  }
  PartFile f(destination);
  if (auto o = f.open(); !o) return o;
  put_header(f, audio, n);

  // The seam cannot reach past the audio's last frame; with t = 0 the blend is skipped and nothing
  // divides by t. At i = 0 the sine is 0 and the cosine 1, so the output is the frame at s.end;
  // halfway both are about 0.707, which keeps the sum of their squares at 1.
  const std::uint64_t t = std::min(seam, frames - s.end);
  const float scale = audio.bits == 24 ? 8388608.0f : 32768.0f;
  const float* in = audio.samples.data();
  for (std::uint64_t i = 0; i < n; ++i) {
    float gain = 1.0f;
    // With fade_in = 4 the gains run 0, 0.25, 0.5, 0.75, then 1. With n = 10 and fade_out = 4,
    // frames 6 to 9 get 1, 0.75, 0.5, 0.25, so the last frame is not silent. Where the fades
    // overlap, the smaller gain wins.
    if (i < s.fade_in) gain = static_cast<float>(i) / static_cast<float>(s.fade_in);
    if (s.fade_out && i + s.fade_out >= n)
      gain = std::min(gain, static_cast<float>(n - i) / static_cast<float>(s.fade_out));
    float a = 1.0f, b = 0.0f;
    if (i < t) {
      const float angle =
          static_cast<float>(i) / static_cast<float>(t) * std::numbers::pi_v<float> / 2.0f;
      a = std::sin(angle);
      b = std::cos(angle);
    }
    const float* frame = in + (s.start + i) * ch;
    const float* after = in + (s.end + i) * ch;  // read only while i < t
    for (std::uint64_t c = 0; c < ch; ++c) {
      float x = frame[c] * a;
      if (b > 0.0f) x += after[c] * b;
      const float v = gain * x;
      if (audio.is_float) {
        // Float samples keep their exact bits, with no clamping, so values beyond ±1 survive.
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        f.put_u32(bits);
      } else {
        f.put_le(static_cast<std::uint32_t>(to_integer(v, scale)), static_cast<int>(bytes));
      }
    }
    if (f.full())
      if (auto w = f.flush(); !w) return w;
  }
  return f.finish();
}

struct WavStream16::Impl {
  explicit Impl(fs::path destination) : file(std::move(destination)) {}
  PartFile file;
  // create() leaves bits and is_float at their defaults; append() writes two bytes per sample, so
  // they must describe 16-bit integers.
  DecodedAudio format;  // channels and rate, 16-bit integer; no samples
  std::uint64_t frames = 0;
};

// These members are defined here because unique_ptr needs the complete Impl to delete it. A
// moved-from stream holds no Impl and must not be used for append() or finish().
WavStream16::WavStream16(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WavStream16::WavStream16(WavStream16&&) noexcept = default;
WavStream16& WavStream16::operator=(WavStream16&&) noexcept = default;
WavStream16::~WavStream16() = default;

std::expected<WavStream16, std::string> WavStream16::create(const fs::path& destination,
                                                            std::uint16_t channels, std::uint32_t rate) {
  if (channels == 0 || rate == 0) return std::unexpected(std::string("no audio to write"));
  auto impl = std::make_unique<Impl>(destination);
  if (auto o = impl->file.open(); !o) return std::unexpected(o.error());
  impl->format.channels = channels;
  impl->format.rate = rate;
  put_header(impl->file, impl->format, 0);  // sizes filled in by finish()
  return WavStream16(std::move(impl));
}

// `count` is in samples, not frames: 960 stereo samples add 480 frames. A remainder would be
// written but left out of the header's sizes. The size limit is checked before anything is
// buffered.
std::expected<void, std::string> WavStream16::append(const std::int16_t* samples, std::size_t count) {
  Impl& m = *impl_;
  const std::uint64_t bytes = (m.frames * m.format.channels + count) * 2;
  if (bytes > 0xffffffffull - 128) return std::unexpected(std::string("too long for a WAV file"));
  for (std::size_t i = 0; i < count; ++i) {
    m.file.put_u16(static_cast<std::uint16_t>(samples[i]));
    if (m.file.full())
      if (auto w = m.file.flush(); !w) return w;
  }
  m.frames += count / m.format.channels;
  return {};
}

std::expected<void, std::string> WavStream16::finish() {
  Impl& m = *impl_;
  // The order matters: samples leave the buffer first, then the header is built alone in it and
  // written over the old one. That empties the buffer again, so the last flush adds no bytes after
  // the samples.
  if (auto w = m.file.flush(); !w) return w;
  put_header(m.file, m.format, m.frames);
  if (auto w = m.file.rewrite_head(); !w) return w;
  return m.file.finish();
}

std::expected<void, std::string> write_wav_file(const DecodedAudio& audio, const WavStretch& s,
                                                const fs::path& destination) {
  return write_wav_fragment(audio, s, 0, destination);
}

}  // namespace tw::audio
