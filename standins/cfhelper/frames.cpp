#include "frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <webp/encode.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace cfh::frames {

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

namespace {

constexpr double kNever = -std::numeric_limits<double>::infinity();
// Without an index a seek pays only when the wanted time lies this far past the last frame.
constexpr double kSeekGap = 2.0;
// How much a search for the next key frame reads before it gives up and decodes instead.
constexpr std::size_t kKeySearchBytes = std::size_t(64) << 20;

// The demuxers of single pictures (and GIFs, which the library counts among them).
bool still_format(std::string_view format) {
  return format == "image2" || format == "gif" || format.ends_with("_pipe");
}

bool has_alpha(std::string_view pf) {
  for (std::string_view a : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya8", "ya16", "rgba64", "bgra64"})
    if (pf.starts_with(a)) return true;
  return false;
}

// ffprobe prints times with six decimals; the facts carry the same numbers.
double printed_seconds(std::int64_t ts, AVRational tb) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", double(ts) * av_q2d(tb));
  return std::strtod(buf, nullptr);
}

// The clockwise turn a display matrix asks for, as ffmpeg turns pictures by it.
int turn_of(const AVStream* st) {
  std::size_t size = 0;
  const std::uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!sd || size < 9 * sizeof(std::int32_t)) return 0;
  double theta = -std::round(av_display_rotation_get(reinterpret_cast<const std::int32_t*>(sd)));
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  for (int q : {90, 180, 270})
    if (std::fabs(theta - q) < 1) return q;
  return 0;
}

Image turned(Image in, int turn) {
  if (turn == 0) return in;
  const int c = in.channels;
  Image out;
  out.channels = c;
  out.w = turn == 180 ? in.w : in.h;
  out.h = turn == 180 ? in.h : in.w;
  out.px.resize(in.px.size());
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      int ox = x, oy = y;
      if (turn == 90) ox = in.h - 1 - y, oy = x;
      else if (turn == 180) ox = in.w - 1 - x, oy = in.h - 1 - y;
      else ox = y, oy = in.w - 1 - x;
      std::memcpy(&out.px[(std::size_t(oy) * out.w + ox) * c], &in.px[(std::size_t(y) * in.w + x) * c], c);
    }
  return out;
}

bool frame_has_alpha(const AVFrame* f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// A frame scaled to w × h (before any turn), through a scaler kept between calls.
Image scaled(AVFrame* f, int w, int h, SwsContext** cache) {
  Image img;
  img.channels = frame_has_alpha(f) ? 4 : 3;
  img.w = w, img.h = h;
  img.px.assign(std::size_t(w) * h * img.channels, 0);
  *cache = sws_getCachedContext(*cache, f->width, f->height, AVPixelFormat(f->format), w, h,
                                img.channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr,
                                nullptr);
  if (!*cache) return img;
  // The picture's own colour matrix and range, as ffmpeg's scale filter takes them from the frame.
  int *inv = nullptr, *table = nullptr, src_range = 0, dst_range = 0, bright = 0, contrast = 0, sat = 0;
  if (sws_getColorspaceDetails(*cache, &inv, &src_range, &table, &dst_range, &bright, &contrast, &sat) >= 0) {
    if (f->color_range == AVCOL_RANGE_JPEG) src_range = 1;
    int cs = f->colorspace;
    const int* coef = sws_getCoefficients(cs == AVCOL_SPC_UNSPECIFIED || cs == AVCOL_SPC_RGB ? SWS_CS_DEFAULT : cs);
    sws_setColorspaceDetails(*cache, coef, src_range, table, dst_range, bright, contrast, sat);
  }
  std::uint8_t* dst[4] = {img.px.data(), nullptr, nullptr, nullptr};
  int stride[4] = {w * img.channels, 0, 0, 0};
  sws_scale(*cache, f->data, f->linesize, 0, f->height, dst, stride);
  return img;
}

Image shown(AVFrame* f, int w, int h, int turn, SwsContext** cache) {
  bool quarter = turn == 90 || turn == 270;
  return turned(scaled(f, quarter ? h : w, quarter ? w : h, cache), turn);
}

std::atomic<unsigned> g_part{0};

}  // namespace

