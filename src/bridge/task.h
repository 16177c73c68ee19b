// Bridge tasks: one operation with arguments written as task.txt into the bridge folder, performed
// by the bridge script inside the editor and answered in task_result.json. One task at a time in
// the whole process.
#pragma once

#include "core/json.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::bridge {

namespace fs = std::filesystem;

// The operations a task may name, compared byte for byte.
bool is_task_op(std::string_view op);

// task.txt for one task, or the outcome word ("bad_args", "no_file") of the first argument that
// fails its check. Nothing is written here.
std::expected<std::string, std::string> task_text(std::string_view op, const json::value& args,
                                                  std::string_view id);

// A title's text field for a TITLE line: tabs to blanks, CR dropped, LF as backslash-n.
std::string task_title_text(const json::value& title, std::string_view key);

// task_result.json parsed; none when missing, unreadable or not JSON.
std::optional<json::value> read_task_result(const fs::path& dir);

// "resolve|" + the text of a system error.
std::string resolve_error_text(std::string_view system_text);

// Asks the running editor, through its script runner, to start the bridge. Whether the runner
// reported that the request went through.
bool kick_bridge();

// Performs one task: its data, or an outcome word ("bad_args", "no_file", "busy", "offline",
// "no_answer", "timeout", the script's code, "resolve|" + a text).
std::expected<json::value, std::string> davinci_bridge_run(std::string_view op, const json::value& args);
// The same for work that has just found the editor's process running (is_resolve_running) and
// must not sleep on a bridge that is not there: the heartbeat is read once, without the
// retries, and the process table is not read again; a silent bridge is still woken as above.
std::expected<json::value, std::string> davinci_bridge_run_now(std::string_view op, const json::value& args);

// The driver's waits. The defaults are the product's; TW_BRIDGE_ANSWER_SECS and
// TW_BRIDGE_RUN_STALE_SECS shorten the first two so scenario checks finish in seconds.
struct TaskTimings {
  std::chrono::milliseconds answer{12'000};     // no "run" seen within this: no_answer / offline
  std::uint64_t run_stale_secs = 30;            // heartbeat age that ends a taken task
  std::chrono::milliseconds cap{1'200'000};     // the whole wait
  std::chrono::milliseconds wake{8'000};        // heartbeat wait after a kick
  std::chrono::milliseconds runner{10'000};     // the script runner's time
  std::uint64_t kick_gap_secs = 30;             // at most one kick in this time
};
TaskTimings& task_timings();
// Test seam: forget the last kick.
void reset_kick_clock_for_tests();

}  // namespace tw::bridge
