// The preparation worker: one thread that decides every picture and copy the library needs, and
// has a few of them made at once on threads of its own, so that a long job does not hold up the
// posters behind it and a job it takes goes to the service at once. Each cycle it takes, in this
// order, a thumb job, the latest ask of the prepare queue (the posters its items lack, then their
// basic runs), the front of the loop queue (an item busy with another job waits), or the best
// candidate of a pass over the whole library; each job's result is written into the item as it
// comes; it keeps the byte count and the counters the page shows.
//
// The choosing and the writing are functions of the state (the caller holds the footage lock),
// so that the rules can be checked without a service.
#pragma once

#include "core/json.h"
#include "footage/state.h"

#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tw::footage {

struct PrepJob {
  std::string id, path;
  PreviewKind kind = PreviewKind::basic;
  bool operator==(const PrepJob&) const = default;
};

// Jobs made at once, thumbs among them; of them at most one scrub sheet or view copy of the
// whole-library pass, and the pass's jobs leave one place for what the page asks for.
inline constexpr std::size_t kJobsAtOnce = 3;
inline constexpr std::size_t kLongJobsAtOnce = 1;

// What one cycle does. `wait`: nothing can start now while jobs run (the stretch goes on).
struct Cycle {
  enum class What { idle, thumb, job, wait } what = What::idle;
  ThumbJob thumb;           // thumb: the job, with its poster path below
  std::string poster;
  bool of_item = false;     // thumb: the poster of an item the page asks for, ahead of its preparation
  std::uint64_t cancels = 0;  // thumb: footage_thumbs_cancel calls when it was taken
  PrepJob job;              // job: started (counted, its id busy)
  bool stretch_ended = false;  // idle: a stretch of work has just ended (the page's line goes)
  // Thumbs whose poster was there already: their footage-thumb payloads.
  std::vector<json::object> answered;
};

// Steps of one cycle under the footage lock: answers the thumbs that need no request, then
// chooses; a chosen job is started (its id busy and running, the counters set), an idle cycle
// (nothing to choose, nothing running) resets them.
Cycle choose_work(FootState& st, std::chrono::steady_clock::time_point now);

// How a request's failure counts: a missing service is transient (tried again later, nothing
// marked); "exited" is transient the first time for a job (another request's time-out ends the
// service for all), real the second time (a file that ends the service is not tried for ever).
enum class Failure { transient, real };

using JobResult = std::expected<json::object, std::string>;

// Writes a finished job into the state (the caller holds the lock) and returns the items to send.
// `failure` is the class of an error result.
std::vector<FootItem> finish_job(FootState& st, const PrepJob& job, const JobResult& r, Failure failure);

// Starts the worker thread; later calls do nothing.
void start_preparation_worker();

}  // namespace tw::footage
