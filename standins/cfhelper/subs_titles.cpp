// `subs job`, `subs restyle` and `subs titles`.
//
// job/job.json is the job file every later stage and the edit server work from:
//   {"version": 1, "fps", "w", "h", "dur", "look": the look text ("" for a live look),
//    "words": [{w, t, e, p}], "events": [{l1, acc, l3, hide?}]}
// A restyle keeps its words and phrases (the user's corrections among them) and changes the look.
//
// titles.json is what the editor places, one title per shown phrase:
//   {"fps", "template", "recipe", "clips": [{frame, frames, d_l1, d_acc, d_l3, l1_size, acc_size,
//    color: [r, g, b], l1, acc, l3}]}
// with frames counted at "fps" from the start of the timeline; subs.srt beside it.
#include "protocol.h"
#include "subs.h"

#include <cmath>

namespace cfh::subs {

namespace {

constexpr double kDefaultFps = 25;
constexpr unsigned kDefaultW = 1920, kDefaultH = 1080;

double num_or(const json::object* o, std::string_view key, double dflt) {
  if (!o) return dflt;
  const json::value* v = o->if_contains(key);
  if (!v) return dflt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return double(v->get_int64());
  if (v->is_uint64()) return double(v->get_uint64());
  return dflt;
}

std::string text_or(const json::object* o, std::string_view key, std::string dflt) {
  if (!o) return dflt;
  const json::value* v = o->if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : dflt;
}

std::string join(const std::vector<Word>& words, const Range& r, bool upper) {
  std::string s;
  for (int i = std::max(0, r.first); i <= r.last && i < int(words.size()); ++i) {
    if (!s.empty()) s += ' ';
    s += words[i].w;
  }
  if (upper)
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int job_main(const std::vector<std::string>& args, bool restyle) {
  if (args.size() < 2) return err("args", "job needs the job folder and the look");
  fs::path dir = args[0];
  const std::string& look = args[1];
  fs::path job_file = dir / "job" / "job.json";
  if (restyle) {
    if (auto old = read_json(job_file); old && old->is_object()) {
      old->get_object()["look"] = look;
      if (!write_file(job_file, to_json(*old))) return err("disk", "job.json");
      progress("job", 1);
      return done();
    }
  }
  auto wdoc = read_json(dir / "words.json");
  if (!wdoc) return err("no_words", "words.json");
  auto resp = read_json(dir / "resp.txt");
  if (!resp || !resp->is_object() || !resp->get_object().if_contains("events"))
    return err("no_phrases", "resp.txt");
  std::vector<Word> words = words_of(*wdoc);
  std::vector<Phrase> phrases = phrases_of(resp->get_object().at("events"));
  if (words.empty() || phrases.empty()) return err("no_speech");
  Measures m = measures_of(*wdoc);
  json::object job{{"version", 1},
                   {"fps", m.fps > 0 ? m.fps : kDefaultFps},
                   {"w", m.w > 0 ? m.w : kDefaultW},
                   {"h", m.h > 0 ? m.h : kDefaultH},
                   {"dur", round_to(m.dur, 3)},
                   {"look", look},
                   {"words", words_json(words)},
                   {"events", phrases_json(phrases)}};
  std::error_code ec;
  fs::create_directories(dir / "job", ec);
  if (!write_file(job_file, to_json(job))) return err("disk", "job.json");
  progress("job", 1);
  return done(std::to_string(phrases.size()));
}

int titles_main(const std::vector<std::string>& args) {
  if (args.size() < 3) return err("args", "titles needs the job folder, the recipe and the styles folder");
  fs::path dir = args[0], styles_dir = args[2];
  const std::string& recipe = args[1];
  auto job = read_job(dir);
  if (!job) return err(job.error(), "job.json");
  const std::vector<Word>& words = job->words;
  const std::vector<Phrase>& phrases = job->phrases;
  double fps = job->m.fps, dur = job->m.dur;

  // The style's template parameters; the recipe "base" stands in for one the catalogue lacks.
  auto catalogue = read_json(styles_dir / "styles.json");
  const json::object* doc = catalogue && catalogue->is_object() ? &catalogue->get_object() : nullptr;
  const json::object* all = nullptr;
  if (doc)
    if (auto* s = doc->if_contains("styles"); s && s->is_object()) all = &s->get_object();
  const json::object* tp = nullptr;
  for (const std::string& id : {recipe, std::string("base")})
    if (!tp && all)
      if (auto* s = all->if_contains(id); s && s->is_object()) tp = &s->get_object();

  std::string tpl = text_or(tp, "template", text_or(doc, "template", "Tarnwick Title"));
  bool upper = tp && tp->if_contains("upper") && tp->at("upper").is_bool() && tp->at("upper").get_bool();
  json::array color{1.0, 0.84, 0.2};
  if (tp)
    if (auto* c = tp->if_contains("accColor"); c && c->is_array() && c->get_array().size() >= 3) color = c->get_array();

  json::array clips;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const Phrase& p = phrases[i];
    if (p.hide) continue;
    auto [s, e] = phrase_span(words, phrases, i, dur);
    double frame = std::round(s * fps);
    double frames = std::max(1.0, std::round((e - s) * fps));
    clips.push_back(json::object{{"frame", frame},
                                 {"frames", frames},
                                 {"d_l1", num_or(tp, "d_l1", 0.0)},
                                 {"d_acc", num_or(tp, "d_acc", 0.12)},
                                 {"d_l3", num_or(tp, "d_l3", 0.24)},
                                 {"l1_size", num_or(tp, "size", 0.06)},
                                 {"acc_size", num_or(tp, "accSize", 0.1)},
                                 {"color", color},
                                 {"l1", join(words, p.l1, upper)},
                                 {"acc", join(words, p.acc, upper)},
                                 {"l3", join(words, p.l3, upper)}});
    progress("titles", double(i + 1) / double(phrases.size()));
  }
  json::object out{{"fps", fps}, {"template", tpl}, {"recipe", recipe}, {"clips", std::move(clips)}};
  if (!write_file(dir / "titles.json", to_json(out))) return err("disk", "titles.json");
  if (!write_file(dir / "subs.srt", srt_text(words, phrases, dur))) return err("disk", "subs.srt");
  return done(std::to_string(out.at("clips").get_array().size()));
}

}  // namespace cfh::subs
