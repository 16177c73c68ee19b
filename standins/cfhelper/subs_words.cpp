// `subs words`: the sound of a media file, or the timeline's audio clips mixed at their places,
// decoded to 16 kHz mono and recognised; words.json holds every word with its time.
#include "audio.h"
#include "protocol.h"
#include "subs.h"
#include "subs_asr.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace cfh::subs {

namespace {

// One row of segments.tsv. `at` is the place on the timeline in seconds, since words_main
// multiplies it by the sample rate to find the first sample.
struct Segment {
  std::string file;
  double in = 0, out = 0, at = 0;
};

// Takes a text only when all of it is one finite number. "12.5" passes, while "12.5s" fails
// because parsing stops before the end. from_chars also reads "inf" and "nan", so isfinite is
// needed to turn those down.
std::optional<double> number(std::string_view s) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Reads tab-separated rows of file, in, out and at; further columns are ignored. The only error is
// a file that cannot be opened. A row with fewer than four fields, an unreadable number or an out
// not after its in is passed over, so the result may be empty, which the caller must check.
std::expected<std::vector<Segment>, std::string> read_segments(const fs::path& tsv) {
  std::ifstream f(tsv, std::ios::binary);
  if (!f) return std::unexpected("cannot read " + tsv.string());
  std::vector<Segment> out;
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    for (;;) {
      // On the last field `tab` is npos, and substr then takes all that remains. The views point
      // into `line`, so the file name is copied before the next getline overwrites it.
      auto tab = rest.find('\t');
      fields.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    if (fields.size() < 4) continue;
    auto in = number(fields[1]), out_ = number(fields[2]), at = number(fields[3]);
    if (!in || !out_ || !at || *out_ <= *in) continue;
    out.push_back({std::string(fields[0]), *in, *out_, *at});
  }
  return out;
}

// Length, picture size and frame rate of a media file, from its headers.
Measures probe_media(const std::string& path) {
  Measures m;
  AVFormatContext* fmt = nullptr;
  // A failed open frees the context itself, so this return has nothing to close. Values that are
  // not found stay as Measures sets them.
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return m;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    // The duration counts in AV_TIME_BASE units; an unknown one is negative and fails the test.
    if (fmt->duration > 0) m.dur = double(fmt->duration) / AV_TIME_BASE;
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi >= 0) {
      const AVStream* st = fmt->streams[vi];
      m.w = unsigned(std::max(0, st->codecpar->width));
      m.h = unsigned(std::max(0, st->codecpar->height));
      // The average rate is 0 when unknown, and the stream's base rate then takes its place.
      // 30000/1001 is stored as 29.97.
      AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      if (r.num > 0 && r.den > 0) m.fps = round_to(av_q2d(r), 3);
    }
  }
  avformat_close_input(&fmt);
  return m;
}

// Adds `part` into `mix` from sample `at` on.
void mix_in(std::vector<float>& mix, const std::vector<float>& part, std::size_t at) {
  if (mix.size() < at + part.size()) mix.resize(at + part.size(), 0.0f);
  for (std::size_t i = 0; i < part.size(); ++i) mix[at + i] = std::clamp(mix[at + i] + part[i], -1.0f, 1.0f);
}

// Decoders at once: $TS_THREADS (1..16), else half the cores, at most 4 (each holds the whole
// language model).
unsigned asr_threads() {
  // atoi gives 0 for a text that is no number, which the clamp raises to 1.
  if (const char* t = std::getenv("TS_THREADS"); t && *t) return unsigned(std::clamp(std::atoi(t), 1, 16));
  // hardware_concurrency may return 0, hence the lower bound. 6 cores give 3 decoders, 12 give 4.
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

}  // namespace

int words_main(const std::vector<std::string>& args) {
  av_log_set_level(AV_LOG_ERROR);
  bool timeline = std::find(args.begin(), args.end(), "--dur") != args.end();
  if (args.size() < 2) return err("args", "words needs the media (or segments.tsv) and the job folder");
  fs::path dir = args[1];
  Measures m;
  std::vector<float> sound;

  if (timeline) {
    // Flags come in pairs with their values. An unreadable value counts as 0, and an unknown flag
    // is skipped with its value.
    for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
      double v = number(args[i + 1]).value_or(0);
      if (args[i] == "--dur") m.dur = v;
      else if (args[i] == "--fps") m.fps = v;
      else if (args[i] == "--w") m.w = unsigned(std::max(0.0, v));
      else if (args[i] == "--h") m.h = unsigned(std::max(0.0, v));
    }
    auto segs = read_segments(args[0]);
    if (!segs) return err("no_media", segs.error());
    if (segs->empty()) return err("no_media", "no clip in segments.tsv");
    for (std::size_t k = 0; k < segs->size(); ++k) {
      const Segment& s = (*segs)[k];
      // A missing file ends the command, whereas one that exists but fails to decode is only
      // reported on standard error and left out of the mix.
      if (!fs::exists(s.file)) return err("no_media", s.file);
      auto d = decode_mono(s.file, kAsrRate, s.in, s.out);
      if (!d) {
        std::fprintf(stderr, "cfhelper subs: %s: %s\n", s.file.c_str(), d.error().c_str());
        continue;
      }
      // Adding 0.5 rounds to the nearest sample, and a negative place counts as 0.
      mix_in(sound, d->samples, std::size_t(std::max(0.0, s.at) * kAsrRate + 0.5));
      progress("decode", double(k + 1) / double(segs->size()));
    }
    // Sound past the end of the timeline is cut, but a shorter mix is not padded.
    if (m.dur > 0 && sound.size() > std::size_t(m.dur * kAsrRate)) sound.resize(std::size_t(m.dur * kAsrRate));
  } else {
    const std::string& media = args[0];
    if (!fs::exists(media)) return err("no_media", media);
    m = probe_media(media);
    progress("decode", 0);
    auto d = decode_mono(media, kAsrRate, 0, 0);
    if (!d) return err("no_media", d.error());
    sound = std::move(d->samples);
    if (m.dur <= 0) m.dur = double(sound.size()) / kAsrRate;
    progress("decode", 1);
  }
  // Serves a timeline whose --dur was zero or unreadable: the length of the mix stands in.
  if (m.dur <= 0) m.dur = double(sound.size()) / kAsrRate;

  progress("asr", 0);
  auto found = recognise_all(sound, asr_threads(), [](double f) { progress("asr", f); });
  if (!found) return err("engine", found.error());
  std::vector<Word>& words = *found;
  if (words.empty()) return err("no_speech");

  json::object out{{"dur", round_to(m.dur, 3)}, {"fps", m.fps}, {"w", m.w}, {"h", m.h}, {"lang", "en"},
                   {"words", words_json(words)}};
  // Phrases made from earlier words no longer fit.
  std::error_code ec;
  // Phrases point at words by index, so resp.txt goes before the new words.json is written;
  // job_main then reports no_phrases until new phrases arrive. `ec` takes the error, which is not
  // looked at.
  fs::remove(dir / "resp.txt", ec);
  if (!write_file(dir / "words.json", to_json(out))) return err("disk", "words.json");
  progress("words", 1);
  return done(std::to_string(words.size()));
}

}  // namespace cfh::subs
