/*
 * Turns a track into a loop or a best fragment: decode, find beats, score the bar starts, then
 * convert the winning beats to frames. loop_cut and best_cut do the scoring and return a Cut;
 * cut_segment writes it out, while segment_fits only asks whether one exists. Starts are moved to
 * a nearby attack by snap_to_attack. Positions are beat indexes while scoring and frame indexes
 * afterwards.
 */
#include "music/segment.h"

#include "audio/wav.h"
#include "core/paths.h"
#include "music/beats.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <vector>

namespace tw::music {

namespace {

// Shared by cut_segment and segment_fits, so both judge the same decoded audio.
constexpr std::uint64_t kDecodeCap = 60'000'000;
constexpr const char* kLoopShort = "трек короче нужной петли";
constexpr const char* kPieceShort = "трек короче нужного куска";

// A double turned into a count: negative and NaN give 0.
std::uint64_t to_count(double x) {
  // Written as a negation so that NaN, for which comparisons are false, lands here too. The next
  // test stops just below 2^64, beyond which the cast would be undefined.
  if (!(x > 0)) return 0;
  if (x >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// The frame of an instant: round(t × sr), saturating.
std::uint64_t frame_at(double t, std::uint32_t sr) { return to_count(std::round(t * sr)); }

bool all_white_space(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // Malformed UTF-8 makes c negative and counts as content. An empty string gives true, so an
    // empty title falls back to the file name.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// The title when it holds more than white space, else the file's name without its last
// extension; the nine characters a file name cannot hold become "_".
std::string base_name(const SegmentAsk& ask) {
  std::string base;
  if (ask.title && !all_white_space(*ask.title)) {
    base = *ask.title;
  } else {
    std::string name = ask.path.filename().string();
    if (name == "..") name.clear();
    const auto dot = name.rfind('.');
    // A leading dot is not an extension: ".take" stays whole, while "song.mix.mp3" becomes
    // "song.mix".
    base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }
  for (char& c : base)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  return base;
}

// The floor keeps the divisions by this value defined on a silent track.
double max_rms(const BeatAnalysis& a) {
  float m = 0.0f;
  for (float v : a.beat_rms) m = std::max(m, v);
  return std::max(1e-9, static_cast<double>(m));
}

double rms_sum(const BeatAnalysis& a, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += a.beat_rms[i];
  return s;
}

// Frames [start, end) of a chosen piece. A loop sets seam, the frames after end that are blended
// into the head, and leaves the fades alone; a best fragment sets the fades and keeps seam 0.
struct Cut {
  std::uint64_t start = 0, end = 0;
  audio::WavStretch stretch;
  std::uint64_t seam = 0;
  unsigned bars = 0;
};

std::expected<Cut, std::string> loop_cut(const audio::DecodedAudio& audio, const BeatAnalysis& a,
                                         double sec) {
  const std::size_t Y = a.beat_times.size();
  const auto& t = a.beat_times;
  const std::uint64_t F = audio.frames();
  const std::uint32_t sr = audio.rate;
  const double bar = 4.0 * (t[Y - 1] - t[0]) / static_cast<double>(Y - 1);
  // Length in bars, rounded to four-bar phrases and at least one phrase. At 120 BPM a bar lasts 2
  // s, so 30 s gives 30 / 2 / 4 = 3.75, rounded to 4 phrases: B = 16 and K = 64 beats.
  std::uint64_t B = 4 * to_count(std::round(sec / bar / 4.0));
  if (B < 5) B = 4;
  const std::size_t K = static_cast<std::size_t>(4 * B);
  const std::size_t m = a.downbeat;
  // The eight extra beats are those after the loop's end, which the scoring compares with its
  // start. With m = 0 and K = 64 the track needs 72 beats.
  if (Y < m + K + 8) return std::unexpected(std::string(kLoopShort));
  const double R = max_rms(a);
  std::size_t best_s = m;
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t s = m; s + K + 8 <= Y; s += 4) {
    const std::size_t e = s + K;
    // If what follows the end resembles what follows the start, jumping back sounds like carrying
    // on. The eight beats leading up to both points are compared as well; too near the track's
    // beginning, the first figure stands in for them.
    const double like = segment_similarity(a, e, s, 8).value_or(0.0f);
    double before = like;
    if (s >= 8)
      if (auto p = segment_similarity(a, e - 8, s - 8, 8)) before = *p;
    const double loud = rms_sum(a, s, e) / static_cast<double>(K) / R;
    // Loudness step across the join over two beats, averaged and scaled by the loudest beat.
    const double jump = (std::fabs(a.beat_rms[e] - a.beat_rms[s]) +
                         std::fabs(a.beat_rms[e + 1] - a.beat_rms[s + 1])) / (2.0 * R);
    double score = 0.5 * like + 0.3 * before + 0.2 * loud - 0.6 * jump;
    if (s < 8) score -= 0.05;
    if (score > best) best = score, best_s = s;
  }
  Cut c;
  c.start = snap_to_attack(audio, frame_at(t[best_s], sr));
  // On a steady grid the length is computed, not snapped, so repeated copies stay in tempo: 64
  // beats of 0.5 s at 44,100 Hz are exactly 1,411,200 frames. Otherwise each end follows its own
  // attack.
  c.end = a.steady ? c.start + to_count(std::round(static_cast<double>(K) * a.beat_period * sr))
                   : snap_to_attack(audio, frame_at(t[best_s + K], sr));
  if (c.end + 1 >= F) return std::unexpected(std::string(kLoopShort));
  // Half a beat, limited to the audio left after the end.
  c.seam = std::min<std::uint64_t>(F - c.end, to_count(std::trunc(0.5 * a.beat_period * sr)));
  c.stretch = {.start = c.start, .end = c.end};
  c.bars = static_cast<unsigned>(B);
  return c;
}

std::expected<Cut, std::string> best_cut(const audio::DecodedAudio& audio, const BeatAnalysis& a,
                                         double sec) {
  const std::size_t Y = a.beat_times.size();
  const auto& t = a.beat_times;
  const std::uint64_t F = audio.frames();
  const std::uint32_t sr = audio.rate;
  const double mean = (t[Y - 1] - t[0]) / static_cast<double>(Y - 1);
  // Whole bars counted in beats: 30 s with 0.5 s beats gives 15 bars, L = 60. The minimum is 8,
  // and a request longer than the track shrinks to the bars it has instead of failing.
  std::size_t L = static_cast<std::size_t>(4 * to_count(std::round(sec / mean / 4.0)));
  if (L < 9) L = 8;
  L = std::min(L, (Y - 1) / 4 * 4);
  const std::size_t m = a.downbeat;
  // Y is tested before the subtraction, and the downbeat after it, so the unsigned arithmetic for
  // n cannot wrap.
  if (Y < 9 || Y - 4 <= m || L == 0) return std::unexpected(std::string(kPieceShort));
  const std::size_t n = (Y - 4 - m + 3) / 4;
  std::vector<std::size_t> c(n);
  for (std::size_t j = 0; j < n; ++j) c[j] = m + 4 * j;
  std::vector<double> rec(n, 0.0);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t d = c[j] > c[k] ? c[j] - c[k] : c[k] - c[j];
      // Only bars at least 32 beats away count as a recurrence, so immediate repetition earns
      // nothing. rec keeps the best match found, or 0.
      if (d < 32) continue;
      if (auto s = segment_similarity(a, c[j], c[k], 4)) rec[j] = std::max(rec[j], static_cast<double>(*s));
    }
  const double R = max_rms(a);
  const std::size_t quarters = L / 4;
  auto nov = [&](std::size_t i) { return static_cast<double>(a.beat_novelty[std::min(i, Y - 1)]); };
  std::optional<std::size_t> best_s;
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t s = c[j];
    // Starts ascend, so once one does not fit, no later one does.
    if (s + L > Y) break;
    const double loud = rms_sum(a, s, s + L) / static_cast<double>(L) / R;
    double recur = 0;
    for (std::size_t k = j; k < std::min(n, j + quarters); ++k) recur += rec[k];
    recur /= static_cast<double>(quarters);
    // Change on the first beat counts in full and again within the four-beat mean. Novelties 0.6,
    // 0.2, 0.1, 0.1 give 0.25 + 0.6 = 0.85.
    const double entry = std::min(1.0, 0.25 * (nov(s) + nov(s + 1) + nov(s + 2) + nov(s + 3)) + nov(s));
    double score = 0.5 * loud + 0.3 * recur + 0.2 * entry;
    if (s < 8) score -= 0.1;
    if (!best_s || score > best) best = score, best_s = s;
  }
  if (!best_s) return std::unexpected(std::string(kPieceShort));
  Cut cut;
  cut.start = snap_to_attack(audio, frame_at(t[*best_s], sr));
  // A run reaching the last beat ends at that beat's own time. The outer max keeps end from
  // falling before start, so the subtraction below cannot wrap.
  cut.end = std::max(cut.start, std::min(F, frame_at(t[std::min(Y - 1, *best_s + L)], sr)));
  const std::uint64_t third = (cut.end - cut.start) / 3;
  const double longest = sec >= 20 ? 1.5 : 0.6;
  // The fade-out takes at most a third of the piece, so a short one is not mostly fade.
  cut.stretch = {.start = cut.start,
                 .end = cut.end,
                 .fade_in = to_count(std::trunc(0.01 * sr)),
                 .fade_out = std::min(third, to_count(std::trunc(sr * longest)))};
  cut.bars = static_cast<unsigned>(quarters);
  return cut;
}

// round(x) as an integer, saturating; NaN gives 0.
long long whole(double x) {
  if (std::isnan(x)) return 0;
  return static_cast<long long>(std::clamp(std::round(x), -9.2e18, 9.2e18));
}

}  // namespace

std::string segment_file_name(const SegmentAsk& ask, unsigned loop_bars) {
  const std::string base = base_name(ask);
  if (ask.mode != "loop") return fmt::format("{} — лучшее {} с.wav", base, whole(ask.sec));
  const unsigned b = loop_bars;
  // Russian plural choice: last digits 2 to 4 take "такта", the rest "тактов". Loop bars are
  // multiples of four, so 12 is the only teen needing an exception: 4 and 24 give "такта", 12, 16
  // and 112 "тактов".
  const bool many = b % 100 == 12 || b % 10 < 2 || b % 10 > 4;
  return fmt::format("{} — петля {} {}.wav", base, b, many ? "тактов" : "такта");
}

std::uint64_t snap_to_attack(const audio::DecodedAudio& audio, std::uint64_t p) {
  const auto F = static_cast<std::int64_t>(audio.frames());
  const std::uint64_t C = audio.channels;
  const auto sr = static_cast<std::int64_t>(audio.rate);
  const std::int64_t W = sr * 45 / 1000;
  const std::int64_t g = std::max<std::int64_t>(1, sr / 400);
  // Capped so that a saturated position stays positive once signed and the sums below cannot
  // overflow.
  const auto pos = static_cast<std::int64_t>(std::min<std::uint64_t>(p, std::uint64_t{1} << 62));
  // Starts four blocks before the search window, giving its first block a full history. At 44,100
  // Hz a block is 110 frames and W is 1,984.
  const std::int64_t i0 = std::max<std::int64_t>(0, pos - W - 4 * g);
  const std::int64_t r = std::min(std::max<std::int64_t>(0, F - g), pos + W);
  if (r <= i0 + 8 * g) return p;
  const std::int64_t n = (r - i0 + g - 1) / g;
  if (n < 5) return p;
  std::vector<float> peak(static_cast<std::size_t>(n), 0.0f);
  for (std::int64_t j = 0; j < n; ++j) {
    const std::int64_t from = i0 + j * g;
    const std::int64_t to = std::min(F, from + g);
    float m = 0.0f;
    for (std::int64_t f = from; f < to; ++f)
      for (std::uint64_t ch = 0; ch < C; ++ch)
        m = std::max(m, std::fabs(audio.samples[static_cast<std::size_t>(f) * C + ch]));
    peak[static_cast<std::size_t>(j)] = m;
  }
  float best = 0.0f;
  std::int64_t candidate = pos;
  for (std::int64_t k = 4; k < n; ++k) {
    const auto K = static_cast<std::size_t>(k);
    // Rise is measured against the loudest of the four previous blocks, so a sustained loud
    // passage is not taken for an attack.
    const float before = std::max({0.0f, peak[K - 4], peak[K - 3], peak[K - 2], peak[K - 1]});
    const float rise = peak[K] - before;
    const std::int64_t x = i0 + k * g;
    if (std::llabs(x - pos) <= W && rise > best) {
      best = rise;
      // Steps back one block to keep the onset itself inside the cut, without going below frame 0.
      candidate = x - std::min(g, x);
    }
  }
  return best > 0.02f ? static_cast<std::uint64_t>(candidate) : p;
}

std::expected<json::object, std::string> cut_segment(const SegmentAsk& ask, const fs::path& out_dir) {
  auto decoded = audio::decode_audio_capped(ask.path, kDecodeCap);
  if (!decoded) return std::unexpected(decoded.error());
  const audio::DecodedAudio& audio = *decoded;
  // A missing tempo becomes 0, which the analysis takes as no hint. Nothing is written until a cut
  // has been found.
  auto analysis = analyse_music_beats(audio, ask.bpm.value_or(0.0));
  if (!analysis) return std::unexpected(analysis.error());
  auto cut = ask.mode == "loop" ? loop_cut(audio, *analysis, ask.sec) : best_cut(audio, *analysis, ask.sec);
  if (!cut) return std::unexpected(cut.error());
  const fs::path dest = out_dir / segment_file_name(ask, cut->bars);
  if (auto w = audio::write_wav_fragment(audio, cut->stretch, cut->seam, dest); !w)
    return std::unexpected(w.error());
  const double sr = audio.rate;
  json::object r;
  r["out"] = paths::string_from_lossy(dest);
  r["start"] = static_cast<double>(cut->start) / sr;
  r["end"] = static_cast<double>(cut->end) / sr;
  r["bpm"] = std::round(analysis->bpm * 10.0) / 10.0;
  r["bars"] = cut->bars;
  return r;
}

std::expected<json::object, std::string> segment_fits(const fs::path& path, std::optional<double> bpm,
                                                      const std::vector<CutOffer>& offers) {
  auto decoded = audio::decode_audio_capped(path, kDecodeCap);
  if (!decoded) return std::unexpected(decoded.error());
  auto analysis = analyse_music_beats(*decoded, bpm.value_or(0.0));
  if (!analysis) return std::unexpected(analysis.error());
  json::array fits;
  // One decode and one analysis serve all offers. The same cut functions run as in cut_segment,
  // and only their success is kept.
  for (const CutOffer& o : offers)
    fits.emplace_back((o.mode == "loop" ? loop_cut(*decoded, *analysis, o.sec)
                                        : best_cut(*decoded, *analysis, o.sec)).has_value());
  json::object r;
  r["secs"] = static_cast<double>(decoded->frames()) / decoded->rate;
  r["bpm"] = std::round(analysis->bpm * 10.0) / 10.0;
  r["fits"] = std::move(fits);
  return r;
}

}  // namespace tw::music
