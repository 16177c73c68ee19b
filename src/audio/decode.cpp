#include "audio/decode.h"

#include "core/paths.h"
#include "core/try.h"

#include "audio/ffmpeg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::audio {

namespace {

// The containers that are read; a file that probes as anything else is invalid data. The mov
// demuxer's names cover MP4, M4A, MOV and M4V.
constexpr const char* kContainers = "wav,mp3,mov,ogg,flac,aac";
constexpr int kIoBufferSize = 64 * 1024;

// A library failure as text: a system error in the program's usual form, else the library's own.
std::string error_text(const Ffmpeg* ff, int err) {
  if (err < 0 && err > -4096) return paths::format_error_text({-err, std::system_category()});
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ff->av_strerror(err, buf, sizeof buf);
  return buf;
}

// The file behind the decoder's reads: our own descriptor, so an open failure is the system's
// and nothing but this file is ever read.
struct FileSource {
  int fd = -1;
  std::int64_t size = 0;
  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
};

int read_cb(void* opaque, std::uint8_t* buf, int size) {
  auto* f = static_cast<FileSource*>(opaque);
  for (;;) {
    ssize_t r = ::read(f->fd, buf, static_cast<std::size_t>(size));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return AVERROR(errno);
    if (r == 0) return AVERROR_EOF;
    return static_cast<int>(r);
  }
}

std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
  auto* f = static_cast<FileSource*>(opaque);
  if (whence & AVSEEK_SIZE) return f->size;
  off_t r = ::lseek(f->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
}

// Refuses every second file a container may name (references, playlists).
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The container a file's first bytes name, among those read: WAV (RIFF, RF64 or BW64 with
// WAVE), FLAC, Ogg and MP4 (an "ftyp" box) by their own marks; MP3 and ADTS by a frame's sync
// word, which other data may hold too, so only when the extension agrees. An ID3 tag in front
// is stepped over. None when the bytes name nothing for sure: the probe decides then.
const char* container_by_magic(int fd, const fs::path& path) {
  unsigned char b[12] = {};
  off_t at = 0;
  if (::pread(fd, b, sizeof b, at) != static_cast<ssize_t>(sizeof b)) return nullptr;
  if (std::memcmp(b, "ID3", 3) == 0) {
    // A tag's size: four bytes of seven bits each, after the ten-byte header (and a footer).
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return nullptr;
    at = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) + ((b[5] & 0x10) ? 10 : 0);
    if (::pread(fd, b, sizeof b, at) != static_cast<ssize_t>(sizeof b)) return nullptr;
  }
  auto is = [&](std::size_t off, const char* mark) { return std::memcmp(b + off, mark, std::strlen(mark)) == 0; };
  if (at == 0 && (is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE")) return "wav";
  if (is(0, "fLaC")) return "flac";
  if (at == 0 && is(0, "OggS")) return "ogg";
  if (at == 0 && is(4, "ftyp")) return "mov";
  const std::string ext = paths::path_extension_lower(path);
  if (b[0] == 0xFF && (b[1] & 0xF6) == 0xF0 && ext == "aac") return "aac";
  // MPEG audio: sync, a version other than the reserved one, a layer, a bitrate and a rate.
  if (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && (b[1] & 0x18) != 0x08 && (b[1] & 0x06) != 0 &&
      (b[2] & 0xF0) != 0xF0 && (b[2] & 0x0C) != 0x0C && ext == "mp3")
    return "mp3";
  return nullptr;
}

// The length of a WAV file of plain integer or float samples, read from its chunks: the data
// chunk's bytes over the frame size, as the library's reader declares it. None for every other
// form (extensible headers, compressed samples, a data chunk that runs past the end of the
// file, odd widths), which the library reads instead.
struct WavLength {
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
};
std::optional<WavLength> plain_wav_length(int fd, std::int64_t size) {
  auto le16 = [](const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); };
  auto le32 = [](const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  };
  unsigned char head[12];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  std::uint32_t channels = 0, rate = 0, bits = 0;
  std::int64_t at = 12;
  // The chunks before the samples: a format chunk first, any others (lists, facts) passed over.
  for (int chunk = 0; chunk < 64 && at + 8 <= size; ++chunk) {
    unsigned char c[24];
    const ssize_t got = ::pread(fd, c, sizeof c, at);
    if (got < 8) return std::nullopt;
    const std::uint32_t len = le32(c + 4);
    if (std::memcmp(c, "fmt ", 4) == 0) {
      if (got < 24 || (len != 16 && len != 18)) return std::nullopt;
      const std::uint32_t tag = le16(c + 8);
      channels = le16(c + 10);
      rate = le32(c + 12);
      const std::uint32_t align = le16(c + 20);
      bits = le16(c + 22);
      const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool flt = tag == 3 && (bits == 32 || bits == 64);
      if (!(pcm || flt) || channels == 0 || rate == 0 || rate > 0x7FFFFFFF || align != channels * bits / 8)
        return std::nullopt;
    } else if (std::memcmp(c, "data", 4) == 0) {
      if (bits == 0 || len == 0 || len == 0xFFFFFFFF || at + 8 + static_cast<std::int64_t>(len) > size)
        return std::nullopt;
      return WavLength{std::uint64_t{len} * 8 / (std::uint64_t{channels} * bits), rate};
    }
    at += 8 + static_cast<std::int64_t>(len) + (len & 1);
  }
  return std::nullopt;
}

// Whether the container's header gives the track's length (the frame count of a WAV's data, a
// FLAC stream's sample count, an MP3's frame count, an MP4 track's or an OGG stream's last
// timestamp). The libraries fill nothing else in before packets are read: a length guessed
// from the bitrate appears only later.
bool has_declared_length(const AVStream* st) {
  return st->duration > 0 && st->duration != AV_NOPTS_VALUE && st->time_base.num > 0 &&
         st->time_base.den > 0;
}

// Seconds of a tick count, exact in the whole seconds.
double ticks_to_secs(std::int64_t ticks, AVRational tb) {
  const __int128 n = static_cast<__int128>(ticks) * tb.num;
  const __int128 whole = n / tb.den;
  const __int128 rest = n % tb.den;
  return static_cast<double>(whole) + static_cast<double>(rest) / static_cast<double>(tb.den);
}

}  // namespace

