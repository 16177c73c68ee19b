/*
 * Turns decoded audio into beat times, a tempo, a downbeat phase and per-beat descriptors, and
 * compares stretches of beats by those descriptors. The samples are mixed to mono near 22,050 Hz
 * and cut into overlapping spectra, whose rises in level form an onset envelope. The envelope's
 * autocorrelation gives a period, dynamic programming places beats about that far apart, and a
 * regular grid replaces them when most lie close to it. Positions are counted in frames of 512
 * mono samples until they become seconds. Each stage relies on the length checks made before it,
 * so the order of the steps matters.
 */
#include "music/beats.h"

#include "audio/ffmpeg.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

namespace tw::music {

namespace {

constexpr double kTargetRate = 22050.0;
// At least 16,384 mono samples give (16384 - 2048) / 512 + 1 = 29 frames, so the unsigned
// subtractions further down, such as n - 1, cannot wrap.
constexpr std::size_t kShortest = 16384;
constexpr std::size_t kFrame = 2048;
constexpr std::size_t kHop = 512;
constexpr std::size_t kBins = kFrame / 2;  // bins 1 … 1,023 are used
constexpr std::size_t kFewestBeats = 16;
constexpr double kTightness = 100.0;

// Rounds half away from zero (std::round does).
double round_half_away(double x) { return std::round(x); }

// A double turned into a count: negative and NaN give 0.
std::size_t to_count(double x) { return x > 0 ? static_cast<std::size_t>(x) : 0; }

// The single-precision complex FFT of one frame, planned once per analysis.
class Fft {
 public:
  Fft() {
    auto lib = audio::ffmpeg();
    if (!lib) return;
    ff_ = *lib;
    float scale = 1.0f;
    // A failed plan leaves ctx_ null, which ok() reports. When the library itself is absent, all
    // the pointers keep their null defaults and the destructor returns early.
    if (ff_->av_tx_init(&ctx_, &fn_, AV_TX_FLOAT_FFT, 0, kFrame, &scale, 0) < 0) ctx_ = nullptr;
    in_ = static_cast<AVComplexFloat*>(ff_->av_malloc(sizeof(AVComplexFloat) * kFrame));
    out_ = static_cast<AVComplexFloat*>(ff_->av_malloc(sizeof(AVComplexFloat) * kFrame));
  }
  ~Fft() {
    if (!ff_) return;
    ff_->av_tx_uninit(&ctx_);
    ff_->av_free(in_);
    ff_->av_free(out_);
  }
  // The destructor frees the plan and both buffers through raw pointers, so a copy would free them
  // twice.
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;

  bool ok() const { return ctx_ && in_ && out_; }
  AVComplexFloat* input() { return in_; }
  // Needs ok() to be true and input() filled first. The result lives in the one output buffer and
  // is overwritten by the next call.
  const AVComplexFloat* run() {
    fn_(ctx_, out_, in_, sizeof(AVComplexFloat));
    return out_;
  }

 private:
  const audio::Ffmpeg* ff_ = nullptr;
  AVTXContext* ctx_ = nullptr;
  av_tx_fn fn_ = nullptr;
  AVComplexFloat* in_ = nullptr;
  AVComplexFloat* out_ = nullptr;
};

// Per-frame tables of the spectra.
struct Frames {
  std::size_t n = 0;
  // One entry per frame: flux adds up the rises in log magnitude over the bins, low does so only
  // below 150 Hz, and rms is taken from the samples before the window is applied.
  std::vector<float> flux, low, rms;
  std::vector<std::array<float, 12>> chroma;
  std::vector<std::array<float, 3>> bands;
};

// Needs at least kFrame samples, since the frame count is an unsigned subtraction; samples after
// the last whole frame are not used.
Frames spectra(const std::vector<float>& mono, double r, Fft& fft) {
  Frames f;
  f.n = (mono.size() - kFrame) / kHop + 1;
  f.flux.assign(f.n, 0.0f);
  f.low.assign(f.n, 0.0f);
  f.rms.assign(f.n, 0.0f);
  f.chroma.assign(f.n, {});
  f.bands.assign(f.n, {});

  std::array<float, kFrame> window;
  for (std::size_t i = 0; i < kFrame; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrame));
  std::array<int, kBins> pitch_class;
  std::array<int, kBins> band;
  std::array<bool, kBins> is_low;
  for (std::size_t b = 0; b < kBins; ++b) {
    const double fb = static_cast<double>(b) * r / kFrame;
    pitch_class[b] = -1;
    if (fb >= 60.0 && fb <= 4000.0) {
      // Semitones counted so that 440 Hz is 69, then folded to twelve classes. At r = 22,050 a bin
      // is about 10.77 Hz wide, so bin 41 (441.4 Hz) rounds to 69 and falls in class 9. Bins
      // outside 60 to 4,000 Hz keep -1 and add nothing to the chroma.
      const auto c = static_cast<long>(round_half_away(12.0 * std::log2(fb / 440.0) + 69.0));
      pitch_class[b] = static_cast<int>(((c % 12) + 12) % 12);
    }
    band[b] = fb < 200.0 ? 0 : fb < 2000.0 ? 1 : 2;
    is_low[b] = fb < 150.0;
  }
  // Holds the previous frame's log magnitudes. It starts at zero, so all the sound in frame 0
  // counts as a rise.
  std::array<float, kBins> prev{};

