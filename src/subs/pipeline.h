// The subtitle job pipeline: each running job has a worker thread of its own that takes it
// through its stages (words, phrases, then titles for a live look or the look's job and render
// for an effects look, then placing on the editor's timeline), one engine run a stage. The passes
// of different jobs never run at once: a worker holds the run lock from the end of its "queue"
// step to its end. Every step is recorded in project.json and sent as "subs-progress".
//
// Locks: the running set, the stop requests and the engine processes each have their own and are
// taken one at a time; only a worker holding the run lock takes the others, briefly.
#pragma once

#include "core/json.h"
#include "subs/engine.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::subs {

namespace fs = std::filesystem;

enum class RunMode : std::uint8_t {
  full = 0,     // every stage not done yet, then titles
  restyle = 1,  // titles again in the new style, the user's edits on the timeline kept
  rebuild = 2,  // titles (or the look's job and render) again, without words and phrases
  movie = 3,    // a movie render: refused with "no_mov"
};

// Asks for a worker for the job and returns at once; nothing happens when it has one. Fails only
// when no thread could be started.
std::expected<void, std::string> spawn_subs_job_thread(std::string_view id, RunMode mode,
                                                       std::optional<std::string> recipe);

bool is_subs_job_running(std::string_view id);

// One line of segments.tsv for a timeline segment, or none for a clip without a usable path.
std::optional<std::string> timeline_segment_line(const json::value& clip);

// The shortest decimal that reads back as the same double, never with an exponent (0, 12.5,
// 100000, 0.04).
std::string decimal(double v);

// The recipe a job makes its titles in: its project's recipe when it is 1 to 39 letters, digits,
// "-" or "_", else "base".
std::string read_subs_recipe(const fs::path& dir);
bool is_valid_recipe(std::string_view r);

// The look text of a recipe's effects look in catalog.tsv ("look=<2>/<3>&vfx=<6 or ->&enter=none
// &exit=own"), or none for a live look.
std::optional<std::string> effects_look(const fs::path& catalog, std::string_view recipe);

// Test seam: waits until no worker runs (for at most `limit`).
bool wait_for_workers(std::chrono::milliseconds limit);

}  // namespace tw::subs
