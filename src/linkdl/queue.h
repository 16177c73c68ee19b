// The queue of the link downloader: the one worker thread that runs the queued items one at a
// time through the download job, the ways into it (queue_linkdl_item, the cancel requests), the
// item ids, the change of one item in place, and the spacing of "linkdl-item" events
// (record_emit: at most one progress event per item every 200 ms; stage events always go).
//
// Locks: the lock of LdShared, the cancelled ids' (runner.h) and the emit times'. None is held
// while another is taken, and none while a job runs, an event is sent or linkdl.json is written.
#pragma once

#include "linkdl/failures.h"
#include "linkdl/records.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::linkdl {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// A new item id: the unix time in milliseconds in lower-case hex, then the low 12 bits of a
// process-wide counter (1 at start) as three hex digits.
std::string new_item_id();

// The item made ready to run again: queued, its progress, failure and finish cleared.
LdItem reset_linkdl_item(LdItem it);

// With `insert`, the item goes to the head of the list (replacing one of the same id; the oldest
// finished items go while the list is over 500); its id joins the queue either way, the worker
// wakes, the item is sent and the list saved. Returns the item.
LdItem queue_linkdl_item(LdItem item, bool insert);

// Raises or lowers the cancel request of an id.
void set_linkdl_cancel(const std::string& id, bool on);

// Whether an event for the item may go now: always when forced, else when its last one is
// 200 ms old or more. Records the time when it answers yes.
bool record_emit(const std::string& id, bool forced, SteadyClock::time_point now = SteadyClock::now());

// Changes the item with this id under the state lock and returns a copy; none when it is gone.
std::optional<LdItem> change_linkdl_item(const std::string& id, const std::function<void(LdItem&)>& change);

// One stage of a job: the state, the stage text and the numbers given; the event always goes and
// the list is saved. An item that is gone is passed over.
void set_item_stage(const std::string& id, std::string_view state, std::string_view stage,
                    std::optional<double> pct = 0.0, std::optional<std::uint64_t> total = std::nullopt);

// The worker's record of a job's end: done with its path and size, or canceled/error with the
// class and its message; the event, the save, the log line, and a cancelled job's folder gone.
void record_job_outcome(const std::string& id, const std::expected<fs::path, LdFailure>& outcome,
                        bool cancel_requested, double seconds);

// Starts the worker thread once.
void start_linkdl_worker();

}  // namespace tw::linkdl
