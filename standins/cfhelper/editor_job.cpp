// The edit server's job: the words and phrases it hands out, the corrections it takes, and the
// render that makes the job's titles (live look) or clips (effects look) again from them.
#include "editor.h"

#include "protocol.h"
#include "subs.h"

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace cfh::editor {

namespace {

using subs::num;
using subs::Phrase;
using subs::Word;

Reply fail(unsigned status, std::string_view error) { return {status, json::object{{"error", error}}}; }

// Gives null both for a value that is not an object and for a missing key, so callers can look
// into unchecked JSON. The pointer refers into `v` and is good only while `v` lives unchanged.
const json::value* member(const json::value& v, std::string_view key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

// The page's words: {w, t, o} with o as this server handed it out ({e, p}), or absent for words
// the user typed; those end at the next word's start, at most 0.8 s on.
std::optional<std::vector<Word>> words_from_page(const json::value& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<Word> out;
  std::vector<bool> timed;
  for (const auto& e : list.get_array()) {
    const json::value* w = member(e, "w");
    auto t = num(member(e, "t"));
    // One bad word refuses the whole list: skipping it would shift the indexes by which the events
    // point at words.
    if (!w || !w->is_string() || !t) return std::nullopt;
    Word word;
    word.w = std::string(w->get_string());
    word.t = *t;
    const json::value* o = member(e, "o");
    auto end = num(o ? member(*o, "e") : nullptr);
    word.e = end.value_or(*t);
    word.p = num(o ? member(*o, "p") : nullptr).value_or(1);
    // Kept beside `out` because the second pass cannot tell from `e` alone: an end equal to the
    // start may have been sent by the page.
    timed.push_back(end.has_value());
    out.push_back(std::move(word));
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (timed[i]) continue;
    // A typed word at 2.0 ends at 2.5 if the next starts at 2.5, at 2.8 if the next starts at 5.0,
    // and at 2.35 if it is the last.
    double limit = out[i].t + (i + 1 < out.size() ? 0.8 : 0.35);
    out[i].e = i + 1 < out.size() ? std::min(out[i + 1].t, limit) : limit;
    // The list's order is not checked, so the next word may start before this one; the word then
    // gets zero length instead of a negative one.
    if (out[i].e < out[i].t) out[i].e = out[i].t;
  }
  return out;
}

// `r` is a pair [first, last] of word indexes, both inclusive, in a list of `n` words. Absent and
// null count as the same, and pass only where the range is optional.
bool range_ok(const json::value* r, int n, bool required) {
  if (!r || r->is_null()) return !required;
  if (!r->is_array() || r->get_array().size() != 2) return false;
  auto a = num(&r->get_array()[0]), b = num(&r->get_array()[1]);
  // With n = 5, [3, 4] passes, while [3, 5] and [2.5, 4] fail. The bounds are tested first, so the
  // casts to int only see values that fit.
  return a && b && *a >= 0 && *a <= *b && *b < n && *a == double(int(*a)) && *b == double(int(*b));
}

// Phrases as the page sends them: each with its key words inside the word list.
bool events_ok(const json::value& events, int n) {
  if (!events.is_array()) return false;
  for (const auto& e : events.get_array())
    if (!e.is_object() || !range_ok(member(e, "acc"), n, true) || !range_ok(member(e, "l1"), n, false) ||
        !range_ok(member(e, "l3"), n, false))
      return false;
  return true;
}

// What a phrase shows: its text, its key words' place in it, whether it is hidden.
std::string signature(const std::vector<Word>& words, const Phrase& p) {
  // Key word positions are taken from the phrase's first word, so a word inserted earlier in the
  // job does not mark later phrases as changed: first 4 with key words 5 to 6 gives 1 and 2, and
  // so does first 5 with 6 to 7.
  return fmt::format("{}|{}|{}|{}", subs::phrase_text(words, p), p.acc.first - p.first(), p.acc.last - p.first(),
                     p.hide);
}

// Phrases are paired by index, not matched by content: dropping the first of three different
// phrases counts as 3, two pairs that differ and one left without a partner.
std::size_t changed_count(const std::vector<Word>& w0, const std::vector<Phrase>& p0, const std::vector<Word>& w1,
                          const std::vector<Phrase>& p1) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::max(p0.size(), p1.size()); ++i)
    if (i >= p0.size() || i >= p1.size() || signature(w0, p0[i]) != signature(w1, p1[i])) ++n;
  return n;
}

// The counterpart of words_from_page: what goes out under `o` comes back with the word and
// restores its end and `p`.
json::array page_words(const std::vector<Word>& words) {
  json::array a;
  for (const auto& w : words)
    a.push_back(json::object{{"w", w.w}, {"t", subs::round_to(w.t, 3)},
                             {"o", json::object{{"e", subs::round_to(w.e, 3)}, {"p", subs::round_to(w.p, 3)}}}});
  return a;
}

// A missing key, a value of another type and a non-object all give the empty string, which
// render() takes as the live look.
std::string text_of(const json::value& v, std::string_view key) {
  const json::value* s = member(v, key);
  return s && s->is_string() ? std::string(s->get_string()) : std::string();
}

bool valid_recipe(std::string_view r) {
  if (r.empty() || r.size() > 39) return false;
  for (char c : r)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// CFHELPER_EDITOR_SCENARIO directives.
struct Scenario {
  bool die_in_render = false;
  int slow_render_ms = 0;
};
Scenario scenario() {
  Scenario s;
  const char* env = std::getenv("CFHELPER_EDITOR_SCENARIO");
  std::string_view text = env ? env : "";
  // Directives are separated by commas and unknown ones are ignored. "slow_render=1500" waits 1500
  // ms; a value that is not a number gives 0, so no wait.
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view d = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (d == "die_in_render") s.die_in_render = true;
    if (d.starts_with("slow_render=")) s.slow_render_ms = std::atoi(std::string(d.substr(12)).c_str());
  }
  return s;
}

}  // namespace

