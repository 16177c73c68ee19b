// `emoji <input> <output> [--size N] [--sec S]`: one emoji or sticker to a file for the timeline,
// made in this process.
//
//   .tgs   a gzip-compressed Lottie animation: frames drawn by rlottie at N × N (default 512) and
//          encoded by libavcodec's ProRes 4444 with alpha (yuva444p10le) into a MOV at the
//          animation's own rate; repeated until the clip is S seconds long when S is given.
//   .webm  a video sticker: decoded by libvpx (which keeps its alpha plane), repeated to S
//          seconds when S is given, encoded the same way at its own size and rate.
//   .webp  a still sticker: decoded by libwebp, written as a PNG with alpha.
//
// Standard output: "P <fraction>" lines while it works, then "OK <output>" or "ERR <message>"
// ("ERR no_engine …" when a part of the engine is missing). The input kind is read from the
// file's extension.
#include "emoji.h"

#include "frames.h"

#include <rlottie.h>
#include <webp/decode.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cfh::emoji {

namespace {

namespace fs = std::filesystem;

// Flushed line by line, because standard output to a pipe is otherwise buffered and the reader
// would get the progress in late batches.
void line(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}
int ok(const fs::path& out) {
  line("P 1");
  line("OK " + out.string());
  return 0;
}
int fail(const std::string& msg) {
  line("ERR " + msg);
  return 1;
}
void progress(double f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "P %.3f", std::clamp(f, 0.0, 1.0));
  line(buf);
}

