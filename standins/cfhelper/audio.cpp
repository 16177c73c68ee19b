/*
 * Decodes a file's sound to mono floats and reduces it to descriptors and a fixed-length feature
 * vector. analyse_file joins the two halves: decode_mono opens, seeks, decodes and resamples, then
 * analyse_samples works on the samples alone and needs no file. The probe functions stop at the
 * container and decode nothing for their caller. Failures of opening, decoding set-up or
 * resampling travel up as short error strings, and the libav objects are held by owners that free
 * them on every return.
 */
#include "audio.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <memory>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
}

namespace cfh {

namespace {

std::string av_error(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The libav free functions take the address of a pointer and null it. Here that is the deleter's
// own copy, which is enough because unique_ptr drops its pointer itself.
struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

std::expected<FormatPtr, std::string> open_format(const std::string& path) {
  AVFormatContext* raw = nullptr;
  // On failure avformat_open_input frees the context itself, so ownership is taken only after it
  // succeeds.
  if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
    return std::unexpected("open: " + av_error(rc));
  FormatPtr fmt(raw);
  if (int rc = avformat_find_stream_info(fmt.get(), nullptr); rc < 0)
    return std::unexpected("probe: " + av_error(rc));
  return fmt;
}

// Prefers the container's length, counted in AV_TIME_BASE units, then the stream's own, counted in
// its time base: 441000 ticks of 1/44100 are 10 s. An unset duration is a negative number and
// fails the > 0 tests, so unknown ends as 0.
double container_duration(const AVFormatContext* fmt, int stream) {
  if (fmt->duration > 0) return double(fmt->duration) / AV_TIME_BASE;
  if (stream >= 0) {
    const AVStream* st = fmt->streams[stream];
    if (st->duration > 0) return double(st->duration) * av_q2d(st->time_base);
  }
  return 0;
}

// Hertz to mel and back; 700 Hz is 2595 * log10(2), about 781 mel.
double mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double mel_inv(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

double mean_of(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

// Divides by the count, not the count less one: the values 2 and 4 give 1. Fewer than two values
// have no spread and give 0.
double sd_of(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  double m = mean_of(v), s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / double(v.size()));
}

// The FFT of one transform length, with aligned buffers as av_tx wants them.
class Rdft {
 public:
  // A real transform of n samples yields n/2 + 1 complex bins, which sets the output size. A
  // failed set-up or allocation does not throw; ok() reports it and must be asked before input()
  // or power() is used.
  explicit Rdft(int n) : n_(n) {
    float scale = 1.0f;
    if (av_tx_init(&ctx_, &fn_, AV_TX_FLOAT_RDFT, 0, n, &scale, 0) < 0) ctx_ = nullptr;
    in_ = static_cast<float*>(av_malloc(sizeof(float) * (n + 2)));
    out_ = static_cast<AVComplexFloat*>(av_malloc(sizeof(AVComplexFloat) * (n / 2 + 1)));
  }
  ~Rdft() {
    av_tx_uninit(&ctx_);
    av_free(in_);
    av_free(out_);
  }
  Rdft(const Rdft&) = delete;
  Rdft& operator=(const Rdft&) = delete;
  bool ok() const { return ctx_ && in_ && out_; }
  float* input() { return in_; }
  // Power of bins 0 .. n/2 of the current input.
  void power(std::vector<float>& p) {
    fn_(ctx_, out_, in_, sizeof(float));
    p.resize(n_ / 2 + 1);
    for (int k = 0; k <= n_ / 2; ++k) p[k] = out_[k].re * out_[k].re + out_[k].im * out_[k].im;
  }

 private:
  int n_;
  AVTXContext* ctx_ = nullptr;
  av_tx_fn fn_ = nullptr;
  float* in_ = nullptr;
  AVComplexFloat* out_ = nullptr;
};

}  // namespace

// Two values a band and ten shaped scalars, 74 for 32 bands. The count must follow the pushes at
// the end of analyse_samples.
int feature_count(const AudioParams& p) { return 2 * p.bands + 10; }

std::expected<double, std::string> probe_duration(const std::string& path) {
  auto fmt = open_format(path);
  if (!fmt) return std::unexpected(fmt.error());
  int si = av_find_best_stream(fmt->get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (si < 0) return std::unexpected("no audio stream");
  return container_duration(fmt->get(), si);
}

std::expected<ContainerFacts, std::string> probe_container(const std::string& path) {
  AVFormatContext* raw = nullptr;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "pattern_type", "none", 0);
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, &opts);
  // Opening replaces the dictionary with the options nobody consumed, so it is freed on success
  // and on failure alike.
  av_dict_free(&opts);
  if (rc < 0) return std::unexpected("open: " + av_error(rc));
  FormatPtr fmt(raw);
  // Most containers state their length in the header; the others are probed for it.
  if (fmt->duration <= 0 && avformat_find_stream_info(fmt.get(), nullptr) < 0) return std::unexpected(std::string("probe"));
  ContainerFacts f;
  f.format = fmt->iformat ? fmt->iformat->name : "";
  f.duration = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
  return f;
}

std::expected<Decoded, std::string> decode_mono(const std::string& path, int rate, double from, double to) {
  auto opened = open_format(path);
  if (!opened) return std::unexpected(opened.error());
  AVFormatContext* fmt = opened->get();
  const AVCodec* codec = nullptr;
  int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (si < 0 || !codec) return std::unexpected("no audio stream");
  std::unique_ptr<AVCodecContext, CodecFreer> cc(avcodec_alloc_context3(codec));
  if (!cc) return std::unexpected("decoder: out of memory");
  if (int rc = avcodec_parameters_to_context(cc.get(), fmt->streams[si]->codecpar); rc < 0)
    return std::unexpected("decoder: " + av_error(rc));
  cc->thread_count = 1;
  if (int rc = avcodec_open2(cc.get(), codec, nullptr); rc < 0) return std::unexpected("decoder: " + av_error(rc));
  // The resampler must know which channels it mixes down. A stream that gives only a count gets
  // the default layout for it, stereo for 2, and a count of 0 is taken as 1. The count is read
  // first because uninit clears it.
  if (cc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || cc->ch_layout.nb_channels == 0) {
    int n = std::max(1, cc->ch_layout.nb_channels);
    av_channel_layout_uninit(&cc->ch_layout);
    av_channel_layout_default(&cc->ch_layout, n);
  }
  SwrContext* swr_raw = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (int rc = swr_alloc_set_opts2(&swr_raw, &mono, AV_SAMPLE_FMT_FLT, rate, &cc->ch_layout, cc->sample_fmt,
                                   cc->sample_rate, 0, nullptr);
      rc < 0)
    return std::unexpected("resampler: " + av_error(rc));
  std::unique_ptr<SwrContext, SwrFreer> swr(swr_raw);
  if (int rc = swr_init(swr.get()); rc < 0) return std::unexpected("resampler: " + av_error(rc));

  const AVStream* st = fmt->streams[si];
  from = std::max(0.0, from);
  // Decoding starts at the key frame before `from`; samples before it are dropped by their time.
  double decoded_from = 0;
  if (from > 0) {
    // Seconds become stream ticks: 2.5 s at a time base of 1/44100 is 110250. Streams need not
    // start at tick 0, so the start time is added here and taken off again when the first frame is
    // timed.
    int64_t ts = static_cast<int64_t>(from / av_q2d(st->time_base));
    if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
    // If the seek fails, decoding goes back to the beginning and the first frame's time then makes
    // the skip longer. The flush discards what the decoder kept from the old position.
    if (av_seek_frame(fmt, si, ts, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(fmt, si, 0, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(cc.get());
  }
  bool timed = false;  // decoded_from is known from the first frame's time
  // Rounded to the nearest sample: 0 to 1.5 s at 16000 Hz is 24000. An end not after the start
  // means no limit.
  const std::size_t limit = to > from ? static_cast<std::size_t>((to - from) * rate + 0.5) : SIZE_MAX;
  Decoded out;
  std::vector<float>& samples = out.samples;
  std::size_t skip = 0;  // samples still to drop before `from`
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());

  // Resamples one frame and appends what is left after the skip; a null frame asks for the samples
  // the resampler still holds. The result is the count before skipping, so the flushing loop goes
  // on while output comes, even if all of it was dropped.
  auto convert = [&](const AVFrame* f) {
    int in_count = f ? f->nb_samples : 0;
    int cap = swr_get_out_samples(swr.get(), in_count);
    if (cap <= 0) return 0;
    std::vector<float> buf(cap);
    auto* o = reinterpret_cast<uint8_t*>(buf.data());
    int got = swr_convert(swr.get(), &o, cap, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, in_count);
    if (got <= 0) return got;
    std::size_t k = 0;
    // The skip counts output samples and may span several frames: with 1500 to drop and 1024
    // converted, the whole buffer goes and 476 remain.
    if (skip > 0) {
      k = std::min<std::size_t>(skip, std::size_t(got));
      skip -= k;
    }
    samples.insert(samples.end(), buf.begin() + k, buf.begin() + got);
    return got;
  };
  // Takes every frame the decoder has ready, so that it can accept the next packet.
  auto drain = [&]() {
    while (avcodec_receive_frame(cc.get(), frame.get()) == 0) {
      if (!timed) {
        timed = true;
        int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
          if (st->start_time != AV_NOPTS_VALUE) pts -= st->start_time;
          decoded_from = std::max(0.0, pts * av_q2d(st->time_base));
        }
        // With `from` at 2.0 s and the first frame at 1.9 s, 1600 samples are dropped at 16000 Hz.
        if (from > decoded_from) skip = static_cast<std::size_t>((from - decoded_from) * rate + 0.5);
      }
      convert(frame.get());
      av_frame_unref(frame.get());
    }
  };

  while (samples.size() < limit) {
    int rc = av_read_frame(fmt, pkt.get());
    if (rc < 0) {
      out.reached_end = true;
      break;
    }
    // Packets of other streams are passed over, and one the decoder rejects does not end the
    // decoding. Either way the packet's data is released before the next read.
    if (pkt->stream_index == si && avcodec_send_packet(cc.get(), pkt.get()) == 0) drain();
    av_packet_unref(pkt.get());
  }
  if (out.reached_end) {
    // An empty packet makes the decoder hand out its delayed frames; after them comes the
    // resampler's tail. The order matters, since those frames still pass through the resampler.
    avcodec_send_packet(cc.get(), nullptr);
    drain();
    while (convert(nullptr) > 0) {
    }
  }
  // Frames are appended whole, so the last one may overshoot the limit.
  if (samples.size() > limit) samples.resize(limit);
  out.container_duration = container_duration(fmt, si);
  return out;
}

std::expected<Analysis, std::string> analyse_file(const std::string& path, const AudioParams& p) {
  auto d = decode_mono(path, p.sample_rate, 0, p.max_seconds);
  if (!d) return std::unexpected(d.error());
  if (d->samples.empty()) return std::unexpected("no samples");
  double decoded = double(d->samples.size()) / p.sample_rate;
  double duration = d->container_duration;
  // A file read to its end can correct its header: 12 s stated and 10 s decoded gives 10, while
  // 10.2 s stated is kept. When decoding stopped at max_seconds the header's length stands, and
  // the decoded length serves only if the header has none.
  if (d->reached_end || duration <= 0) duration = std::max(duration, decoded);
  if (d->reached_end && std::abs(duration - decoded) > 0.5) duration = decoded;  // headers may lie
  return analyse_samples(d->samples, duration, p);
}

// Measures every frame first (loudness, band levels, centre, flatness, flux), then picks the
// sounding frames and averages over those. Onsets and tempo use the flux of all frames instead,
// because their timing needs an unbroken row.
Analysis analyse_samples(const std::vector<float>& input, double duration, const AudioParams& p) {
  const int n = p.fft, hop = p.hop, nb = p.bands, half = n / 2;
  std::vector<float> x = input;
  // Padding guarantees one full frame, so the subtraction below cannot wrap. 16000 samples with an
  // FFT of 1024 and a hop of 256 give 1 + 14976 / 256 = 59 frames; a rest shorter than a hop is
  // left out.
  if (x.size() < std::size_t(n)) x.resize(n, 0.0f);
  const std::size_t frames = 1 + (x.size() - n) / hop;

  std::vector<float> window(n);
  for (int i = 0; i < n; ++i) window[i] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / n));