Job::Job(fs::path dir, fs::path styles, std::string media)
    : dir_(std::move(dir)), styles_(std::move(styles)), media_(std::move(media)) {}

Reply Job::state() {
  auto job = subs::read_json(dir_ / "job" / "job.json");
  if (!job || !job->is_object()) return fail(500, "no_job");
  const json::object& j = job->get_object();
  json::object info{{"fps", j.contains("fps") ? j.at("fps") : json::value(nullptr)},
                    {"w", j.contains("w") ? j.at("w") : json::value(nullptr)},
                    {"h", j.contains("h") ? j.at("h") : json::value(nullptr)},
                    {"look", text_of(*job, "look")},
                    {"media", media_}};
  json::value events = j.contains("events") && j.at("events").is_array() ? j.at("events") : json::array();
  return {200, json::object{{"job", std::move(info)},
                            {"dur", num(j.if_contains("dur")).value_or(0)},
                            {"words", page_words(subs::words_of(*job))},
                            {"events", std::move(events)}}};
}

Reply Job::status() {
  // The render thread replaces `status_`, so the reply's copy is made under the lock.
  std::lock_guard g(m_);
  return {200, status_};
}

// Works out a result without saving anything. A null pointer or a JSON null previews the saved
// job; any other body must bring both words and events, since the events index into the words sent
// with them.
Reply Job::preview(const json::value* body) {
  std::optional<json::value> job = subs::read_json(dir_ / "job" / "job.json");
  if (!job || !job->is_object()) return fail(500, "no_job");
  std::vector<Word> words = subs::words_of(*job);
  json::value events = job->get_object().contains("events") ? job->get_object().at("events") : json::array();
  if (body && !body->is_null()) {
    auto w = words_from_page(member(*body, "words") ? *member(*body, "words") : json::value());
    const json::value* e = member(*body, "events");
    if (!w || !e || !events_ok(*e, int(w->size()))) return fail(400, "bad_body");
    words = std::move(*w);
    events = *e;
  }
  std::vector<Phrase> phrases = subs::phrases_of(events);
  std::size_t shown = 0;
  // Hidden phrases are left out of the count, but the full list still goes to srt_text.
  for (const auto& p : phrases) shown += !p.hide;
  double dur = num(job->get_object().if_contains("dur")).value_or(0);
  return {200, json::object{{"phrases", shown}, {"srt", subs::srt_text(words, phrases, dur)}}};
}

