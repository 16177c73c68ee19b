// What the page asks the preparation worker for first: the prepare and loop queues, the whole
// library switch, the last-use times that order eviction, and the worker's wake signal. Each
// edit is a short change under the footage lock, then a wake.
#pragma once

#include "footage/state.h"

#include <chrono>
#include <string>
#include <vector>

namespace tw::footage {

inline constexpr std::size_t kPrepareQueueMax = 300;
inline constexpr std::size_t kLoopQueueMax = 80;
inline constexpr std::size_t kLoopAskMax = 40;

// The worker's wake: a flag under a lock of its own. A kick while the worker is busy is kept
// for its next wait. Never taken while the footage lock is held.
void wake_worker();
// A job's end: a place is free for the next job. It wakes the worker like a kick, except in the
// pause after a transient failure, which only a kick ends.
void job_ended();
// Waits until woken (by a kick, or a job's end unless `asks_only`) or `limit` has passed, then
// lowers both flags.
void wait_for_wake(std::chrono::milliseconds limit, bool asks_only = false);

// The id's last use is now. The caller holds the footage lock.
void touch_cache_key(FootState& st, const std::string& id);

// The queue edits of the commands; the caller holds the footage lock.
// front: the ids stand at the front in the order given, each once; else their errors are
// cleared so that the background pass takes them again.
void queue_prepare(FootState& st, const std::vector<std::string>& ids, bool front);
// The last 40 ids at the front of the loop queue, in list order.
void queue_loops(FootState& st, const std::vector<std::string>& ids);
// A switch that cannot be stored in footage.json is the reply, and nothing changes.
std::expected<void, std::string> set_prepare_all(FootState& st, bool on);

}  // namespace tw::footage