  // Band edges in bins, equally spaced on the mel scale; every band holds at least one bin.
  const double bin_hz = double(p.sample_rate) / n;
  std::vector<int> edge(nb + 1);
  for (int b = 0; b <= nb; ++b) {
    double f = mel_inv(mel(p.fmin) + (mel(p.fmax) - mel(p.fmin)) * b / nb);
    // The lower bound of 1 keeps bin 0, the constant offset, out of the bands.
    edge[b] = std::clamp(int(std::lround(f / bin_hz)), 1, half);
  }
  // Narrow low bands can round to the same bin: edges 3, 3, 3 become 3, 4, 5. This may push the
  // top edges past the last bin, hence the caps where the edges are used.
  for (int b = 1; b <= nb; ++b) edge[b] = std::max(edge[b], edge[b - 1] + 1);
  int lo_bin = edge[0], hi_bin = std::min(edge[nb], half);

  Rdft fft(n);
  std::vector<float> pw;
  std::vector<std::vector<float>> bands(frames, std::vector<float>(nb));
  std::vector<double> db(frames), logc(frames), flat(frames), flux(frames, 0.0);
  for (std::size_t t = 0; t < frames; ++t) {
    const float* s = x.data() + t * hop;
    double e = 0;
    for (int i = 0; i < n; ++i) e += double(s[i]) * s[i];
    // Mean square in dB; the small term holds digital silence at -120 instead of minus infinity.
    db[t] = 10 * std::log10(e / n + 1e-12);
    if (fft.ok()) {
      float* in = fft.input();
      for (int i = 0; i < n; ++i) in[i] = s[i] * window[i];
      fft.power(pw);
    } else {
      pw.assign(half + 1, 0.0f);
    }
    for (int b = 0; b < nb; ++b) {
      double sum = 0;
      for (int k = edge[b]; k < std::min(edge[b + 1], half + 1); ++k) sum += pw[k];
      bands[t][b] = float(10 * std::log10(sum + 1e-10));
    }
    // One pass gathers the power-weighted mean frequency and, for flatness, the geometric over the
    // arithmetic mean of the power. An even spectrum comes near 1, a single strong bin near 0.
    double num = 0, den = 0, logsum = 0;
    for (int k = lo_bin; k < hi_bin; ++k) {
      num += k * bin_hz * pw[k];
      den += pw[k];
      logsum += std::log(double(pw[k]) + 1e-12);
    }
    double centroid = den > 0 ? num / den : p.fmin;
    logc[t] = std::log(std::max(centroid, p.fmin));
    int cnt = std::max(1, hi_bin - lo_bin);
    double am = den / cnt + 1e-12;
    flat[t] = std::clamp(std::exp(logsum / cnt) / am, 0.0, 1.0);
    // Only rises count: one band up 3 dB and another down 5 give 3. The first frame has no
    // predecessor and stays 0.
    if (t > 0)
      for (int b = 0; b < nb; ++b) flux[t] += std::max(0.0f, bands[t][b] - bands[t - 1][b]);
  }