struct Source::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* kept = nullptr;  // a frame held past the next decode
  SwsContext* sws = nullptr;
  AVStream* st = nullptr;
  int vs = -1;
  std::int64_t start = 0;   // the stream's first time, in its time base
  double frame_dur = 0.04;
  double last = kNever;     // the time of the last frame decoded since the last seek
  bool draining = false;
  // One picture read by the image2 demuxer straight from the input's own stream, which its seek
  // leaves where the picture ended.
  bool one_picture = false;

  ~Impl() {
    sws_freeContext(sws);
    av_frame_free(&kept);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }

  double secs(std::int64_t ts) const { return double(ts - start) * av_q2d(st->time_base); }
  std::int64_t ts_of(double s) const { return start + std::llround(s / av_q2d(st->time_base)); }
  double packet_time() const {
    std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    return ts == AV_NOPTS_VALUE ? std::numeric_limits<double>::infinity() : secs(ts);
  }
  double frame_time(const AVFrame* f) const {
    std::int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    return ts == AV_NOPTS_VALUE ? (last == kNever ? 0 : last + frame_dur) : secs(ts);
  }

  void reset() {
    avcodec_flush_buffers(dec);
    draining = false;
    last = kNever;
  }
  bool seek_ts(std::int64_t ts) {
    int rc = av_seek_frame(fmt, vs, ts, AVSEEK_FLAG_BACKWARD);
    // The picture is read again from the start of the file (else a JPEG, read whole while it was
    // probed, has nothing left to give).
    if (rc >= 0 && one_picture && fmt->pb && avio_seek(fmt->pb, 0, SEEK_SET) < 0) rc = -1;
    reset();
    return rc >= 0;
  }
  bool seek(double s) { return seek_ts(ts_of(std::max(0.0, s))); }

  // The next packet of the picture stream; false at the end.
  bool read() {
    for (;;) {
      av_packet_unref(pkt);
      if (av_read_frame(fmt, pkt) < 0) return false;
      if (pkt->stream_index == vs) return true;
    }
  }

  // The next frame in order; packets before `approach` seconds are decoded only as far as later
  // frames need them (frames no other refers to are passed over): the callers take no frame
  // before that time.
  AVFrame* next(double approach = kNever) {
    for (;;) {
      av_frame_unref(frame);
      int rc = avcodec_receive_frame(dec, frame);
      if (rc == 0) {
        last = frame_time(frame);
        return frame;
      }
      if (rc != AVERROR(EAGAIN) || draining) return nullptr;
      if (!read()) {
        avcodec_send_packet(dec, nullptr);
        draining = true;
        continue;
      }
      dec->skip_frame = packet_time() < approach ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      // A broken packet is passed over.
      avcodec_send_packet(dec, pkt);
    }
  }

  // The packet just read, decoded by itself (a key frame); the decoder starts afresh after it.
  AVFrame* decode_alone() {
    avcodec_flush_buffers(dec);
    dec->skip_frame = AVDISCARD_DEFAULT;
    av_frame_unref(frame);
    AVFrame* got = nullptr;
    if (avcodec_send_packet(dec, pkt) >= 0) {
      avcodec_send_packet(dec, nullptr);
      if (avcodec_receive_frame(dec, frame) == 0) got = frame;
    }
    // The demuxer stands past this packet with a decoder that has no references: the next frames
    // in order need a seek first.
    reset();
    return got;
  }

  // The first key frame at or after `from` seconds (at most kKeySearchBytes on), decoded alone.
  AVFrame* key_from(double from) {
    std::size_t bytes = 0;
    while (read()) {
      if ((pkt->flags & AV_PKT_FLAG_KEY) && packet_time() >= from - 1e-6) return decode_alone();
      bytes += std::size_t(pkt->size);
      if (bytes > kKeySearchBytes) break;
    }
    return nullptr;
  }

  // The time of the key frame at or before `s` (or at or after it) by the demuxer's index; NaN
  // when it has none.
  double key_near(double s, bool before) const {
    int i = av_index_search_timestamp(st, ts_of(s), before ? AVSEEK_FLAG_BACKWARD : 0);
    if (i < 0) return std::numeric_limits<double>::quiet_NaN();
    return secs(avformat_index_get_entry(st, i)->timestamp);
  }
  double key_before(double s) const { return key_near(s, true); }

  // The key frame at `key` seconds (a time of the index), decoded alone.
  AVFrame* key_at(double key) { return seek_ts(ts_of(key)) ? key_from(key) : nullptr; }

  void keep(const AVFrame* f) {
    if (!kept) kept = av_frame_alloc();
    av_frame_unref(kept);
    if (kept) av_frame_ref(kept, f);
  }
  AVFrame* held() const { return kept && kept->buf[0] ? kept : nullptr; }
};

