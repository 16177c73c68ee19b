/*
 * Runs subtitle jobs on detached worker threads. spawn_subs_job_thread puts the id in the running
 * set and starts subs_job_thread, which waits for the run lock, then calls subs_run_job until a
 * pass ends with the recipe that project.json still holds. A pass hands the job folder to the
 * engine stage by stage, and files left there (words.json, resp.txt, job/job.json) decide which
 * stages can be skipped. An engaged optional error ends the pass and becomes the job's "stopped"
 * or "error" state. The running set has its own mutex, and a condition variable tells waiters when
 * an id leaves it.
 */
#include "subs/pipeline.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/store.h"
#include "subs/jobs.h"
#include "subs/place.h"
#include "subs/timeline.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace tw::subs {

namespace {

// Function-local statics are built on first use, and C++ makes that initialisation thread-safe, so
// the set, its mutex and its condition variable do not depend on start-up order.
std::mutex& running_lock() {
  static std::mutex m;
  return m;
}
std::condition_variable& running_changed() {
  static std::condition_variable c;
  return c;
}
// Guarded by running_lock(). std::less<> lets find and contains take a string_view without
// building a std::string.
std::set<std::string, std::less<>>& running_jobs() {
  static std::set<std::string, std::less<>> s;
  return s;
}

// Passes of different jobs run one at a time.
std::mutex& run_lock() {
  static std::mutex m;
  return m;
}

// Notifies after the mutex is released, so a woken waiter can take it at once.
void leave_running(std::string_view id) {
  {
    std::lock_guard g(running_lock());
    if (auto it = running_jobs().find(id); it != running_jobs().end()) running_jobs().erase(it);
  }
  running_changed().notify_all();
}

// Lives as long as its worker, across repeated passes; only recipe_used is reset between them.
struct Context {
  fs::path dir;
  std::string id;
  RunMode mode;
  std::vector<std::string> info;  // every engine run's INFO lines, over all passes
  std::string recipe_used;
};

// The state is written before the event goes out, so a page that reloads the record on the event
// finds the new stage.
void set_subs_stage(const fs::path& dir, std::string_view id, std::string_view stage) {
  (void)update_project_json(dir, [&](json::object& o) { o["state"] = json::string(stage); });
  emit_subs_progress(id, stage, 0, "");
}

// A missing file and an empty one both give 0, which is how an empty resp.txt counts as phrases
// not done.
std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// A pixel measure for the engine's command line: whole, 0 when not above 0, capped at 32 bits.
std::string pixels(double v) {
  // Written as a negation so that NaN lands here too. Fractions are cut, not rounded: 1920.9 gives
  // "1920".
  if (!(v > 0)) return "0";
  if (v > 4294967295.0) return "4294967295";
  return std::to_string(static_cast<std::uint64_t>(v));
}

std::optional<SubsEngineError> run(Context& c, std::vector<std::string> args) {
  RunOutcome o = run_subs_engine(c.id, args, c.info);
  if (o.ok) return std::nullopt;
  return o.error;
}

SubsEngineError failure(std::string code) { return {std::move(code), {}}; }

// A timeline job gives the engine a list of segments and the timeline's measures, since its sound
// may come from several files; a file job gives it the one media path.
std::optional<SubsEngineError> words_stage(Context& c, const json::object& p, bool timeline_job) {
  set_subs_stage(c.dir, c.id, "words");
  std::string dir = c.dir.string();
  if (timeline_job) {
    json::value tl = read_json_value_file(c.dir / "timeline.json");
    if (!tl.is_object()) return failure("no_media");
    const json::object& t = tl.get_object();
    auto seg = t.find("segments");
    if (seg == t.end() || !seg->value().is_array()) return failure("no_media");
    // A timeline without a clip on an audio track has no voice to recognise: said apart from
    // clips whose files are gone.
    if (seg->value().get_array().empty()) return failure("no_audio");
    std::string text;
    for (const json::value& clip : seg->value().get_array())
      if (auto line = timeline_segment_line(clip)) text += *line;
    // There were clips, but not one had a path that can be written as a line.
    if (text.empty()) return failure("no_media");
    fs::path tsv = c.dir / "segments.tsv";
    (void)store::write_atomic(tsv, text);
    return run(c, {"subs", "words", tsv.string(), dir, "--dur", decimal(json::number_of(t, "dur")), "--w",
                   pixels(json::number_of(t, "w")), "--h", pixels(json::number_of(t, "h")), "--fps",
                   decimal(json::number_of(t, "fps"))});
  }
  std::string media = json::text_of(p, "media");
  if (media.empty() || !present(media)) return failure("no_media");
  return run(c, {"subs", "words", media, dir});
}

// One pass over the job's stages.
std::optional<SubsEngineError> subs_run_job(Context& c) {
  // A snapshot taken at the start of the pass; later updates to project.json do not show in p. The
  // recipe is therefore read again from disk below.
  json::object p = load_project_json(c.dir);
  bool timeline_job = json::text_of(p, "kind") == "timeline";
  std::string dir = c.dir.string();

  if (c.mode == RunMode::full) {
    if (timeline_job)
      if (auto e = subs_refresh_timeline_words(c.dir)) return e;
    if (!present(c.dir / "words.json"))
      if (auto e = words_stage(c, p, timeline_job)) return e;
    // Both signs are needed: text in resp.txt and the mark set once the engine run succeeded. A
    // run that broke off after writing part of resp.txt has no mark from this step and is
    // repeated.
    bool phrases_done = size_or_zero(c.dir / "resp.txt") > 0 && p.contains("phrases_ok");
    if (!phrases_done) {
      set_subs_stage(c.dir, c.id, "phrases");
      if (auto e = run(c, {"subs", "phrases", dir})) return e;
      // c.info also holds the lines of a words run made earlier in this pass, so a matching line
      // from either run sets the flag.
      bool heuristic = false;
      for (const auto& line : c.info)
        if (line.starts_with("heuristic")) heuristic = true;
      (void)update_project_json(c.dir, [&](json::object& o) {
        o["phrases_ok"] = true;
        o["heuristic"] = heuristic;
      });
    }
  }

  std::string recipe = read_subs_recipe(c.dir);
  c.recipe_used = recipe;
  if (c.mode == RunMode::movie) return failure("no_mov");
  auto root = local_data_root();
  if (!root || !present(*root / "subs" / "styles.json")) return failure("no_styles");
  fs::path styles = *root / "subs";
  // Reuse needs an existing job.json and a mode other than full; a full run builds the job again
  // because its words or phrases may be new.
  bool may_restyle = present(c.dir / "job" / "job.json") && c.mode != RunMode::full;

  // An engaged look means an effects recipe: the job is built or restyled with that look, rendered
  // to clips and placed as clips. Otherwise the live branch below makes titles.
  if (auto look = effects_look(styles / "catalog.tsv", recipe)) {
    if (auto e = run(c, {"subs", may_restyle ? "restyle" : "job", dir, *look})) return e;
    set_subs_stage(c.dir, c.id, "render");
    if (auto e = run(c, {"subs", "render", dir, styles.string()})) return e;
    (void)update_project_json(c.dir, [](json::object& o) { o["look_kind"] = "fx"; });
    if (timeline_job) {
      set_subs_stage(c.dir, c.id, "place");
      subs_place_result(c.id, c.dir);
    }
    return std::nullopt;
  }
  if (!may_restyle)
    if (auto e = run(c, {"subs", "job", dir, ""})) return e;
  set_subs_stage(c.dir, c.id, "titles");
  if (auto e = run(c, {"subs", "titles", dir, recipe, styles.string()})) return e;
  (void)update_project_json(c.dir, [](json::object& o) { o["look_kind"] = "live"; });
  // Edits are carried over only in restyle mode, which includes a repeat pass, since the worker
  // switches to restyle before it.
  if (timeline_job) {
    set_subs_stage(c.dir, c.id, "place");
    subs_place_titles(c.id, c.dir, c.mode == RunMode::restyle);
  }
  return std::nullopt;
}

struct Start {
  std::string id;
  RunMode mode;
  std::optional<std::string> recipe;
};

void subs_job_thread(const Start& s) {
  auto dir = subs_job_dir(s.id);
  if (!dir) {
    leave_running(s.id);
    return;
  }
  set_subs_stage(*dir, s.id, "queue");
  // Taken after the "queue" stage is announced, so a waiting job shows as queued. Declared outside
  // the try block, it outlives the Leave object inside.
  std::unique_lock run_guard(run_lock());
  // Whatever way the worker ends, its id leaves both registries before the run lock goes.
  struct Leave {
    const std::string& id;
    ~Leave() {
      leave_running(id);
      clear_stop_request(id);
    }
  };
  try {
    Leave leave{s.id};
    if (s.recipe && !s.recipe->empty())
      (void)update_project_json(*dir, [&](json::object& o) { o["recipe"] = json::string(*s.recipe); });
    (void)update_project_json(*dir, [](json::object& o) {
      // Emptied at the start so that an earlier failure does not stay on the record of a run that
      // succeeds.
      o["err"] = "";
      o["err_text"] = "";
    });
    Context c{*dir, s.id, s.mode, {}, {}};
    std::optional<SubsEngineError> failed;
    for (;;) {
      c.recipe_used.clear();
      failed = subs_run_job(c);
      if (failed) break;
      // Catches a recipe changed while the pass ran: if the pass used "base" and project.json now
      // says "neon", a second pass restyles to "neon". The same worker must do this, because
      // spawn_subs_job_thread starts nothing for a running id. A stop request prevents the repeat.
      if (read_subs_recipe(c.dir) != c.recipe_used && !is_subs_job_stopped(s.id)) {
        c.mode = RunMode::restyle;
        continue;
      }
      break;
    }
    if (!failed) {
      set_subs_stage(*dir, s.id, "done");
      // set_subs_stage sends progress 0, so a second event carries the full 1.
      emit_subs_progress(s.id, "done", 1, "");
    } else if (failed->code == "stopped") {
      set_subs_stage(*dir, s.id, "stopped");
    } else {
      log::line(fmt::format("subs: {} — ошибка {} {}", s.id, failed->code, failed->text));
      (void)update_project_json(*dir, [&](json::object& o) {
        o["state"] = "error";
        o["err"] = json::string(failed->code);
        o["err_text"] = json::string(failed->text);
      });
      emit_subs_progress(s.id, "error", 0, failed->code);
    }
  } catch (const std::exception& e) {
    // An exception that left the thread function would call std::terminate and end the whole
    // program.
    log::report_panic("subs worker", e.what());
  } catch (...) {
    log::report_panic("subs worker", "");
  }
}

}  // namespace