  // The sounding part: frames within 50 dB of the loudest and above -80 dBFS.
  double peak_db = *std::max_element(db.begin(), db.end());
  std::vector<std::size_t> active;
  for (std::size_t t = 0; t < frames; ++t)
    if (db[t] > peak_db - 50 && db[t] > -80) active.push_back(t);
  // Silence passes neither test; taking all frames then keeps the averages below from dividing by
  // zero.
  if (active.empty())
    for (std::size_t t = 0; t < frames; ++t) active.push_back(t);

  Analysis a;
  a.duration = duration;
  std::size_t peak_frame = std::max_element(db.begin(), db.end()) - db.begin();
  // The time is the frame's middle: frame 10 gives (2560 + 512) / 16000 = 0.192 s. In a padded
  // short sound the middle can lie past the end, so it is held to the duration.
  a.anchor = (double(peak_frame) * hop + n / 2.0) / p.sample_rate;
  a.anchor = std::min(a.anchor, std::max(duration, 0.0));
  a.peak_pos = frames > 1 ? double(peak_frame) / double(frames - 1) : 0.0;
  double power_sum = 0;
  for (auto t : active) power_sum += std::pow(10.0, db[t] / 10);
  // Averages power, not decibels: frames at -10 and -20 dB give about -12.6.
  a.level = 10 * std::log10(power_sum / double(active.size()) + 1e-12);