Source::Source(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Source::~Source() = default;

std::expected<std::unique_ptr<Source>, std::string> Source::open(const std::string& path, Alpha alpha, int threads) {
  auto m = std::make_unique<Impl>();
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "pattern_type", "none", 0);
  int rc = avformat_open_input(&m->fmt, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) return std::unexpected("probe: " + av_text(rc));
  if (rc = avformat_find_stream_info(m->fmt, nullptr); rc < 0) return std::unexpected("probe: " + av_text(rc));

  Facts f;
  f.format = m->fmt->iformat ? m->fmt->iformat->name : "";
  if (m->fmt->duration != AV_NOPTS_VALUE && m->fmt->duration > 0) f.dur = printed_seconds(m->fmt->duration, AV_TIME_BASE_Q);
  for (unsigned i = 0; i < m->fmt->nb_streams; ++i) {
    AVStream* s = m->fmt->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) f.audio = true;
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && m->vs < 0) m->vs = int(i);
  }
  if (m->vs < 0) return std::unexpected(std::string("no picture"));
  m->st = m->fmt->streams[m->vs];
  const AVCodecParameters* par = m->st->codecpar;
  f.w = par->width, f.h = par->height;
  if (f.w <= 0 || f.h <= 0) return std::unexpected(std::string("no picture"));
  const AVCodecDescriptor* cd = avcodec_descriptor_get(par->codec_id);
  f.codec = cd ? cd->name : "unknown";
  if (const char* pf = av_get_pix_fmt_name(AVPixelFormat(par->format))) f.pix_fmt = pf;
  auto rate = [](AVRational r) { return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0; };
  f.fps = rate(m->st->avg_frame_rate);
  if (f.fps <= 0) f.fps = rate(m->st->r_frame_rate);
  if (f.dur <= 0 && m->st->duration != AV_NOPTS_VALUE && m->st->duration > 0)
    f.dur = printed_seconds(m->st->duration, m->st->time_base);
  f.turn = turn_of(m->st);
  f.still = still_format(f.format);
  m->one_picture = f.format == "image2";
  if (f.still) f.fps = f.dur = 0;
  f.alpha = has_alpha(f.pix_fmt);
  f.shown_w = f.w, f.shown_h = f.h;
  if (f.turn == 90 || f.turn == 270) std::swap(f.shown_w, f.shown_h);

  const AVCodec* codec = nullptr;
  if (alpha == Alpha::keep && (par->codec_id == AV_CODEC_ID_VP8 || par->codec_id == AV_CODEC_ID_VP9))
    if (const AVDictionaryEntry* e = av_dict_get(m->st->metadata, "alpha_mode", nullptr, 0); e && std::string_view(e->value) == "1")
      codec = avcodec_find_decoder_by_name(par->codec_id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx");
  if (!codec) codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return std::unexpected("probe: no decoder for " + f.codec);
  m->dec = avcodec_alloc_context3(codec);
  m->pkt = av_packet_alloc();
  m->frame = av_frame_alloc();
  if (!m->dec || !m->pkt || !m->frame) return std::unexpected(std::string("probe: out of memory"));
  if (rc = avcodec_parameters_to_context(m->dec, par); rc < 0) return std::unexpected("probe: " + av_text(rc));
  m->dec->thread_count = std::max(0, threads);
  m->dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  m->dec->pkt_timebase = m->st->time_base;
  if (rc = avcodec_open2(m->dec, codec, nullptr); rc < 0) return std::unexpected("probe: " + av_text(rc));
  if (m->st->start_time != AV_NOPTS_VALUE) m->start = m->st->start_time;
  if (f.fps > 0) m->frame_dur = 1.0 / f.fps;

  auto src = std::unique_ptr<Source>(new Source(std::move(m)));
  src->facts_ = std::move(f);
  return src;
}

