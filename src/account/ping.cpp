/*
 * Takes a snapshot of the running program and sends it in an endless loop. Each cycle reads the
 * telemetry setting afresh, so a change takes effect at the next one; the ping goes first and the
 * queued events follow over the same client.
 */
#include "account/ping.h"

#include "account/token.h"
#include "account/usage.h"
#include "account/vendor_post.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/http.h"
#include "core/vendor.h"
#include "platform/platform.h"

#include <charconv>
#include <optional>
#include <thread>

namespace tw::account {

using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds interval() {
  if (auto v = platform::env("TW_PING_INTERVAL_MS")) {
    long ms = 0;
    auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
    // The whole text must be a positive number: "500" gives 500 ms, while "500ms", "0" and "-5"
    // fall back to 60 s.
    if (ec == std::errc() && p == v->data() + v->size() && ms > 0) return std::chrono::milliseconds(ms);
  }
  return 60s;
}

}  // namespace

PingBody ping_body(App& app, std::chrono::steady_clock::time_point start) {
  auto main = app.window("main");
  // Measured on the steady clock, so changing the system time does not shift the uptime.
  auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  return PingBody{.token = read_auth_token(),
                  .hwid = computer_id(),
                  .os = kTelemetryOs,
                  .os_ver = http::os_version_text(),
                  .version = kAppVersion,
                  .dev = false,
                  .session = http::session_id(),
                  .visible = main && main->is_visible(),
                  .active = active_at(unix_now()),
                  .view = current_view(),
                  .uptime = static_cast<std::uint64_t>(std::max<std::int64_t>(up, 0))};
}

void telemetry_ping_loop(App& app, std::chrono::steady_clock::time_point start) {
  // One client for every ping and flush, made by the first cycle that sends: a run with
  // telemetry off never sets up the HTTP library for it.
  std::optional<http::Client> client;
  // Read once before the loop; a later change of the variable has no effect.
  const auto pause = interval();
  for (;;) {
    if (current_config()->telemetry_enabled) {
      if (!client) client = client_of(5s, 15s);
      log_stat_line("ping", post_json(*client, vendor::kPingPath, json::to_text(ping_body(app, start))));
      flush_analytics(*client, std::nullopt);
    } else {
      drop_queued_events();
    }
    // The pause begins after the sending is done, so a slow server stretches the cycle.
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace tw::account