  std::vector<double> band_mean(nb), band_sd(nb);
  for (int b = 0; b < nb; ++b) {
    std::vector<double> v;
    v.reserve(active.size());
    for (auto t : active) v.push_back(bands[t][b]);
    band_mean[b] = mean_of(v);
    band_sd[b] = sd_of(v);
  }
  double mean_level = mean_of(band_mean), mean_dyn = mean_of(band_sd);

  std::vector<double> lc, fl;
  for (auto t : active) lc.push_back(logc[t]), fl.push_back(flat[t]);
  a.centroid_hz = std::exp(mean_of(lc));
  a.flatness = mean_of(fl);
  // Slope of the log centre over the sounding part, from a least-squares line.
  if (active.size() > 2) {
    double tm = 0, cm = mean_of(lc), sxx = 0, sxy = 0;
    std::vector<double> tt;
    // Time runs as a share of all frames, so the slope is per whole length: about 0.69 means the
    // centre doubles from start to end. tt and lc share the order of `active`.
    for (auto t : active) tt.push_back(double(t) / double(frames));
    tm = mean_of(tt);
    for (std::size_t i = 0; i < tt.size(); ++i) {
      sxx += (tt[i] - tm) * (tt[i] - tm);
      sxy += (tt[i] - tm) * (lc[i] - cm);
    }
    a.centroid_slope = sxx > 0 ? sxy / sxx : 0;
  }