  for (std::size_t t = 0; t < f.n; ++t) {
    const float* x = mono.data() + t * kHop;
    float sq = 0.0f;
    AVComplexFloat* in = fft.input();
    for (std::size_t i = 0; i < kFrame; ++i) {
      sq += x[i] * x[i];
      in[i].re = x[i] * window[i];
      in[i].im = 0.0f;
    }
    f.rms[t] = std::sqrt(sq / static_cast<float>(kFrame));
    const AVComplexFloat* X = fft.run();
    float flux = 0.0f, low = 0.0f;
    auto& chroma = f.chroma[t];
    auto& bands = f.bands[t];
    for (std::size_t b = 1; b < kBins; ++b) {
      // The hypotenuse; no intermediate can overflow here, so the plain form does.
      const float m = std::sqrt(X[b].re * X[b].re + X[b].im * X[b].im);
      // The logarithm compresses loudness, so a quiet onset still shows beside a loud one; adding
      // 1 keeps silence at exactly 0.
      const float l = std::log(1.0f + 100.0f * m);
      const float d = l - prev[b];
      if (d > 0.0f) {
        flux += d;
        if (is_low[b]) low += d;
      }
      prev[b] = l;
      const float e = m * m;
      if (pitch_class[b] >= 0) chroma[pitch_class[b]] += e;
      bands[band[b]] += e;
    }
    f.flux[t] = flux;
    f.low[t] = low;
  }
  return f;
}

// Onset envelope: the part above a running mean, scaled to unit RMS.
std::vector<double> envelope(const std::vector<float>& x, double fr) {
  const std::size_t n = x.size();
  const auto h = static_cast<std::size_t>(std::trunc(0.25 * fr));
  std::vector<double> y(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t from = j > h ? j - h : 0;
    // The window is cut short at both ends of the track, and the mean divides by the frames really
    // summed. At 43.07 frames a second h is 10, so a full window spans 21 frames.
    const std::size_t to = std::min(n - 1, j + h);
    double sum = 0.0;
    for (std::size_t i = from; i <= to; ++i) sum += x[i];
    const double mean = sum / static_cast<double>(to - from + 1);
    const double d = static_cast<double>(x[j]) - mean;
    y[j] = d > 0.0 ? d : 0.0;  // a NaN gives 0
  }
  double sq = 0.0;
  for (double v : y) sq += v * v;
  // The floor keeps a silent envelope at zeros instead of dividing by zero.
  const double s = std::max(1e-9, std::sqrt(sq / static_cast<double>(n)));
  for (double& v : y) v /= s;
  return y;
}

// Beat period in frames from the envelope's autocorrelation.
double tempo_period(const std::vector<double>& e, double fr, double hint) {
  const std::size_t n = e.size();
  const double fpm = 60.0 * fr;
  // Lags cover roughly 200 down to 55 beats a minute: at 43.07 frames a second fpm is 2,584, which
  // gives lags 12 to 47.
  const auto lmin = std::max<std::size_t>(1, to_count(std::floor(fpm / 200.0)));
  const auto lmax = std::max(lmin, to_count(std::ceil(fpm / 55.0)));
  // Two entries beyond lmax let the peak's right neighbour, A[best + 1], be read even when best is
  // lmax; lmin is at least 1, so A[best - 1] exists too.
  std::vector<double> A(lmax + 2, 0.0);
  for (std::size_t L = lmin; L <= lmax + 1; ++L) {
    // Lags as long as the envelope have no pairs to average and stay 0; without the skip, n - L
    // would be zero or wrap.
    if (L > n - 1) continue;
    double sum = 0.0;
    for (std::size_t i = 0; i + L < n; ++i) sum += e[i] * e[i + L];
    A[L] = sum / static_cast<double>(n - L);
  }
  // A hint outside 50 to 220, NaN included, is ignored. A usable one admits only lags within 5 %
  // of it: for 120 at 43.07 frames a second, lags 21 and 22. Otherwise a bell curve over octaves
  // favours 120, and 60 weighs about 0.54.
  const bool use_hint = hint >= 50.0 && hint <= 220.0;
  auto weight = [&](std::size_t L) {
    const double bpm = fpm / static_cast<double>(L);
    if (use_hint) return std::fabs(bpm / hint - 1.0) < 0.05 ? 1.0 : 0.0;
    const double o = std::log2(bpm / 120.0) / 0.9;
    return std::exp(-0.5 * o * o);
  };
  std::size_t best = lmin;
  double best_score = weight(lmin) * A[lmin];
  for (std::size_t L = lmin + 1; L <= lmax; ++L) {
    const double s = weight(L) * A[L];
    if (s > best_score) best_score = s, best = L;
  }
  const double a = A[best - 1], b = A[best], c = A[best + 1];
  const double den = a - 2.0 * b + c;
  double delta = 0.0;
  // The vertex of the parabola through the peak and its neighbours gives a fraction of a frame.
  // With a = 2, b = 4, c = 3 the shift is -0.5 / -3 = +0.17, towards the higher neighbour. Flat
  // triples are left unshifted.
  if (std::fabs(den) > 1e-12) delta = std::clamp((a - c) * 0.5 / den, -0.5, 0.5);
  return static_cast<double>(best) + delta;
}

// Beat frames by dynamic programming over the smoothed envelope.
std::vector<std::size_t> track_beats(const std::vector<double>& e, double P) {
  const std::size_t n = e.size();
  const auto R = static_cast<long>(round_half_away(P));
  std::vector<double> kernel(static_cast<std::size_t>(2 * R + 1));
  for (long k = -R; k <= R; ++k) {
    // The bell's standard deviation is P / 32 frames, about 0.67 for P = 21.5, so the smoothing
    // forgives only small timing errors.
    const double z = 32.0 * static_cast<double>(k) / P;
    kernel[static_cast<std::size_t>(k + R)] = std::exp(-0.5 * z * z);
  }
  std::vector<double> local(n, 0.0);
  for (std::size_t t = 0; t < n; ++t) {
    double sum = 0.0;
    for (long k = -R; k <= R; ++k) {
      const long i = static_cast<long>(t) + k;
      if (i < 0 || i >= static_cast<long>(n)) continue;
      sum += kernel[static_cast<std::size_t>(k + R)] * e[static_cast<std::size_t>(i)];
    }
    local[t] = sum;
  }
  const auto tmin = std::max<std::size_t>(1, to_count(round_half_away(P / 2.0)));
  const auto tmax = std::max(tmin, to_count(round_half_away(2.0 * P)));
  std::vector<double> penalty(tmax + 1, 0.0);
  for (std::size_t d = tmin; d <= tmax; ++d) {
    // Measured on a log scale, so half and double the period cost the same: 100 · ln(2)² is about
    // 48, while a step of exactly P costs nothing.
    const double l = std::log(static_cast<double>(d) / P);
    penalty[d] = kTightness * l * l;
  }
  std::vector<double> cum(n, 0.0);
  std::vector<long> back(n, -1);
  for (std::size_t t = 0; t < n; ++t) {
    double best = 0.0;
    if (t >= tmin) {
      const std::size_t from = t > tmax ? t - tmax : 0;
      for (std::size_t p = from; p <= t - tmin; ++p) {
        const double worth = cum[p] - penalty[t - p];
        // The first candidate is taken even if its worth is negative, so a chain starts (back =
        // -1) only within the first tmin frames. Equal worths keep the earlier frame.
        if (back[t] < 0 || worth > best) best = worth, back[t] = static_cast<long>(p);
      }
    }
    cum[t] = local[t] + (back[t] >= 0 ? best : 0.0);
  }
  const std::size_t span = static_cast<std::size_t>(std::trunc(2.0 * P));
  // The final beat is the best total among the last two periods, later frames winning ties; the
  // links are then followed backwards, which is why the list is reversed.
  std::size_t last = n > span ? n - span : 0;
  for (std::size_t t = last; t < n; ++t)
    if (cum[t] >= cum[last]) last = t;
  std::vector<std::size_t> beats;
  for (long t = static_cast<long>(last); t >= 0; t = back[static_cast<std::size_t>(t)])
    beats.push_back(static_cast<std::size_t>(t));
  std::reverse(beats.begin(), beats.end());
  return beats;
}

// The sum of the envelope read at ph, ph + q, … below the last frame.
double grid_sum(const std::vector<double>& e, double q, double ph) {
  const double limit = static_cast<double>(e.size() - 1);
  double sum = 0.0;
  for (double x = ph; x < limit; x += q) {
    if (x < 0) continue;
    const double i = std::trunc(x);
    const auto k = static_cast<std::size_t>(i);
    if (k + 1 > e.size() - 1) continue;
    const double phi = x - i;
    sum += (1.0 - phi) * e[k] + phi * e[k + 1];
  }
  return sum;
}

struct Grid {
  double period = 0;
  double phase = 0;
};

Grid fit_grid(const std::vector<double>& e, double P) {
  double best = -DBL_MAX;
  double Q = P;
  for (int c = 0; c <= 60; ++c) {
    const double q = P * (0.988 + 0.024 * c / 60.0);
    for (double ph = 0.0; ph < q; ph += 0.5) {
      const double g = grid_sum(e, q, ph);
      if (g > best) best = g, Q = q;
    }
  }
  best = -DBL_MAX;
  Grid grid{Q, 0.0};
  for (int c = 0; c <= 24; ++c) {
    const double q = Q * (0.9994 + 0.0012 * c / 24.0);
    for (double ph = 0.0; ph < q; ph += 0.1) {
      const double g = grid_sum(e, q, ph);
      if (g > best) best = g, grid = {q, ph};
    }
  }
  return grid;
}

float dot12(const std::array<float, 12>& a, const std::array<float, 12>& b) {
  float s = 0.0f;
  for (std::size_t i = 0; i < 12; ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

std::expected<BeatAnalysis, std::string> analyse_music_beats(const audio::DecodedAudio& audio,
                                                             double tempo_hint) {
  const std::size_t C = audio.channels;
  if (C == 0 || audio.rate == 0) return std::unexpected(std::string("трек слишком короткий"));
  // 1. Mix-down and decimation.
  std::size_t D = to_count(round_half_away(audio.rate / kTargetRate));
  if (D == 0) D = 1;
  const std::size_t M = audio.samples.size() / C / D;
  if (M < kShortest) return std::unexpected(std::string("трек слишком короткий"));
  // Averaging D interleaved sample frames across all channels mixes down and decimates in one
  // step.
  const std::size_t group = D * C;
  std::vector<float> mono(M);
  const float* in = audio.samples.data();
  for (std::size_t k = 0; k < M; ++k) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < group; ++i) sum += in[k * group + i];
    mono[k] = sum / static_cast<float>(group);
  }
  const double r = static_cast<double>(audio.rate) / static_cast<double>(D);
  const double fr = r / static_cast<double>(kHop);

  // 2. Frames and spectra.
  Fft fft;
  if (!fft.ok()) return std::unexpected(std::string("FFT недоступно"));
  const Frames f = spectra(mono, r, fft);
  mono = {};
  const std::size_t N = f.n;

  // 3. Onset envelopes.
  const std::vector<double> e = envelope(f.flux, fr);
  const std::vector<double> le = envelope(f.low, fr);

  // 4. Tempo, 5. beat path.
  const double P = tempo_period(e, fr, tempo_hint);
  const std::vector<std::size_t> tracked = track_beats(e, P);
  if (tracked.size() < kFewestBeats) return std::unexpected(std::string("не нашёл ритм"));

  // 6. Grid regularisation.
  const Grid grid = fit_grid(e, P);
  std::vector<double> dist;
  dist.reserve(tracked.size());
  for (std::size_t s : tracked) {
    // Distance to the nearest grid line, on either side. With period 21.5 and phase 0.4, a beat at
    // frame 64 leaves 20.6, which is 0.9 from the next line.
    double m = std::fmod(static_cast<double>(s) - grid.phase, grid.period);
    if (m < 0) m += grid.period;
    dist.push_back(std::min(m, grid.period - m));
  }
  std::sort(dist.begin(), dist.end());
  BeatAnalysis out;
  // The median lets nearly half the beats stray before the grid is given up. 1.5 frames is about
  // 35 ms at 43.07 frames a second.
  out.steady = dist[dist.size() / 2] < 1.5;
  std::vector<double> positions;
  if (out.steady) {
    for (double x = grid.phase; x < static_cast<double>(N - 1); x += grid.period)
      positions.push_back(x);
  } else {
    for (std::size_t s : tracked) positions.push_back(static_cast<double>(s));
  }
  std::vector<std::size_t> frames;
  frames.reserve(positions.size());
  for (double x : positions) {
    frames.push_back(to_count(round_half_away(x)));
    // The time is the middle of the frame's window, hence the added half frame, and uses the
    // unrounded position; only the table index is rounded.
    out.beat_times.push_back((x * kHop + kFrame / 2) / r);
  }

  // 7. Per-beat descriptors.
  const std::size_t Y = frames.size();
  out.beat_chroma.resize(Y);
  out.beat_bands.resize(Y);
  out.beat_rms.resize(Y);
  out.beat_novelty.resize(Y);
  const auto whole_period = static_cast<std::size_t>(std::trunc(P));
  for (std::size_t i = 0; i < Y; ++i) {
    const std::size_t s = frames[i];
    std::size_t end = i + 1 < Y ? frames[i + 1] : std::min(N, s + whole_period);
    // Keeps at least one frame per beat, so len is never zero.
    end = std::max(end, s + 1);
    std::array<float, 12> chroma{};
    std::array<float, 3> bands{};
    float rms = 0.0f;
    for (std::size_t t = s; t < end && t < N; ++t) {
      for (std::size_t c = 0; c < 12; ++c) chroma[c] += f.chroma[t][c];
      for (std::size_t k = 0; k < 3; ++k) bands[k] += f.bands[t][k];
      rms += f.rms[t];
    }
    const auto len = static_cast<float>(end - s);
    // Chroma is scaled to unit length, so the later dot products are cosines. A silent beat stays
    // all zeros, and its novelty comes out as 1.
    const float norm = std::max(1e-12f, std::sqrt(dot12(chroma, chroma)));
    for (float& c : chroma) c /= norm;
    out.beat_chroma[i] = chroma;
    for (std::size_t k = 0; k < 3; ++k) out.beat_bands[i][k] = std::log(bands[k] / len + 1e-9f);
    out.beat_rms[i] = rms / len;
    out.beat_novelty[i] =
        i == 0 ? 1.0f : std::max(0.0f, 1.0f - dot12(out.beat_chroma[i - 1], chroma));
  }

  // 8. Downbeat: the phase of four whose beats bring the most harmonic change and low onsets.
  double best = -DBL_MAX;
  for (unsigned p = 0; p < 4; ++p) {
    double score = 0.0;
    for (std::size_t i = p; i < Y; i += 4)
      score += 2.0 * out.beat_novelty[i] + le[std::min(frames[i], N - 1)];
    // With >=, equal scores go to the later phase.
    if (score >= best) best = score, out.downbeat = p;
  }

  // 9. Tempo figures.
  if (out.steady) {
    out.beat_period = grid.period * kHop / r;
  } else {
    // The mean gap between beats; Y is at least kFewestBeats on this path, so the divisor is not
    // zero.
    out.beat_period = (out.beat_times.back() - out.beat_times.front()) / static_cast<double>(Y - 1);
  }
  out.bpm = 60.0 / std::max(out.beat_period, 1e-6);
  return out;
}

std::optional<float> segment_similarity(const BeatAnalysis& analysis, std::size_t a,
                                        std::size_t b, std::size_t n) {
  const std::size_t count = analysis.beat_chroma.size();
  if (n == 0 || a + n > count || b + n > count) return std::nullopt;
  float sum = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& ba = analysis.beat_bands[a + k];
    const auto& bb = analysis.beat_bands[b + k];
    float diff = 0.0f;
    for (std::size_t i = 0; i < 3; ++i) diff += std::fabs(ba[i] - bb[i]);
    sum += 0.7f * dot12(analysis.beat_chroma[a + k], analysis.beat_chroma[b + k]) +
           0.3f * std::exp(-diff / 3.0f);
  }
  return sum / static_cast<float>(n);
}

}  // namespace tw::music