// A MOV of ProRes 4444 with its alpha plane at 10 bits, frames given in any pixel format.
class MovWriter {
 public:
  // Also cleans up after an open() that stopped halfway: the members start as null and these free
  // functions accept null. `st_` belongs to `oc_` and goes with it.
  ~MovWriter() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&enc_);
    if (oc_) {
      // Still set only if finish() did not get as far as closing the file; avio_closep nulls the
      // pointer, so it is not closed twice.
      if (oc_->pb) avio_closep(&oc_->pb);
      avformat_free_context(oc_);
    }
  }

  // "no_engine: …" when the encoder is not there, "render: …" otherwise.
  std::optional<std::string> open(const fs::path& out, int w, int h, AVRational rate) {
    // Asked for by name because FFmpeg has several ProRes encoders, and the private options set
    // below are this one's.
    const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
    if (!codec) return "no_engine: the ProRes encoder is missing";
    if (avformat_alloc_output_context2(&oc_, nullptr, "mov", out.c_str()) < 0 || !oc_)
      return "no_engine: the MOV writer is missing";
    enc_ = avcodec_alloc_context3(codec);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!enc_ || !pkt_ || !frame_) return "render: out of memory";
    enc_->width = w, enc_->height = h;
    enc_->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
    // One tick is one frame (30 frames a second gives 1/30), so write() can use plain frame
    // numbers as timestamps.
    enc_->time_base = av_inv_q(rate);
    enc_->framerate = rate;
    enc_->sample_aspect_ratio = AVRational{1, 1};
    enc_->thread_count = 0;
    av_opt_set(enc_->priv_data, "profile", "4444", 0);
    av_opt_set(enc_->priv_data, "vendor", "apl0", 0);
    // Must be set before the encoder is opened: it makes the encoder put its headers in the
    // context's extradata for the container instead of into the packets.
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(enc_, codec, nullptr); rc < 0) return "render: " + frames::av_text(rc);
    st_ = avformat_new_stream(oc_, nullptr);
    if (!st_) return "render: out of memory";
    // Copied after avcodec_open2, so that what the encoder filled in while opening reaches the
    // stream.
    avcodec_parameters_from_context(st_->codecpar, enc_);
    st_->time_base = enc_->time_base;
    st_->avg_frame_rate = rate;
    if (int rc = avio_open(&oc_->pb, out.c_str(), AVIO_FLAG_WRITE); rc < 0) return "render: " + frames::av_text(rc);
    if (int rc = avformat_write_header(oc_, nullptr); rc < 0) return "render: " + frames::av_text(rc);
    // av_frame_get_buffer needs the format and size to know how much to allocate.
    frame_->format = enc_->pix_fmt;
    frame_->width = w, frame_->height = h;
    return std::nullopt;
  }

  // One frame of w × h in `fmt`.
  bool write(const std::uint8_t* const data[4], const int linesize[4], AVPixelFormat fmt, int w, int h) {
    // The context is reused while the input's size and format stay the same and rebuilt when they
    // change, so a frame of another size is scaled to the encoder's.
    sws_ = sws_getCachedContext(sws_, w, h, fmt, enc_->width, enc_->height, enc_->pix_fmt, SWS_BICUBIC, nullptr,
                                nullptr, nullptr);
    // Each frame gets a fresh buffer, since the encoder may still hold a reference to the one
    // before.
    if (!sws_ || av_frame_get_buffer(frame_, 0) < 0) return false;
    sws_scale(sws_, data, linesize, 0, h, frame_->data, frame_->linesize);
    frame_->pts = next_pts_++;
    // The result is kept rather than returned at once, so the frame is made ready for reuse on
    // failure too.
    bool sent = avcodec_send_frame(enc_, frame_) >= 0;
    av_frame_unref(frame_);
    // av_frame_unref has reset these fields, and the next av_frame_get_buffer needs them again.
    frame_->format = enc_->pix_fmt;
    frame_->width = enc_->width, frame_->height = enc_->height;
    return sent && drain();
  }
  bool write(const AVFrame* f) { return write(f->data, f->linesize, AVPixelFormat(f->format), f->width, f->height); }

  // Call once, after the last write(). The null frame makes the encoder give up what it still
  // holds; the trailer can follow only when all packets are written. Closing is checked as well,
  // because buffered data may fail to reach the disk only then.
  bool finish() {
    if (avcodec_send_frame(enc_, nullptr) < 0 || !drain()) return false;
    if (av_write_trailer(oc_) < 0) return false;
    return avio_closep(&oc_->pb) >= 0;
  }

  std::int64_t frames() const { return next_pts_; }

 private:
  bool drain() {
    for (;;) {
      int rc = avcodec_receive_packet(enc_, pkt_);
      // Both mean there is nothing more for now: EAGAIN when the encoder wants another frame, EOF
      // after the flush in finish().
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      // The muxer may choose another time base than the one asked for when it writes the header.
      // If it took 1/15360 for a 30 fps clip, packet time 1 would become 512.
      av_packet_rescale_ts(pkt_, enc_->time_base, st_->time_base);
      pkt_->stream_index = st_->index;
      // Takes over the packet's data and leaves `pkt_` blank, ready for the next round.
      if (av_interleaved_write_frame(oc_, pkt_) < 0) return false;
    }
  }

  AVFormatContext* oc_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVStream* st_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::int64_t next_pts_ = 0;
};