std::expected<void, std::string> spawn_subs_job_thread(std::string_view id, RunMode mode,
                                                       std::optional<std::string> recipe) {
  {
    // The check and the insertion share one lock, so two simultaneous calls cannot both start a
    // worker for an id.
    std::lock_guard g(running_lock());
    if (running_jobs().contains(id)) return {};
    running_jobs().emplace(id);
  }
  // A stop request left from an earlier run would otherwise count against the new one. It is
  // cleared before the thread exists, so a stop asked of the new worker is not lost here.
  clear_stop_request(id);
  try {
    std::thread(subs_job_thread, Start{std::string(id), mode, std::move(recipe)}).detach();
  } catch (const std::system_error& e) {
    // Without this the id would count as running for good and later calls would start nothing.
    leave_running(id);
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

bool is_subs_job_running(std::string_view id) {
  std::lock_guard g(running_lock());
  return running_jobs().contains(id);
}

bool wait_for_workers(std::chrono::milliseconds limit) {
  std::unique_lock g(running_lock());
  // The predicate runs with the mutex held and is tested before waiting, so an empty set returns
  // true at once; false means the limit passed with ids still in the set.
  return running_changed().wait_for(g, limit, [] { return running_jobs().empty(); });
}

std::string decimal(double v) {
  if (!std::isfinite(v)) return "0";
  // Also catches negative zero, which to_chars would write as "-0".
  if (v == 0) return "0";
  // Fixed notation can be long: the largest double has 309 digits and the smallest ones need over
  // 320 decimals, so 400 characters hold any finite value.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::optional<std::string> timeline_segment_line(const json::value& clip) {
  if (!clip.is_object()) return std::nullopt;
  const json::object& o = clip.get_object();
  std::string path = json::text_of(o, "path");
  // Tab and newline separate fields and rows in segments.tsv, so a path holding either would break
  // the table.
  if (path.empty() || path.find_first_of("\t\n") != std::string::npos) return std::nullopt;
  // The first key wins by being present, whatever its value. A clip with path "a.mov", in 1.5, out
  // 4 and start 10 but no "at" gives the fields a.mov, 1.5, 4, 10.
  auto pick = [&](std::string_view key, std::string_view other) {
    return json::number_of(o, o.contains(key) ? key : other);
  };
  return fmt::format("{}\t{}\t{}\t{}\n", path, decimal(pick("in", "src_in")), decimal(pick("out", "src_out")),
                     decimal(pick("at", "start")));
}

bool is_valid_recipe(std::string_view r) {
  if (r.empty() || r.size() > 39) return false;
  for (char ch : r) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
              ch == '_';
    if (!ok) return false;
  }
  return true;
}

std::string read_subs_recipe(const fs::path& dir) {
  std::string r = json::text_of(load_project_json(dir), "recipe");
  return is_valid_recipe(r) ? r : "base";
}

std::optional<std::string> effects_look(const fs::path& catalog, std::string_view recipe) {
  auto text = json::read_file(catalog.string());
  if (!text) return std::nullopt;
  for (std::string_view line : text_lines(*text)) {
    auto f = split_tabs(line);
    // The first complete row for the recipe wins. Fields neon, a, b, x, y and an empty sixth give
    // "look=a/b&vfx=-&enter=none&exit=own".
    if (f.size() < 6 || f[0] != recipe || f[1].empty() || f[2].empty()) continue;
    return fmt::format("look={}/{}&vfx={}&enter=none&exit=own", f[1], f[2], f[5].empty() ? "-" : f[5]);
  }
  return std::nullopt;
}

}  // namespace tw::subs