// The open container and, once made, the decoder of its chosen track.
struct OpenedAudio::Impl {
  const Ffmpeg* ff = nullptr;  // set once the libraries are there; nothing is made before
  FileSource file;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;
  int swr_format = -1;
  int swr_channels = 0;

  int track = -1;
  std::uint16_t bits = 32;
  bool is_float = true;
  bool draining = false;
  bool done = false;
  // Frames the container says the track plays (its end padding cut off), and frames given.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t given = 0;
  std::uint64_t declared = 0;
  std::uint64_t current = 0;  // frames of the buffer given last

  ~Impl() {
    if (!ff) return;
    ff->swr_free(&swr);
    ff->av_frame_free(&frame);
    ff->av_packet_free(&packet);
    ff->avcodec_free_context(&codec);
    ff->avformat_close_input(&fmt);  // a custom reader stays open: freed below
    if (io) {
      ff->av_freep(&io->buffer);
      ff->avio_context_free(&io);
    }
  }

  // Opens the file and reads the container's header. Nothing is decoded.
  std::expected<void, std::string> open_container(const fs::path& path) {
    TW_TRY(open_file(path));
    return read_container(path);
  }

  // The file itself, a regular one.
  std::expected<void, std::string> open_file(const fs::path& path) {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return std::unexpected(error_text(ff, AVERROR(errno)));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(error_text(ff, AVERROR(errno)));
    // A pipe or device named like a sound would block a reader for good.
    if (S_ISDIR(st.st_mode)) return std::unexpected(error_text(ff, AVERROR(EISDIR)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(error_text(ff, AVERROR(ENXIO)));
    file.size = st.st_size;
    return {};
  }

  std::expected<void, std::string> read_container(const fs::path& path) {
    auto lib = ffmpeg();
    if (!lib) return std::unexpected(lib.error());
    ff = *lib;

    // The container its first bytes name, read as that; the probe of every format the library
    // knows (most of a short sound's time) only when they name none or that reading fails.
    const AVInputFormat* known = nullptr;
    if (const char* name = container_by_magic(file.fd, path)) known = ff->av_find_input_format(name);
    if (known) {
      if (open_as(path, known)) return choose_track();
      if (::lseek(file.fd, 0, SEEK_SET) != 0) return std::unexpected(error_text(ff, AVERROR(errno)));
    }
    const AVInputFormat* probed = nullptr;
    TW_TRY(make_reader());
    // The probe weighs the file's extension as a hint.
    if (int r = ff->av_probe_input_buffer2(io, &probed, path.c_str(), nullptr, 0, 0); r < 0)
      return std::unexpected(error_text(ff, r));
    if (!probed || ff->av_match_list(probed->name, kContainers, ',') <= 0)
      return std::unexpected(error_text(ff, AVERROR_INVALIDDATA));
    if (auto r = open_as(path, probed); !r) return r;
    return choose_track();
  }

  // A fresh reader over the file from where its offset stands.
  std::expected<void, std::string> make_reader() {
    if (io) {
      ff->av_freep(&io->buffer);
      ff->avio_context_free(&io);
    }
    auto* buf = static_cast<std::uint8_t*>(ff->av_malloc(kIoBufferSize));
    if (!buf) return std::unexpected(error_text(ff, AVERROR(ENOMEM)));
    io = ff->avio_alloc_context(buf, kIoBufferSize, 0, &file, read_cb, nullptr, seek_cb);
    if (!io) {
      ff->av_free(buf);
      return std::unexpected(error_text(ff, AVERROR(ENOMEM)));
    }
    return {};
  }

  // Reads the container's header as `format`.
  std::expected<void, std::string> open_as(const fs::path& path, const AVInputFormat* format) {
    if (!io) TW_TRY(make_reader());
    fmt = ff->avformat_alloc_context();
    if (!fmt) return std::unexpected(error_text(ff, AVERROR(ENOMEM)));
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->io_open = refuse_nested_open;
    if (int r = ff->avformat_open_input(&fmt, path.c_str(), format, nullptr); r < 0) {
      // The context is freed by the library; the reader, with what it read, is dropped.
      ff->av_freep(&io->buffer);
      ff->avio_context_free(&io);
      return std::unexpected(error_text(ff, r));
    }
    return {};
  }

  std::expected<void, std::string> choose_track() {
    const AVInputFormat* probed = fmt->iformat;
    // The WAV reader asks for its PCM packets to be probed again for other codecs, a pass of
    // every container's probe over the packets read so far at each doubling, up to the probe
    // size (5 MB): for a short sound most of the time it takes. The decoder is made from the
    // header's codec and would not follow such a change, so the probe ends with the first packet.
    if (std::strcmp(probed->name, "wav") == 0) fmt->probesize = 32;

    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVCodecParameters* p = fmt->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE) {
        track = static_cast<int>(i);
        break;
      }
    }
    if (track < 0) return std::unexpected(std::string("нет звуковой дорожки"));
    // Only the chosen track's packets are worth demuxing.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (static_cast<int>(i) != track) fmt->streams[i]->discard = AVDISCARD_ALL;
    return {};
  }