AVFrame* Source::next() { return impl_->next(); }

bool Source::rewind() { return impl_->seek(0); }

double Source::time_of(const AVFrame* f) const { return impl_->frame_time(f); }

std::expected<Image, std::string> Source::poster(double at, int box) {
  Impl& m = *impl_;
  AVFrame* got = nullptr;
  if (at > 0 && !facts_.still) {
    // The next key frame from `at`: where the index names it, the seek lands on it.
    std::int64_t to = m.ts_of(at);
    const int i = av_index_search_timestamp(m.st, to, 0);
    if (i >= 0) to = std::max(to, avformat_index_get_entry(m.st, i)->timestamp);
    // An index without a key frame there tells that none follows.
    const bool none_after = i < 0 && avformat_index_get_entries_count(m.st) > 0;
    if (!none_after && m.seek_ts(to)) got = m.key_from(at);
    if (!got && m.seek(at)) {
      // None (a short clip of one group of pictures): the frame shown at `at`.
      const double half = m.frame_dur / 2;
      while (AVFrame* f = m.next(at - half)) {
        if (m.frame_time(f) >= at - half) {
          got = f;
          break;
        }
        m.keep(f);
      }
      if (!got) got = m.held();
    }
  }
  if (!got) {
    m.seek(0);
    got = m.next();
  }
  if (!got) return std::unexpected(std::string("no picture"));
  // Within the box, the shape kept (ffmpeg's rounding).
  const int sw = facts_.shown_w, sh = facts_.shown_h;
  int w = box, h = box;
  int tmp_w = int(av_rescale(box, sw, sh)), tmp_h = int(av_rescale(box, sh, sw));
  w = std::max(1, std::min(tmp_w, w));
  h = std::max(1, std::min(tmp_h, h));
  Image img = shown(got, w, h, facts_.turn, &m.sws);
  av_frame_unref(m.frame);
  if (m.kept) av_frame_unref(m.kept);
  return img;
}

std::expected<std::vector<Image>, std::string> Source::frames_at(const std::vector<double>& times, int w, int h,
                                                                 Pick pick, const std::function<void(int)>& done) {
  Impl& m = *impl_;
  // Frames this small show nothing of the deblocking filter: it is left out.
  m.dec->skip_loop_filter = w * h <= 320 * 320 ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
  std::vector<Image> out;
  out.reserve(times.size());
  const double half = m.frame_dur / 2;
  const double step = times.size() > 1 ? (times.back() - times.front()) / double(times.size() - 1) : 0;
  double made_at = kNever;  // the time of the frame made last
  bool ended = false;
  for (double t : times) {
    AVFrame* pick_frame = nullptr;
    const bool again = !out.empty() && (ended || made_at >= t - half);
    if (!again && pick == Pick::keys) {
      // The key frame at or before t, unless it is the one made last.
      const double key = m.key_before(t);
      if (out.empty() || std::isnan(key) || key > made_at + half) {
        if (m.seek(t)) pick_frame = m.key_from(std::isnan(key) ? kNever : key);
        if (!pick_frame) ended = true;
      }
    } else if (!again) {
      // A key frame close by costs one frame: the nearer of the two around t, within half a step.
      const double before = m.key_before(t), after = m.key_near(t, false);
      double key = std::numeric_limits<double>::quiet_NaN();
      for (double k : {before, after})
        if (!std::isnan(k) && std::fabs(k - t) < step / 2 && k > made_at + half &&
            (std::isnan(key) || std::fabs(k - t) < std::fabs(key - t)))
          key = k;
      if (!std::isnan(key)) pick_frame = m.key_at(key);
      if (!pick_frame) {
        // The frame shown at t; a seek pays when the key frame before t lies past what was
        // decoded last.
        const bool seek = t < m.last || (std::isnan(before) ? t - m.last > kSeekGap : before > m.last + half);
        if (seek) m.seek(t);
        while (AVFrame* f = m.next(t - half)) {
          if (m.frame_time(f) >= t - half) {
            pick_frame = f;
            break;
          }
          m.keep(f);
        }
        if (!pick_frame) {
          ended = true;
          pick_frame = m.held();
        }
      }
    }
    if (pick_frame) {
      made_at = m.frame_time(pick_frame);
      out.push_back(shown(pick_frame, w, h, facts_.turn, &m.sws));
    } else if (!out.empty()) {
      out.push_back(out.back());
    } else {
      return std::unexpected(std::string("no picture"));
    }
    if (done) done(int(out.size()));
  }
  av_frame_unref(m.frame);
  if (m.kept) av_frame_unref(m.kept);
  m.dec->skip_loop_filter = AVDISCARD_DEFAULT;
  return out;
}

