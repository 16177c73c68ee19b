// The downloader's progress lines of one download run turned into the item's received bytes,
// total, fraction, speed and time left, and the watch on its rate: a run that stays under
// 100,000 bytes a second over 20 seconds, after its first 30, is stopped as "slow".
//
//   LdProgressState st{.sizes = {video.size, audio.size}, .start = SteadyClock::now(), .id = id};
//   spawn_with_line_reader(id, false, cmd, [&](const LineEvent& e) { return download_progress_line(st, e); });
#pragma once

#include "linkdl/queue.h"
#include "linkdl/runner.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::linkdl {

struct LdProgressState {
  std::int64_t index = -1;           // the file being downloaded, from 0; -1 before the first
  std::uint64_t current = 0;         // bytes of it so far
  std::vector<std::uint64_t> sizes;  // one per chosen format, video first
  double speed = 0;                  // bytes a second, as last reported
  std::deque<std::pair<SteadyClock::time_point, std::uint64_t>> samples;  // (time, got), oldest first
  SteadyClock::time_point start;
  std::string id;
};

// The numbers the item shows, worked out from the state.
struct LdProgressNumbers {
  std::uint64_t got = 0, total = 0;
  double pct = 0, speed = 0, eta = 0;
};

// Reads one line (or a tick) into the state and the item; sends the item at most every 200 ms.
// "slow" when the run should stop.
std::optional<std::string> download_progress_line(LdProgressState& st, const LineEvent& e,
                                                  SteadyClock::time_point now = SteadyClock::now());

// The state's numbers after the line (steps before the item is touched); `slow` set by the rate watch.
LdProgressNumbers read_progress_line(LdProgressState& st, const LineEvent& e, SteadyClock::time_point now,
                                     bool& slow);

}  // namespace tw::linkdl
