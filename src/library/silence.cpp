/*
 * Finds the quiet stretches at the start and end of a sound and writes a shortened copy without
 * them. The audio is decoded, reduced to one peak per 5 ms window, and cut where the peaks rise
 * above levels tied to the loudest one. The resulting entry holds the source's size and time
 * together with either the copy's path and timings, the unchanged duration, or error flags.
 */
#include "library/silence.h"

#include "audio/wav.h"
#include "core/paths.h"
#include "library/sections.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tw::library {

namespace {

constexpr std::uint64_t kSampleCap = 20'000'000;
constexpr float kSilenceFloor = 0.001f;
constexpr float kStartFactor = 0.0056f;
constexpr float kStartFloor = 0.0008f;
constexpr float kEndFactor = 0.00316f;
constexpr float kEndFloor = 0.0005f;
constexpr double kLeastLead = 0.03;
constexpr double kLeastTail = 0.2;
constexpr int kWriteAttempts = 4;

// One diagnostic line on standard output (never the log).
void console_line(const std::string& text) {
  std::string l = text + '\n';
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::optional<SilenceCut> measure_silence(const audio::DecodedAudio& audio) {
  const std::uint64_t ch = audio.channels;
  const std::uint64_t rate = audio.rate;
  if (ch == 0 || rate == 0) return std::nullopt;
  const std::uint64_t frames = audio.samples.size() / ch;
  if (frames == 0) return std::nullopt;
  // 5 ms of frames, 220 at a rate of 44100; at least 1, so that very low rates do not divide by
  // zero below.
  const std::uint64_t window = std::max<std::uint64_t>(1, rate / 200);

  // Loudest sample of all channels in each window; a NaN never compares above.
  std::vector<float> peaks((frames + window - 1) / window, 0.0f);
  const float* s = audio.samples.data();
  for (std::uint64_t w = 0; w < peaks.size(); ++w) {
    const std::uint64_t from = w * window * ch;
    const std::uint64_t to = std::min(frames, (w + 1) * window) * ch;
    float p = 0.0f;
    for (std::uint64_t i = from; i < to; ++i) {
      const float a = std::fabs(s[i]);
      if (a > p) p = a;
    }
    peaks[w] = p;
  }
  const float peak = *std::max_element(peaks.begin(), peaks.end());
  // A sound whose loudest sample stays below 0.001 counts as silent throughout and is left uncut.
  if (!(peak >= kSilenceFloor)) return std::nullopt;

  // At a peak of 1.0 the start level is 0.0056; at 0.1 the product is only 0.00056, so the floor
  // of 0.0008 applies. The end level is lower, which keeps more of a fading tail.
  const float start_level = std::max(peak * kStartFactor, kStartFloor);
  const float end_level = std::max(peak * kEndFactor, kEndFloor);
  auto first = std::find_if(peaks.begin(), peaks.end(), [&](float p) { return p > start_level; });
  auto last = std::find_if(peaks.rbegin(), peaks.rend(), [&](float p) { return p > end_level; });
  const auto a = static_cast<std::uint64_t>(first - peaks.begin());
  // Turns the reverse position into an index: with 10 windows and the last loud one at 7, the
  // distance to rend is 8, giving 7.
  const auto b = static_cast<std::uint64_t>(peaks.rend() - last) - 1;

  const std::uint64_t before = rate / 200;
  const std::uint64_t after = rate * 60 / 1000;
  SilenceCut cut;
  // Keeps 5 ms before the first loud window and 60 ms after the last. At 48000 with a = 100, the
  // start is 24000 - 240 = 23760, a lead of 0.495 s. The comparison prevents unsigned wraparound
  // near frame 0.
  cut.start = a * window > before ? a * window - before : 0;
  cut.end = std::min(frames, (b + 1) * window + after);
  if (cut.end <= cut.start) return std::nullopt;
  cut.lead = static_cast<double>(cut.start) / static_cast<double>(rate);
  cut.tail = static_cast<double>(frames - cut.end) / static_cast<double>(rate);
  // Either side alone is enough to go on, and then both sides are cut.
  if (cut.lead < kLeastLead && cut.tail < kLeastTail) return std::nullopt;
  const std::uint64_t kept = cut.end - cut.start;
  // Only an edge that was really cut gets a fade: up to 5 ms in, 40 ms out, never longer than the
  // kept part.
  cut.fade_in = cut.start > 0 ? std::min(kept, rate / 200) : 0;
  cut.fade_out = cut.end < frames ? std::min(kept, rate / 25) : 0;
  return cut;
}

TrimEntry trim_audio_silence(const fs::path& source, const fs::path& copy, CopyClaims& claims,
                             std::string* write_error) {
  TrimEntry e;
  // Taken before decoding, so a change to the source made meanwhile does not enter the entry as
  // its recorded state.
  if (auto sig = paths::path_exists(source)) {
    e.size = sig->size;
    e.mtime = sig->mtime;
  }
  auto audio = audio::decode_audio_capped(source, kSampleCap);
  if (!audio) {
    console_line(fmt::format(">>> TRIM SKIP {}: {}", paths::string_from_lossy(source), audio.error()));
    e.err = true;
    return e;
  }
  const double rate = audio->rate;
  const double duration = static_cast<double>(audio->frames()) / rate;
  auto cut = measure_silence(*audio);
  // Nothing worth cutting is no error: `out` stays unset and the duration is the whole sound's.
  if (!cut) {
    e.dur = duration;
    return e;
  }
  const audio::WavStretch stretch{cut->start, cut->end, cut->fade_in, cut->fade_out};
  fs::path candidate = copy;
  for (int attempt = 1;; ++attempt) {
    auto w = audio::write_wav_file(*audio, stretch, candidate);
    if (w) {
      e.out = paths::string_from_lossy(candidate);
      e.lead = cut->lead;
      e.tail = cut->tail;
      e.dur = static_cast<double>(cut->end - cut->start) / rate;
      return e;
    }
    console_line(fmt::format(">>> TRIM WRITE {}: {}", paths::string_from_lossy(candidate), w.error()));
    // Tested before another name is asked for, so four writes use at most three replacement names.
    // Only the last failure reaches the caller's text.
    if (attempt == kWriteAttempts) {
      if (write_error) *write_error = w.error();
      break;
    }
    candidate = claims.after_failure(candidate, source, path_key(source));
  }
  e.dur = duration;
  e.err = true;
  e.write_err = true;
  return e;
}

}  // namespace tw::library