Image to_image(AVFrame* f, int w, int h, int turn) {
  SwsContext* sws = nullptr;
  Image img = shown(f, w, h, turn, &sws);
  sws_freeContext(sws);
  return img;
}

Image tile(const std::vector<Image>& frames, int cols, int fw, int fh) {
  const int c = frames.empty() ? 3 : frames.front().channels;
  const int n = int(frames.size());
  const int rows = std::max(1, (n + cols - 1) / cols);
  Image out;
  out.channels = c;
  out.w = cols * fw, out.h = rows * fh;
  out.px.assign(std::size_t(out.w) * out.h * c, 0);
  for (int k = 0; k < n; ++k) {
    const Image& f = frames[k];
    if (f.w != fw || f.h != fh || f.channels != c) continue;
    const int x0 = (k % cols) * fw, y0 = (k / cols) * fh;
    for (int y = 0; y < fh; ++y)
      std::memcpy(&out.px[(std::size_t(y0 + y) * out.w + x0) * c], &f.px[std::size_t(y) * fw * c], std::size_t(fw) * c);
  }
  return out;
}

double dark_share(const std::vector<Image>& frames) {
  std::size_t dark = 0, all = 0;
  for (const Image& f : frames) {
    const std::uint8_t* p = f.px.data();
    const std::size_t n = std::size_t(f.w) * f.h;
    for (std::size_t i = 0; i < n; ++i, p += f.channels)
      // Studio-range luma (BT.601) below 24.
      dark += 66 * p[0] + 129 * p[1] + 25 * p[2] + 128 < 2048;
    all += n;
  }
  return all ? double(dark) / double(all) : 0;
}

std::expected<std::string, std::string> webp(const Image& img, float quality, int method) {
  WebPConfig cfg;
  WebPPicture pic;
  if (!WebPConfigInit(&cfg) || !WebPPictureInit(&pic)) return std::unexpected(std::string("webp: version"));
  cfg.quality = quality;
  cfg.method = method;
  pic.width = img.w;
  pic.height = img.h;
  const int ok = img.channels == 4 ? WebPPictureImportRGBA(&pic, img.px.data(), img.w * 4)
                                   : WebPPictureImportRGB(&pic, img.px.data(), img.w * 3);
  WebPMemoryWriter wr;
  WebPMemoryWriterInit(&wr);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &wr;
  const bool encoded = ok && WebPEncode(&cfg, &pic);
  const int why = pic.error_code;
  std::string bytes;
  if (encoded) bytes.assign(reinterpret_cast<const char*>(wr.mem), wr.size);
  WebPMemoryWriterClear(&wr);
  WebPPictureFree(&pic);
  if (!encoded) return std::unexpected("webp: error " + std::to_string(why));
  return bytes;
}

std::expected<void, std::string> write_into_place(const fs::path& final, const std::string& bytes) {
  // A name of our own beside the file (the key, then a dot): the cache still reads its key.
  std::string stem = final.stem().string();
  fs::path part = final.parent_path() /
                  (stem + "." + std::to_string(::getpid()) + "-" + std::to_string(g_part++) + ".part" +
                   final.extension().string());
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("disk: " + std::string(std::strerror(errno)));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    p += n, left -= std::size_t(n);
  }
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(part.c_str(), final.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(part.c_str());
    return std::unexpected("disk: " + std::string(std::strerror(err)));
  }
  return {};
}

}  // namespace cfh::frames
