// `cfhelper subs`: the stage table and what the stages share (output lines, job files, SRT).
#include "subs.h"

#include "protocol.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace cfh::subs {

// Accepts a null pointer, so the result of if_contains can be passed straight in and a missing key
// reads the same as a value of the wrong type. Booleans and numeric strings give nullopt too.
std::optional<double> num(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return double(v->get_int64());
  if (v->is_uint64()) return double(v->get_uint64());
  return std::nullopt;
}

namespace {

// Only an array of exactly two numbers sets the range; any other input returns the default Range.
// Fractions are cut toward zero, so [2.9, 5] becomes 2 to 5.
Range range_of(const json::value* v) {
  Range r;
  if (!v || !v->is_array() || v->get_array().size() != 2) return r;
  auto a = num(&v->get_array()[0]), b = num(&v->get_array()[1]);
  if (!a || !b) return r;
  r.first = int(*a);
  r.last = int(*b);
  return r;
}

json::value range_json(const Range& r) {
  if (r.empty()) return nullptr;
  return json::array{r.first, r.last};
}

std::string srt_time(double s) {
  // Rounding to whole milliseconds comes before the split into fields, so a carry reaches the
  // seconds and minutes: 59.9996 becomes 60000 ms and prints 00:01:00,000. Negative times print as
  // zero.
  auto ms = static_cast<long long>(std::llround(std::max(0.0, s) * 1000));
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

}  // namespace

void progress(std::string_view stage, double fraction) {
  std::printf("PROGRESS %.*s %.3f\n", int(stage.size()), stage.data(), std::clamp(fraction, 0.0, 1.0));
  // Stdout is usually block-buffered when piped, so without the flush a reader would not get the
  // line until much later.
  std::fflush(stdout);
}

void info(std::string_view text) {
  std::printf("INFO %.*s\n", int(text.size()), text.data());
  std::fflush(stdout);
}

// Returns 0 where err returns 1, so a stage can end with "return done(...)" or "return err(...)"
// and pass on its status.
int done(std::string_view result) {
  if (result.empty()) std::printf("DONE\n");
  else std::printf("DONE %.*s\n", int(result.size()), result.data());
  std::fflush(stdout);
  return 0;
}

int err(std::string_view code, std::string_view text) {
  if (text.empty()) std::printf("ERR %.*s\n", int(code.size()), code.data());
  else std::printf("ERR %.*s %.*s\n", int(code.size()), code.data(), int(text.size()), text.data());
  std::fflush(stdout);
  std::fprintf(stderr, "cfhelper subs: %.*s %.*s\n", int(code.size()), code.data(), int(text.size()), text.data());
  return 1;
}

std::optional<json::value> read_json(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(f), {}};
  boost::system::error_code ec;
  // The error_code overload reports malformed text through ec instead of throwing, so a bad file
  // and an unreadable one both end as nullopt.
  json::value v = json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

std::expected<JobFile, std::string> read_job(const fs::path& dir) {
  auto doc = read_json(dir / "job" / "job.json");
  if (!doc || !doc->is_object()) return std::unexpected(std::string("no_job"));
  JobFile j;
  const json::object& o = doc->get_object();
  j.words = words_of(*doc);
  if (const json::value* e = o.if_contains("events")) j.phrases = phrases_of(*e);
  if (j.words.empty() || j.phrases.empty()) return std::unexpected(std::string("no_speech"));
  j.m = measures_of(*doc);
  if (j.m.fps <= 0) j.m.fps = 25;
  // Width and height are replaced as a pair: 1280x0 becomes 1920x1080, not 1280x1080.
  if (j.m.w == 0 || j.m.h == 0) j.m.w = 1920, j.m.h = 1080;
  if (const json::value* l = o.if_contains("look"); l && l->is_string()) j.look = std::string(l->get_string());
  // The move must stay last, because o, and the pointers taken from it, refer into doc.
  j.doc = std::move(*doc);
  return j;
}

// Writes a temporary file beside the target and renames it over the target, so a failed write
// leaves the old content in place. The process id in the name keeps two processes from sharing a
// temporary file.
bool write_file(const fs::path& file, std::string_view text) {
  fs::path tmp = file;
  tmp += fmt::format(".{}.tmp", ::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(text.data(), std::streamsize(text.size()));
    f.flush();
    if (!f) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

double round_to(double v, int places) {
  double scale = std::pow(10.0, places);
  return std::round(v * scale) / scale;
}

// Takes either an object with a "words" array or the bare array. A word without "e" ends where it
// starts, and one without "p" gets 1.
std::vector<Word> words_of(const json::value& v) {
  std::vector<Word> out;
  const json::value* list = v.is_object() ? v.get_object().if_contains("words") : &v;
  if (!list || !list->is_array()) return out;
  for (const auto& e : list->get_array()) {
    if (!e.is_object()) continue;
    const auto& o = e.get_object();
    Word w;
    // A word without text is still kept, so the positions that phrases refer to do not shift.
    if (auto* t = o.if_contains("w"); t && t->is_string()) w.w = std::string(t->get_string());
    w.t = num(o.if_contains("t")).value_or(0);
    w.e = num(o.if_contains("e")).value_or(w.t);
    w.p = num(o.if_contains("p")).value_or(1);
    out.push_back(std::move(w));
  }
  return out;
}

json::array words_json(const std::vector<Word>& words) {
  json::array a;
  for (const auto& w : words)
    a.push_back(json::object{{"w", w.w}, {"t", round_to(w.t, 3)}, {"e", round_to(w.e, 3)}, {"p", round_to(w.p, 3)}});
  return a;
}

std::vector<Phrase> phrases_of(const json::value& events) {
  std::vector<Phrase> out;
  if (!events.is_array()) return out;
  for (const auto& e : events.get_array()) {
    if (!e.is_object()) continue;
    const auto& o = e.get_object();
    Phrase p;
    p.l1 = range_of(o.if_contains("l1"));
    p.acc = range_of(o.if_contains("acc"));
    p.l3 = range_of(o.if_contains("l3"));
    const json::value* h = o.if_contains("hide");
    // Both true and any nonzero number hide a phrase; phrases_json writes the number form, and
    // only when the flag is set.
    p.hide = h && ((h->is_bool() && h->get_bool()) || (num(h).value_or(0) != 0));
    // "acc" is the one required range: a phrase without it is dropped, while "l1" and "l3" may be
    // missing.
    if (p.acc.empty()) continue;
    out.push_back(p);
  }
  return out;
}

json::array phrases_json(const std::vector<Phrase>& phrases) {
  json::array a;
  for (const auto& p : phrases) {
    json::object o{{"l1", range_json(p.l1)}, {"acc", range_json(p.acc)}, {"l3", range_json(p.l3)}};
    if (p.hide) o["hide"] = 1;
    a.push_back(std::move(o));
  }
  return a;
}

Measures measures_of(const json::value& v) {
  Measures m;
  if (!v.is_object()) return m;
  const auto& o = v.get_object();
  m.dur = num(o.if_contains("dur")).value_or(0);
  m.fps = num(o.if_contains("fps")).value_or(0);
  // Clamping comes before the cast because converting a negative double to unsigned is undefined.
  // Zero stands for a missing size, which read_job replaces.
  m.w = unsigned(std::max(0.0, num(o.if_contains("w")).value_or(0)));
  m.h = unsigned(std::max(0.0, num(o.if_contains("h")).value_or(0)));
  return m;
}

std::string phrase_text(const std::vector<Word>& words, const Phrase& p) {
  std::string s;
  // Both ends are inclusive, and indices outside the word list are skipped.
  for (int i = std::max(0, p.first()); i <= p.last() && i < int(words.size()); ++i) {
    if (!s.empty()) s += ' ';
    s += words[i].w;
  }
  return s;
}

// Words must not be empty, since the clamp in at() needs a valid last index; srt_text checks this
// before calling.
std::pair<double, double> phrase_span(const std::vector<Word>& words, const std::vector<Phrase>& all,
                                      std::size_t i, double dur) {
  const Phrase& p = all[i];
  auto at = [&](int k) -> const Word& { return words[std::clamp(k, 0, int(words.size()) - 1)]; };
  double start = at(p.first()).t;
  // The phrase stays up one second past its last word unless the next phrase or the end of the
  // media comes first. With a last word ending at 4.0 and the next phrase starting at 4.3, the end
  // is 4.3, not 5.0. A hidden next phrase cuts it short as well.
  double end = at(p.last()).e + 1.0;
  if (i + 1 < all.size()) end = std::min(end, at(all[i + 1].first()).t);
  if (dur > 0) end = std::min(end, dur);
  // The 0.2 second minimum is applied last, so it wins over both limits above.
  return {start, std::max(end, start + 0.2)};
}

std::string srt_text(const std::vector<Word>& words, const std::vector<Phrase>& phrases, double dur) {
  std::string out;
  int n = 0;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (phrases[i].hide || words.empty()) continue;
    auto [s, e] = phrase_span(words, phrases, i, dur);
    // The counter advances only for phrases that are written, so hidden ones leave no gap in the
    // numbering, while i still indexes the full list for phrase_span.
    out += fmt::format("{}\n{} --> {}\n{}\n\n", ++n, srt_time(s), srt_time(e), phrase_text(words, phrases[i]));
  }
  return out;
}

int subs_main(int argc, char** argv) {
  if (argc < 2) return err("args", "usage: cfhelper subs <words|phrases|job|restyle|titles|render> …");
  std::string_view stage = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // Stages may throw: a std::exception becomes an ERR line with code "engine" and status 1, so the
  // caller still gets a closing line.
  try {
    if (stage == "words") return words_main(args);
    if (stage == "phrases") return phrases_main(args);
    if (stage == "job") return job_main(args, false);
    if (stage == "restyle") return job_main(args, true);
    if (stage == "titles") return titles_main(args);
    if (stage == "render") return render_main(args);
  } catch (const std::exception& e) {
    return err("engine", e.what());
  }
  return err("args", fmt::format("unknown stage {}", stage));
}

}  // namespace cfh::subs