  AVStream* stream() const { return fmt->streams[track]; }

  std::expected<void, std::string> open_decoder() {
    const AVStream* st = stream();
    const AVCodec* dec = ff->avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return std::unexpected(error_text(ff, AVERROR_DECODER_NOT_FOUND));
    codec = ff->avcodec_alloc_context3(dec);
    packet = ff->av_packet_alloc();
    frame = ff->av_frame_alloc();
    if (!codec || !packet || !frame) return std::unexpected(error_text(ff, AVERROR(ENOMEM)));
    if (int r = ff->avcodec_parameters_to_context(codec, st->codecpar); r < 0)
      return std::unexpected(error_text(ff, r));
    codec->pkt_timebase = st->time_base;
    codec->thread_count = 1;
    if (int r = ff->avcodec_open2(codec, dec, nullptr); r < 0) return std::unexpected(error_text(ff, r));
    settle_source_width();

    settle_declared(st->codecpar->sample_rate);
    // An MP4 track's edit list says how long it plays; the decoder removes the priming at the
    // start, the padding at the end is cut here.
    if (declared && std::strncmp(fmt->iformat->name, "mov", 3) == 0) limit = declared;
    return {};
  }

  // The declared length in frames at `rate` (some containers leave the rate to the first frame).
  void settle_declared(int rate) {
    const AVStream* st = stream();
    if (declared == 0 && has_declared_length(st) && rate > 0)
      declared = static_cast<std::uint64_t>(ff->av_rescale_q(st->duration, st->time_base, {1, rate}));
  }

  void settle_source_width() {
    switch (codec->codec_id) {
      case AV_CODEC_ID_PCM_S16LE:
      case AV_CODEC_ID_PCM_S16BE:
      case AV_CODEC_ID_PCM_S8:
      case AV_CODEC_ID_PCM_U8: bits = 16, is_float = false; return;
      case AV_CODEC_ID_PCM_S24LE:
      case AV_CODEC_ID_PCM_S24BE: bits = 24, is_float = false; return;
      case AV_CODEC_ID_FLAC:
        // The decoder reads the stream's declared width when it opens.
        if (codec->bits_per_raw_sample == 16 || codec->bits_per_raw_sample == 24) {
          bits = static_cast<std::uint16_t>(codec->bits_per_raw_sample), is_float = false;
          return;
        }
        break;
      case AV_CODEC_ID_VORBIS:
      case AV_CODEC_ID_MP3:
      case AV_CODEC_ID_AAC:
      case AV_CODEC_ID_OPUS: bits = 0, is_float = false; return;
      default: break;
    }
    bits = 32, is_float = true;
  }