std::optional<std::string> gunzip(const fs::path& file) {
  gzFile g = gzopen(file.c_str(), "rb");
  if (!g) return std::nullopt;
  std::string out;
  char buf[64 * 1024];
  int n = 0;
  while ((n = gzread(g, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
  int err = 0;
  // Must be asked before gzclose, which frees the state that holds the error.
  gzerror(g, &err);
  gzclose(g);
  // A stream cut short can end the loop without a negative count, so the error code is checked as
  // well.
  if (n < 0 || (err != Z_OK && err != Z_STREAM_END)) return std::nullopt;
  return out;
}

int render_tgs(const fs::path& in, const fs::path& out, int size, int sec) {
  auto json = gunzip(in);
  if (!json) return fail("render: the animation is not gzip");
  // The last argument turns off rlottie's model cache, which has no use when one file is loaded
  // once.
  auto anim = rlottie::Animation::loadFromData(std::move(*json), in.string(), "", false);
  if (!anim) return fail("render: the animation cannot be read");
  const std::size_t frames = anim->totalFrame();
  double fps = anim->frameRate();
  // Written as !(fps > 0) so that NaN is refused along with zero and negative rates.
  if (frames == 0 || !(fps > 0) || fps > 240) return fail("render: the animation has no frames");
  // A given length both repeats and cuts: at 60 fps a 180-frame animation gives 300 frames for 5 s
  // and 120 for 2 s. A fraction is rounded up, so 3 s at 29.97 fps is 90 frames.
  const std::size_t count = sec > 0 ? std::size_t(std::ceil(sec * fps)) : frames;
  MovWriter mov;
  if (auto e = mov.open(out, size, size, av_d2q(fps, 100000))) return fail(*e);
  std::vector<std::uint32_t> buf(std::size_t(size) * std::size_t(size));
  for (std::size_t i = 0; i < count; ++i) {
    std::fill(buf.begin(), buf.end(), 0u);
    rlottie::Surface surface(buf.data(), std::size_t(size), std::size_t(size), std::size_t(size) * 4);
    // Past the end it starts over: with 180 frames, i = 180 draws frame 0 again.
    anim->renderSync(i % frames, surface);
    // rlottie draws premultiplied ARGB; the encoder takes straight alpha.
    for (auto& px : buf) {
      std::uint32_t a = px >> 24;
      // Alpha 255 needs no change, and alpha 0 has no colour to recover and would divide by zero.
      if (a == 0 || a == 255) continue;
      // Division with rounding: colour 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128. The
      // limit keeps a channel larger than its alpha from spilling into the neighbouring bits.
      auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
      px = (a << 24) | (un((px >> 16) & 255) << 16) | (un((px >> 8) & 255) << 8) | un(px & 255);
    }
    const std::uint8_t* data[4] = {reinterpret_cast<const std::uint8_t*>(buf.data()), nullptr, nullptr, nullptr};
    const int linesize[4] = {size * 4, 0, 0, 0};
    // A 32-bit ARGB value lies in little-endian memory as B, G, R, A, hence this format name.
    if (!mov.write(data, linesize, AV_PIX_FMT_BGRA, size, size)) return fail("render: the frames cannot be encoded");
    // Stays below 1 because the trailer is still to be written; ok() reports the full 1.
    if (i % 8 == 0) progress(double(i) / double(count) * 0.99);
  }
  if (!mov.finish()) return fail("render: the video cannot be written");
  return ok(out);
}

int render_webm(const fs::path& in, const fs::path& out, int sec) {
  auto src = frames::Source::open(in.string(), frames::Alpha::keep, 0);
  if (!src) return fail("render: the video cannot be read: " + src.error());
  const frames::Facts& f = (*src)->facts();
  // A missing or implausible rate falls back to 30, which then sets both the clip's rate and the
  // number of frames wanted.
  double fps = f.fps > 0 && f.fps <= 240 ? f.fps : 30;
  MovWriter mov;
  if (auto e = mov.open(out, f.w, f.h, av_d2q(fps, 100000))) return fail(*e);
  // Without a length, one pass of the video; with one, the video again and again to that length.
  const std::int64_t want = sec > 0 ? std::int64_t(std::llround(sec * fps)) : -1;
  // Serves progress alone; when the duration is not known either, no progress is reported during
  // encoding.
  const double total = sec > 0 ? double(sec) : f.dur;
  std::int64_t in_pass = 0;
  // Counts frames written over all passes: a 10-frame video with 25 wanted runs through twice and
  // stops after 5 frames of the third pass.
  while (want < 0 || mov.frames() < want) {
    AVFrame* frame = (*src)->next();
    if (!frame) {
      if (want < 0) break;
      // A pass that gave no frame would give none after a rewind either, and the loop would never
      // end.
      if (in_pass == 0 || !(*src)->rewind()) return fail("render: the video has no frames");
      in_pass = 0;
      continue;
    }
    ++in_pass;
    if (!mov.write(frame)) return fail("render: the frames cannot be encoded");
    if (total > 0 && mov.frames() % 8 == 0) progress(double(mov.frames()) / fps / total * 0.99);
  }
  // Without a requested length, a video with no frames leaves the loop by the break and is caught
  // here.
  if (mov.frames() == 0) return fail("render: the video has no frames");
  if (!mov.finish()) return fail("render: the video cannot be written");
  return ok(out);
}

int render_webp(const fs::path& in, const fs::path& out) {
  std::ifstream file(in, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(file), {}};
  int w = 0, h = 0;
  // A file that could not be opened leaves `bytes` empty, which fails to decode and ends in the
  // same error as a damaged picture.
  std::uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h);
  if (!rgba) return fail("render: the picture cannot be read");
  // Frees the pixels on every return below. They must stay alive until encoding is over, because
  // the frame points straight at them.
  std::unique_ptr<std::uint8_t, void (*)(void*)> keep(rgba, WebPFree);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return fail("no_engine: the PNG encoder is missing");
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  // Holds the reason of the first failure; it is reported only after the cleanup, so every path
  // frees the same three objects.
  std::string why;
  if (!enc || !frame || !pkt) {
    why = "out of memory";
  } else {
    enc->width = w, enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_RGBA;
    // A still has no rate, but the encoder will not open without a valid time base.
    enc->time_base = AVRational{1, 25};
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = w, frame->height = h;
    // The frame only borrows the pixels: no buffer reference is set, so av_frame_free leaves them
    // to `keep`. Rows have no padding, so a 512-pixel row takes 2048 bytes.
    frame->data[0] = rgba;
    frame->linesize[0] = w * 4;
    if (int rc = avcodec_open2(enc, codec, nullptr); rc < 0) why = frames::av_text(rc);
    else if (avcodec_send_frame(enc, frame) < 0 || avcodec_receive_packet(enc, pkt) < 0) why = "the PNG cannot be made";
  }
  // Copied out because the packet's data goes with av_packet_free.
  std::string png = why.empty() ? std::string(reinterpret_cast<const char*>(pkt->data), std::size_t(pkt->size)) : "";
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  if (!why.empty()) return fail("render: " + why);
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(png.data(), std::streamsize(png.size()));
  o.close();
  // Checked once after close: a failed open, write or final flush all leave the stream in a failed
  // state.
  if (!o) return fail("render: the PNG cannot be written");
  return ok(out);
}

}  // namespace

int emoji_main(int argc, char** argv) {
  std::vector<std::string> pos;
  int size = 512, sec = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last, without its value, falls through to the positional arguments, so
    // `in.webm out.mov --sec` makes three of them and ends in the usage error.
    if ((a == "--size" || a == "--sec") && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      // Trailing characters such as "12x" are refused, and the range is checked while the value is
      // still a long, before it is narrowed to int.
      if (!end || *end != '\0' || v < 0 || v > 100000) return fail("args: " + a + " wants a number");
      (a == "--size" ? size : sec) = int(v);
    } else {
      pos.push_back(std::move(a));
    }
  }
  if (pos.size() != 2) return fail("args: usage: cfhelper emoji <input> <output> [--size N] [--sec S]");
  // Checked for every kind of input, although only .tgs uses the size.
  if (size < 16 || size > 4096) return fail("args: --size must be 16 to 4096");
  av_log_set_level(AV_LOG_ERROR);
  const fs::path in = pos[0], out = pos[1];
  std::error_code ec;
  if (!fs::is_regular_file(in, ec)) return fail("render: no input file " + in.string());
  std::string ext = in.extension().string();
  // Lets "STICKER.TGS" match like "sticker.tgs"; the cast is needed because tolower is undefined
  // for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  progress(0);
  // Clears the lowest bit to make the size even: 513 becomes 512, and the minimum of 16 still
  // holds.
  if (ext == ".tgs") return render_tgs(in, out, size & ~1, sec);
  if (ext == ".webm") return render_webm(in, out, sec);
  if (ext == ".webp") return render_webp(in, out);
  return fail("render: unknown kind " + ext);
}

}  // namespace cfh::emoji
