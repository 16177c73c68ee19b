// Usage analytics: one process-wide queue of named events in memory, sent in batches of 100 to
// /api_analytics.php by the ping loop, by a flush of its own once 20 events wait, and once more at
// quit. Everything here obeys the configuration's `telemetry_enabled`: while it is off no event
// enters the queue and the quit sends nothing.
//
// State: the queue behind its lock, the last view the page opened behind another (the two are
// never held together, and neither while a request is on the wire); flags and times are atomics.
#pragma once

#include "account/vendor_post.h"
#include "core/app.h"
#include "core/http.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::account {

inline constexpr std::size_t kBatchEvents = 100;
inline constexpr std::size_t kFlushThreshold = 20;
inline constexpr std::size_t kKeptAfterFailure = 500;
inline constexpr std::size_t kKeptAtQuit = 100;
inline constexpr std::size_t kMaxPayloadChars = 255;
// After a failed send, no flush of the threshold's for this long.
inline constexpr std::int64_t kFailurePauseSeconds = 60;

// The fields every telemetry message carries.
inline constexpr const char* kTelemetryOs = "linux";

// `log_usage`: the name trimmed and lower-cased, kept only when it is 2 to 40 characters of
// a-z, 0-9 and "_"; a "view_open" also sets the current view (whether or not telemetry is on).
void log_usage(std::string_view event, std::optional<std::string_view> payload);

// Queues one event (its payload cut to 255 characters) unless telemetry is off, and starts a
// flush of its own when 20 or more wait, no send failed in the last minute and no such flush runs.
void enqueue_usage_event(std::string_view event, std::string_view payload);

// Sends what the queue holds in batches of 100, oldest first, at most `batch_limit` batches (none:
// all). A batch answered 2xx or 4xx is done with; after any other outcome nothing more is sent in
// this call and the unsent events go back to the front of the queue, which keeps its newest 500.
void flush_analytics(const http::Client& client, std::optional<std::size_t> batch_limit);

// The quit step: `end_download_child` first (every call), then once per process "app_quit"
// queued (the queue cut to its newest 100) and one batch sent within 3 s.
void track_app_quit(const std::function<void()>& end_download_child);

// Empties the queue (the ping loop, while telemetry is off).
void drop_queued_events();

// Writes "статистика: <label> → нет связи" or "… → <status>" when the outcome differs from the
// last one of its slot ("ping", "события", every other label).
void log_stat_line(std::string_view label, Outcome outcome);

// The view the page last opened (at most 20 of a-z, 0-9, "_"); empty before the first.
std::string current_view();

// `usage_touch`: the user did something now.
void usage_touch();
// Whether the last touch was less than 61 s before `now_unix` (a clock set back counts as 0 s).
bool active_at(std::int64_t now_unix);

// Whole seconds since 1970 (0 before it).
std::int64_t unix_now();

// ---- for tests ----
std::size_t queued_count();
std::vector<std::string> queued_names();
bool threshold_flush_running();
void reset_usage_for_tests();

}  // namespace tw::account