  std::expected<std::optional<Buffer>, std::string> next() {
    for (;;) {
      if (done) return std::nullopt;
      int r = ff->avcodec_receive_frame(codec, frame);
      if (r == 0) {
        auto n = static_cast<std::uint64_t>(std::max(frame->nb_samples, 0));
        if (n == 0) continue;
        if (given >= limit) {
          done = true;
          return std::nullopt;
        }
        n = std::min(n, limit - given);
        if (given == 0) settle_declared(frame->sample_rate);
        given += n;
        current = n;
        return Buffer{n, static_cast<std::uint32_t>(std::max(frame->ch_layout.nb_channels, 0)),
                      static_cast<std::uint32_t>(std::max(frame->sample_rate, 0))};
      }
      if (r == AVERROR_EOF) {
        done = true;
        return std::nullopt;
      }
      if (r == AVERROR_INVALIDDATA) continue;  // a malformed packet is passed over
      if (r != AVERROR(EAGAIN)) return std::unexpected(error_text(ff, r));
      if (draining) {
        done = true;
        return std::nullopt;
      }
      r = ff->av_read_frame(fmt, packet);
      if (r == AVERROR_EOF) {
        draining = true;  // the decoder gives what it still holds
        ff->avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (r < 0) return std::unexpected(error_text(ff, r));
      if (packet->stream_index != track) {
        ff->av_packet_unref(packet);
        continue;
      }
      r = ff->avcodec_send_packet(codec, packet);
      ff->av_packet_unref(packet);
      if (r < 0 && r != AVERROR_INVALIDDATA) return std::unexpected(error_text(ff, r));
    }
  }

  void append(std::uint64_t first, std::uint64_t last, std::vector<float>& out) {
    last = std::min(last, current);
    if (first >= last) return;
    const int ch = frame->ch_layout.nb_channels;
    if (ch <= 0) return;
    const auto n = last - first;
    const std::size_t old = out.size();
    const auto format = static_cast<AVSampleFormat>(frame->format);
    if (format == AV_SAMPLE_FMT_FLT) {
      const auto* src = reinterpret_cast<const float*>(frame->extended_data[0]) + first * ch;
      out.insert(out.end(), src, src + n * ch);
      return;
    }
    if (!swr || swr_format != frame->format || swr_channels != ch) {
      ff->swr_free(&swr);
      AVChannelLayout layout{};
      ff->av_channel_layout_default(&layout, ch);
      // Same layout and rate on both sides: a change of sample format only.
      if (ff->swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &layout,
                              format, frame->sample_rate, 0, nullptr) < 0 ||
          ff->swr_init(swr) < 0) {
        ff->av_channel_layout_uninit(&layout);
        ff->swr_free(&swr);
        return;
      }
      ff->av_channel_layout_uninit(&layout);
      swr_format = frame->format;
      swr_channels = ch;
    }
    const int bps = ff->av_get_bytes_per_sample(format);
    std::vector<const std::uint8_t*> in(static_cast<std::size_t>(ch));
    if (ff->av_sample_fmt_is_planar(format)) {
      for (int c = 0; c < ch; ++c) in[c] = frame->extended_data[c] + first * bps;
    } else {
      in[0] = frame->extended_data[0] + first * bps * ch;
    }
    out.resize(old + n * ch);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + old);
    int got = ff->swr_convert(swr, &dst, static_cast<int>(n), in.data(), static_cast<int>(n));
    out.resize(old + static_cast<std::size_t>(std::max(got, 0)) * ch);
  }
};

