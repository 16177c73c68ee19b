// The stdio transport: one JSON request a line on stdin, replies and events as JSON lines on
// stdout. In: {"id":N,"cmd":"name","args":{...},"window":"main"} and shell events such as
// {"shell":"tray","item":"quit"}. Out: {"id":N,"ok":V} / {"id":N,"err":V} and
// {"event":"name","payload":P,"window":"main"}.
#pragma once

#include "core/json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {

// Reads stdin until it ends, then waits for the calls still running and returns the exit code.
// Shell events are handed to `on_shell_event` on the reading thread, which takes the next line
// only once it returns: a host that hands the event to its main thread waits for it there.
int run_stdio(const std::function<void(const json::object&)>& on_shell_event);

// Writes one event line; window none (every window) is written as "window":null. Safe from
// any thread.
void stdio_emit(std::string_view event, const json::value& payload,
                const std::optional<std::string>& window);
// The same with the payload's JSON text, placed in the line as it is.
void stdio_emit_text(std::string_view event, std::string_view payload, const std::optional<std::string>& window);

// Takes standard output for the JSON lines alone: the channel keeps the original descriptor and
// whatever else writes to standard output (the log's echo) goes to standard error from then on.
// Called before start-up logs anything; run_stdio calls it too. Idempotent.
void stdio_claim_stdout();

}  // namespace tw::shell
