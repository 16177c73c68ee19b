#include "subs_asr.h"

#include <pocketsphinx.h>
#include <err.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace cfh::subs {

namespace {

constexpr std::size_t kFrame = kAsrRate / 100;  // 10 ms, the recogniser's own frame
constexpr std::size_t kJoinGap = 30;            // frames of pause that still belong to one utterance
constexpr std::size_t kMinSpeech = 8;           // shorter bursts are clicks, not words
constexpr std::size_t kPadBefore = 25, kPadAfter = 20;
constexpr std::size_t kMaxLength = 20 * 100;    // frames: longer utterances are cut at their quietest moment

std::vector<double> frame_levels(const std::vector<float>& s) {
  std::size_t n = s.size() / kFrame;
  std::vector<double> db(n);
  for (std::size_t i = 0; i < n; ++i) {
    double e = 0;
    for (std::size_t k = 0; k < kFrame; ++k) e += double(s[i * kFrame + k]) * s[i * kFrame + k];
    db[i] = 10 * std::log10(e / kFrame + 1e-10);
  }
  return db;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return -100;
  std::size_t k = std::min(v.size() - 1, std::size_t(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

// Cuts a frame range longer than kMaxLength at its quietest 100 ms away from both ends.
void split_long(const std::vector<double>& db, std::size_t a, std::size_t b,
                std::vector<std::pair<std::size_t, std::size_t>>& out) {
  if (b - a <= kMaxLength) {
    out.emplace_back(a, b);
    return;
  }
  std::size_t lo = a + kMaxLength / 4, hi = b - kMaxLength / 4, best = (a + b) / 2;
  double quiet = 1e9;
  for (std::size_t i = lo; i + 10 <= hi; ++i) {
    double sum = 0;
    for (std::size_t k = 0; k < 10; ++k) sum += db[i + k];
    if (sum < quiet) quiet = sum, best = i + 5;
  }
  split_long(db, a, best, out);
  split_long(db, best, b, out);
}

std::string clean_word(const char* w) {
  if (!w || !*w || *w == '<' || *w == '[' || std::strncmp(w, "++", 2) == 0) return {};
  std::string s(w);
  if (auto p = s.find('('); p != std::string::npos && p > 0) s.resize(p);  // "read(2)": another pronunciation
  return s;
}

}  // namespace

std::vector<Utterance> find_utterances(const std::vector<float>& samples) {
  std::vector<double> db = frame_levels(samples);
  std::vector<Utterance> out;
  if (db.empty()) return out;
  double floor = percentile(db, 0.10), peak = percentile(db, 0.99);
  double gate = std::max(floor + 12, peak - 40);
  if (peak < -60) return out;  // nothing louder than a quiet room

  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < db.size();) {
    if (db[i] <= gate) {
      ++i;
      continue;
    }
    std::size_t start = i, last = i;
    while (i < db.size() && (db[i] > gate || i - last < kJoinGap)) {
      if (db[i] > gate) last = i;
      ++i;
    }
    if (last + 1 - start >= kMinSpeech) runs.emplace_back(start, last + 1);
  }
  std::vector<std::pair<std::size_t, std::size_t>> cut;
  for (auto [a, b] : runs) split_long(db, a, b, cut);
  for (std::size_t k = 0; k < cut.size(); ++k) {
    auto [a, b] = cut[k];
    // Pads into the pauses, never past the middle of a pause shared with a neighbour.
    std::size_t prev_end = k > 0 ? cut[k - 1].second : 0;
    std::size_t next_begin = k + 1 < cut.size() ? cut[k + 1].first : db.size();
    std::size_t pa = a >= kPadBefore ? a - kPadBefore : 0;
    if (k > 0) pa = std::max(pa, (prev_end + a) / 2);
    std::size_t pb = std::min(b + kPadAfter, db.size());
    if (k + 1 < cut.size()) pb = std::min(pb, (b + next_begin + 1) / 2);
    out.push_back({pa * kFrame, pb * kFrame});
  }
  return out;
}

struct Recognizer::Impl {
  ps_decoder_t* ps = nullptr;
  ~Impl() {
    if (ps) ps_free(ps);
  }
};

Recognizer::Recognizer(std::unique_ptr<Impl> i) : impl_(std::move(i)) {}
Recognizer::~Recognizer() = default;

std::expected<std::unique_ptr<Recognizer>, std::string> Recognizer::open() {
  const char* env = std::getenv("TS_SPHINX_MODEL");
  std::string dir = env && *env ? env : "/usr/share/pocketsphinx/model/en-us";
  std::string hmm = dir + "/en-us", lm = dir + "/en-us.lm.bin", dict = dir + "/cmudict-en-us.dict";
  for (const auto& f : {hmm + "/mdef", lm, dict})
    if (!fs::exists(f)) return std::unexpected("no speech model at " + dir);
  // The recogniser's log and its set-up are process-wide state of the library: decoders are made
  // one at a time, with the log off.
  static std::mutex opening;
  std::lock_guard g(opening);
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-remove_silence", "no",
                                 // Fewer active models a frame: a third faster, as accurate here.
                                 "-maxhmmpf", "3000", nullptr);
  if (!config) return std::unexpected(std::string("speech model settings refused"));
  auto impl = std::make_unique<Impl>();
  impl->ps = ps_init(config);
  cmd_ln_free_r(config);
  if (!impl->ps) return std::unexpected("speech model could not be loaded from " + dir);
  return std::unique_ptr<Recognizer>(new Recognizer(std::move(impl)));
}

std::vector<Word> Recognizer::recognise(const std::vector<float>& samples, const Utterance& u) {
  // A least-significant bit of noise, the same for the same utterance, keeps digital silence
  // from skewing the cepstral mean.
  std::vector<int16_t> pcm;
  pcm.reserve(u.end - u.begin);
  std::uint32_t lcg = 0x9E3779B9u ^ std::uint32_t(u.begin);
  for (std::size_t i = u.begin; i < u.end && i < samples.size(); ++i) {
    lcg = lcg * 1664525u + 1013904223u;
    long v = std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f) + ((lcg >> 30) == 0 ? 1 : 0);
    pcm.push_back(int16_t(std::clamp(v, -32768L, 32767L)));
  }
  std::vector<Word> out;
  ps_decoder_t* ps = impl_->ps;
  if (ps_start_utt(ps) < 0) return out;
  ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
  ps_end_utt(ps);
  logmath_t* lm = ps_get_logmath(ps);
  double base = double(u.begin) / kAsrRate;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    std::string w = clean_word(ps_seg_word(seg));
    if (w.empty()) continue;
    int sf = 0, ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    int32 ascr = 0, lscr = 0, lback = 0;
    int32 post = ps_seg_prob(seg, &ascr, &lscr, &lback);
    Word word;
    word.w = std::move(w);
    word.t = base + sf / 100.0;
    word.e = base + (ef + 1) / 100.0;
    word.p = std::clamp(logmath_exp(lm, post), 0.0, 1.0);
    out.push_back(std::move(word));
  }
  return out;
}