OpenedAudio::OpenedAudio(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenedAudio::OpenedAudio(OpenedAudio&&) noexcept = default;
OpenedAudio& OpenedAudio::operator=(OpenedAudio&&) noexcept = default;
OpenedAudio::~OpenedAudio() = default;

std::uint32_t OpenedAudio::track_id() const { return static_cast<std::uint32_t>(impl_->track); }
std::uint16_t OpenedAudio::bits() const { return impl_->bits; }
bool OpenedAudio::is_float() const { return impl_->is_float; }
std::uint64_t OpenedAudio::declared_frames() const { return impl_->declared; }

std::expected<std::optional<Buffer>, std::string> OpenedAudio::next() { return impl_->next(); }

void OpenedAudio::append(std::uint64_t first, std::uint64_t last, std::vector<float>& out) {
  impl_->append(first, last, out);
}

std::expected<OpenedAudio, std::string> decode_audio_file(const fs::path& path) {
  auto impl = std::make_unique<OpenedAudio::Impl>();
  if (auto r = impl->open_container(path); !r) return std::unexpected(r.error());
  if (auto r = impl->open_decoder(); !r) return std::unexpected(r.error());
  return OpenedAudio(std::move(impl));
}

void take_copy_format(const OpenedAudio& source, DecodedAudio& audio) {
  audio.bits = source.bits();
  audio.is_float = source.is_float();
  if (audio.bits != 0) return;
  const bool within = std::all_of(audio.samples.begin(), audio.samples.end(),
                                  [](float x) { return std::fabs(x) <= 1.0f; });  // NaN: false
  audio.bits = within ? 16 : 32;
  audio.is_float = !within;
}

std::expected<DecodedAudio, std::string> decode_audio_capped(const fs::path& path,
                                                             std::uint64_t cap) {
  auto opened = decode_audio_file(path);
  if (!opened) return std::unexpected(opened.error());
  OpenedAudio& o = *opened;
  DecodedAudio out;
  std::uint64_t channels = 0;
  std::uint32_t rate = 0;
  bool fixed = false;
  for (;;) {
    auto b = o.next();
    if (!b) {
      if (out.samples.empty()) return std::unexpected(b.error());
      break;  // a failure after the first samples ends the stream
    }
    if (!*b) break;
    const Buffer& buf = **b;
    if (!fixed) {
      fixed = true;
      channels = buf.channels;
      rate = buf.rate;
      // One allocation for a file whose length is declared (within the cap).
      if (const auto d = o.declared_frames(); d && channels && d <= cap / channels)
        out.samples.reserve(d * channels + 8192 * channels);
    } else if (buf.channels != channels) {
      continue;
    }
    if (channels == 0) continue;
    if (out.samples.size() + buf.frames * channels > cap)
      return std::unexpected(std::string("слишком длинный"));
    o.append(0, buf.frames, out.samples);
  }
  if (channels == 0 || rate == 0 || out.samples.size() < channels)
    return std::unexpected(std::string("пустой файл"));
  out.samples.resize(out.samples.size() / channels * channels);
  out.channels = channels;
  out.rate = rate;
  take_copy_format(o, out);
  return out;
}

std::optional<double> audio_duration_secs(const fs::path& path) {
  OpenedAudio::Impl a;
  if (!a.open_file(path)) return std::nullopt;
  if (auto frames = plain_wav_length(a.file.fd, a.file.size))
    return frames->frames ? std::optional(ticks_to_secs(static_cast<std::int64_t>(frames->frames), {1, static_cast<int>(frames->rate)}))
                          : std::nullopt;
  if (!a.read_container(path)) return std::nullopt;
  const Ffmpeg* ff = a.ff;
  const AVStream* st = a.stream();
  if (has_declared_length(st)) return ticks_to_secs(st->duration, st->time_base);

  // No declared length: the end of the last packet, from packet headers alone. A raw stream
  // whose header gives no parameters (ADTS) gets them from its first frames; only then are
  // its packets timed.
  if (st->codecpar->sample_rate <= 0 && ff->avformat_find_stream_info(a.fmt, nullptr) < 0)
    return std::nullopt;
  AVRational tb = st->time_base;
  if (tb.num <= 0 || tb.den <= 0) {
    if (st->codecpar->sample_rate <= 0) return std::nullopt;
    tb = {1, st->codecpar->sample_rate};
  }
  std::int64_t end = 0;
  AVPacket* pkt = ff->av_packet_alloc();
  if (!pkt) return std::nullopt;
  while (ff->av_read_frame(a.fmt, pkt) >= 0) {
    if (pkt->stream_index == a.track) {
      std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts != AV_NOPTS_VALUE) end = std::max(end, ts + std::max<std::int64_t>(pkt->duration, 0));
    }
    ff->av_packet_unref(pkt);
  }
  ff->av_packet_free(&pkt);
  double secs = ticks_to_secs(end, tb);
  if (secs > 0) return secs;
  return std::nullopt;
}

}  // namespace tw::audio
