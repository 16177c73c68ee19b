// The subtitle engine runner: one stage of the engine (`cfhelper subs <stage> …`) for one job as a
// child process, its output lines turned into "subs-progress" events and into the stage's
// outcome, and the two registries through which a running job is stopped.
//
// Locks: the stop requests and the engine processes each have their own, and no operation holds
// both. Nothing waits for a process while holding the map's lock: the runner takes its process out
// after it has ended, a stop takes it out first and then ends it and waits, so when a stop returns
// no engine of that job runs any more.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::subs {

namespace fs = std::filesystem;

struct SubsEngine {
  fs::path program;                     // <data root>/helper/cfhelper/cfhelper
  std::vector<std::string> leading;     // arguments before the stage's own: none
  fs::path cwd;                         // the program's folder
};

// A failed step of a job: a short code word and a text (may be empty).
struct SubsEngineError {
  std::string code;
  std::string text;
};

// The engine, when it and its subtitle script are laid out under the data root.
std::optional<SubsEngine> resolve_subs_engine();

struct RunOutcome {
  bool ok = false;
  std::string result;    // the text after DONE
  SubsEngineError error;  // when not ok
};

// Runs the engine with `args` after its leading arguments and blocks until it has ended. Every
// INFO text is appended to `info_lines`.
RunOutcome run_subs_engine(std::string_view id, const std::vector<std::string>& args,
                           std::vector<std::string>& info_lines);

// Records the stop request and ends the job's engine if one runs; returns once it has ended.
void stop_subs_job(std::string_view id);
bool is_subs_job_stopped(std::string_view id);
void clear_stop_request(std::string_view id);
// The ids that have an engine running now (for the module swap, which stops each of them).
std::vector<std::string> running_engine_ids();

// One "subs-progress" event {id, stage, pct, text} to every window; pct null when not finite.
void emit_subs_progress(std::string_view id, std::string_view stage, double pct, std::string_view text);

// One output line of the engine, as the runner reads it.
struct EngineLine {
  enum class Kind { none, progress, info, done, err } kind = Kind::none;
  std::string stage;  // progress
  double value = 0;   // progress, clamped to 0..1
  std::string text;   // info text, done result, err text
  std::string code;   // err
};
EngineLine parse_engine_line(std::string_view line);

// The account token and the vendor's base address ending in a slash, as the engine gets them.
std::string engine_token();
std::string engine_api_base();

}  // namespace tw::subs
