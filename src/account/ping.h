// The telemetry ping: once a minute, while telemetry is on, the thread tells /api_corvel_ping.php
// that this copy runs (account, computer, system, version, whether the main window shows, whether
// the user did anything in the last minute, the page's view, the time since start), then sends
// the waiting usage events. While telemetry is off it sends nothing and empties the usage queue.
#pragma once

#include "account/records.h"
#include "core/app.h"

#include <chrono>

namespace tw::account {

// The body of one ping, as it is at `now`.
PingBody ping_body(App& app, std::chrono::steady_clock::time_point start);

// The ping thread's body; never returns. The pause between cycles is 60 s ($TW_PING_INTERVAL_MS
// sets another, for tests).
[[noreturn]] void telemetry_ping_loop(App& app, std::chrono::steady_clock::time_point start);

}  // namespace tw::account