std::expected<std::vector<Word>, std::string> recognise_all(const std::vector<float>& samples, unsigned threads,
                                                           const std::function<void(double)>& on_progress) {
  auto utts = find_utterances(samples);
  std::size_t total = 0;
  for (const auto& u : utts) total += u.end - u.begin;
  threads = std::max(1u, std::min<unsigned>(threads, unsigned(utts.size())));
  // A decoder carries a little state from one utterance to the next, so each thread takes a run
  // of consecutive utterances of about the same length of sound, fixed before it starts: the
  // words do not depend on which thread came first.
  std::vector<std::size_t> first(threads + 1, utts.size());
  first[0] = 0;
  for (std::size_t k = 0, acc = 0, t = 1; k < utts.size() && t < threads; ++k) {
    acc += utts[k].end - utts[k].begin;
    if (acc * threads >= total * t) first[t++] = k + 1;
  }
  std::vector<std::vector<Word>> found(utts.size());
  std::atomic<std::size_t> done_samples{0};
  std::mutex m;
  std::string failure;
  auto work = [&](std::size_t t) {
    if (first[t] >= first[t + 1]) return;
    auto r = Recognizer::open();
    if (!r) {
      std::lock_guard g(m);
      failure = r.error();
      return;
    }
    for (std::size_t k = first[t]; k < first[t + 1]; ++k) {
      found[k] = (*r)->recognise(samples, utts[k]);
      std::size_t d = done_samples += utts[k].end - utts[k].begin;
      std::lock_guard g(m);
      if (on_progress && total) on_progress(double(d) / double(total));
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& t : pool) t.join();
  if (done_samples < total) return std::unexpected(failure.empty() ? std::string("no decoder") : failure);
  std::vector<Word> out;
  for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

}  // namespace cfh::subs
