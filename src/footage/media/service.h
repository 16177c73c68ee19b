// The preview service: the one child process that makes every poster, sheet and playable copy of
// footage, spoken to in JSON lines through core/line_engine. It starts on the first request, is
// kept for every later one, and is stopped on a time-out, while modules change and when the
// engine host asks.
//
//   auto r = footage::preview_request({{"cmd", "basic"}, {"path", p}, {"key", id}, {"out", cache}},
//                                     id, kind_timeout(PreviewKind::basic));
//   if (!r) log(r.error());  // "not_installed", "spawn: …", "exited", "timeout", the service's error
//
// Requests may come from any number of threads at once; none holds a lock while it waits.
#pragma once

#include "core/json.h"
#include "footage/state.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::footage {

namespace fs = std::filesystem;

// The command word and the time-out of each preparation kind.
std::string_view kind_cmd(PreviewKind k);
std::chrono::seconds kind_timeout(PreviewKind k);
inline constexpr std::chrono::seconds kThumbTimeout{60};

struct PreviewLauncher {
  fs::path program;
  std::vector<std::string> args;
  std::optional<fs::path> cwd;
};

// TW_FOOT_PY (with TW_FOOT_SCRIPT) when set and not empty, else the helper engine's fprev under
// the data root; none when what it names is missing.
std::optional<PreviewLauncher> locate_preview_service();

using PreviewReply = std::expected<json::object, std::string>;

// Sends one request (its keys in order; "id" is added last) and waits for the reply: the object
// when its "ok" is true, else its "error" (at most 200 characters) or one of the words above. A
// time-out stops the service for every request then waiting. Progress lines of the request go
// to the page as footage-progress {id: label, pct}.
PreviewReply preview_request(json::object request, const std::string& label, std::chrono::seconds timeout);

// Ends the running service, if any, and waits until it has exited; the requests waiting on it
// fail with "exited".
void stop_preview_service();

// Stops the service within about 100 ms whenever modules start to change. Never returns.
void engine_change_watcher();

// Whether a service process is recorded now (running, or ended and not yet noticed).
bool preview_service_recorded();

}  // namespace tw::footage