  // Onsets: peaks of the spectral flux well above its mean and above what noise gives (a few dB a
  // band), 50 ms apart at least.
  const double fps = double(p.sample_rate) / hop;
  double fm = mean_of(flux), fsd = sd_of(flux);
  int onsets = 0;
  std::size_t last = 0;
  // At 62.5 frames a second this is 3 frames.
  const std::size_t gap = std::max<std::size_t>(1, std::size_t(0.05 * fps));
  for (std::size_t t = 1; t + 1 < frames; ++t)
    if (flux[t] > fm + 2 * fsd && flux[t] >= flux[t - 1] && flux[t] >= flux[t + 1] && flux[t] > 4.0 * nb &&
        (onsets == 0 || t - last >= gap)) {
      ++onsets;
      last = t;
    }
  double analysed = double(x.size()) / p.sample_rate;
  // Divides by the length analysed, not the file's, since onsets were counted only there.
  a.onset_rate = onsets / std::max(analysed, 0.1);

  // Tempo: the strongest autocorrelation of the flux between 60 and 180 beats per minute.
  if (analysed >= 3.0 && frames > 64 && onsets >= 4) {
    std::vector<double> f(frames);
    for (std::size_t t = 0; t < frames; ++t) f[t] = flux[t] - fm;
    double r0 = 0;
    for (double v : f) r0 += v * v;
    // Lags are frames per beat: at 62.5 frames a second, 180 to 60 beats a minute are lags 20 to
    // 63. One more lag is computed at each side for the peak fit below, and lags longer than the
    // sound stay 0.
    int lo = int(std::floor(60.0 * fps / 180.0)), hi = int(std::ceil(60.0 * fps / 60.0));
    std::vector<double> r(hi + 2, 0.0);
    for (int lag = std::max(1, lo - 1); lag <= hi + 1 && std::size_t(lag) < frames; ++lag) {
      double s = 0;
      for (std::size_t t = lag; t < frames; ++t) s += f[t] * f[t - lag];
      r[lag] = s;
    }
    int best = 0;
    for (int lag = lo; lag <= hi; ++lag)
      if (best == 0 || r[lag] > r[best]) best = lag;
    if (r0 > 0 && best > 0) {
      a.beat_strength = std::clamp(r[best] / r0, 0.0, 1.0);
      // A parabola through the peak and its neighbours places the lag between frames. Values 4, 6,
      // 5 around lag 31 shift it by 0.17, which gives about 120.3 beats a minute at 62.5 frames a
      // second.
      double y0 = r[best - 1], y1 = r[best], y2 = r[best + 1];
      double den = y0 - 2 * y1 + y2, shift = den != 0 ? 0.5 * (y0 - y2) / den : 0;
      double lag = best + std::clamp(shift, -0.5, 0.5);
      // A weaker peak still reports its strength but leaves bpm at 0.
      if (a.beat_strength >= 0.2) a.bpm = 60.0 * fps / lag;
    }
  }