Reply Job::apply(const json::value& body) {
  const json::value* wl = member(body, "words");
  const json::value* events = member(body, "events");
  // The body is checked before the lock is taken and before the job file is read. Unlike preview,
  // an empty word list is refused here.
  auto words = wl ? words_from_page(*wl) : std::nullopt;
  if (!words || words->empty() || !events || !events_ok(*events, int(words->size())))
    return fail(400, "bad_body");
  // Held from the busy test until the thread is started, so two requests cannot both find
  // `rendering_` false and write the job file.
  std::lock_guard g(m_);
  if (rendering_) return fail(409, "busy");
  fs::path file = dir_ / "job" / "job.json";
  auto job = subs::read_json(file);
  if (!job || !job->is_object()) return fail(500, "no_job");
  json::object& j = job->get_object();
  std::vector<Word> old_words = subs::words_of(*job);
  std::vector<Phrase> old_phrases = subs::phrases_of(j.contains("events") ? j.at("events") : json::value());
  // Must come before the new words and events go into `j`, while the old ones can still be
  // compared.
  std::size_t changed = changed_count(old_words, old_phrases, *words, subs::phrases_of(*events));
  j["words"] = subs::words_json(*words);
  j["events"] = *events;
  // On failure `rendering_` is still false, so the page can apply again.
  if (!subs::write_file(file, to_json(*job))) return fail(500, "disk");
  rendering_ = true;
  // Set before the thread starts, so a status request after this reply cannot get the previous
  // render's "done".
  status_ = json::object{{"state", "render"}, {"pct", 0.0}};
  write_status(status_);
  // The thread is detached and uses `this`, so the Job must outlive the render.
  std::thread([this, changed] { render(changed); }).detach();
  return {200, json::object{{"ok", true}, {"changed", changed}}};
}

// Callers hold `m_`, which keeps the file's writes in the order of the status changes. Failures
// are ignored here: status() answers from memory.
void Job::write_status(const json::object& s) {
  std::error_code ec;
  fs::create_directories(dir_ / "edit", ec);
  subs::write_file(dir_ / "edit" / "status.json", to_json(s));
}

void Job::render(std::size_t changed) {
  Scenario sc = scenario();
  if (sc.die_in_render) std::_Exit(3);
  if (sc.slow_render_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sc.slow_render_ms));
  // Read without the lock: while `rendering_` is true, apply refuses to write this file.
  auto job = subs::read_json(dir_ / "job" / "job.json");
  std::string look = job ? text_of(*job, "look") : std::string();
  int rc;
  if (look.empty()) {
    auto project = subs::read_json(dir_ / "project.json");
    std::string recipe = project ? text_of(*project, "recipe") : std::string();
    // The recipe is read from a file and becomes an argument, so a missing or malformed name is
    // replaced by "base".
    rc = subs::titles_main({dir_.string(), valid_recipe(recipe) ? recipe : "base", styles_.string()});
  } else {
    {
      // The lock covers just this update; holding it through render_main would block status() for
      // the whole render.
      std::lock_guard g(m_);
      status_["pct"] = 0.1;
      write_status(status_);
    }
    rc = subs::render_main({dir_.string(), styles_.string()});
  }
  std::lock_guard g(m_);
  // Cleared under the same lock that sets the final status, so a page that sees "done" or "error"
  // can apply at once without getting "busy".
  rendering_ = false;
  if (rc == 0)
    status_ = json::object{{"state", "done"}, {"pct", 1.0}, {"changed", changed}};
  else
    status_ = json::object{{"state", "error"}, {"error", "render"}};
  write_status(status_);
}

}  // namespace cfh::editor