  a.crest = peak_db - a.level;
  {
    std::size_t edge_n = std::max<std::size_t>(1, frames * 15 / 100);
    auto power_mean_db = [&](std::size_t from, std::size_t to) {
      double s = 0;
      for (std::size_t t = from; t < to; ++t) s += std::pow(10.0, db[t] / 10);
      return 10 * std::log10(s / double(to - from) + 1e-12);
    };
    // The louder end counts, so a sound that starts or stops at full level has little swell.
    double ends = std::max(power_mean_db(0, edge_n), power_mean_db(frames - edge_n, frames));
    a.swell = frames >= 4 ? std::max(0.0, peak_db - ends) : 0.0;
  }
  a.features.reserve(feature_count(p));
  // Levels relative to the mean of all bands, so overall loudness drops out: a band 20 dB above it
  // gives 2. The spread values that follow carry half the weight and stay within 1.5.
  for (int b = 0; b < nb; ++b) a.features.push_back(float(std::clamp((band_mean[b] - mean_level) / 10.0, -3.0, 3.0)));
  for (int b = 0; b < nb; ++b) a.features.push_back(float(0.5 * std::clamp((band_sd[b] - mean_dyn) / 5.0, -3.0, 3.0)));
  // Maps the reference to 0 and squeezes the rest into -1 to 1: flatness 0.35 gives tanh(1), about
  // 0.76.
  auto shaped = [&](double v, double ref, double scale) { a.features.push_back(float(std::tanh((v - ref) / scale))); };
  shaped(std::log(a.centroid_hz), std::log(1500.0), 1.0);
  shaped(sd_of(lc), 0.3, 0.3);
  shaped(a.flatness, 0.2, 0.15);
  shaped(mean_dyn, 6, 4);
  shaped(a.onset_rate, 2, 2);
  shaped(std::log(std::max(duration, 0.01)), std::log(2.0), 1.5);
  shaped(a.centroid_slope, 0, 0.5);
  shaped(a.peak_pos, 0.3, 0.3);
  shaped(a.crest, 6, 6);
  shaped(a.beat_strength, 0.3, 0.3);
  return a;
}

}  // namespace cfh
