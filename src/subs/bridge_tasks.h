// The subtitle side of the editor bridge: one task with the busy bridge waited out and two
// failure words made uniform, and the five requests subtitle jobs make of the editor.
#pragma once

#include "core/json.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::subs {

// One bridge task. "busy" is retried every 250 ms for 15 s; "no_answer" is given as "offline"
// and "no_project" as "no_timeline". Blocks the calling thread.
std::expected<json::value, std::string> subs_bridge_task(std::string_view op, const json::object& args);

// kind "timeline" (segments get the aliases path/in/out/at), "frame" {path}, "place" {clips,
// fps, track}, "titles" (arguments passed on), "remove" {track}; another kind: "bad_cmd".
std::expected<json::value, std::string> subs_bridge_sync(std::string_view kind, const json::object& args);

// One line of clips.tsv as the clip object {file, frame, frames} of the "place" request, with
// the frame numbers multiplied by `ratio`; none for a line that does not hold a usable clip.
std::optional<json::object> parse_clip_row(std::string_view line, double ratio);

// A copy of `v[key]` when `v` is an object that has the key, else null.
json::value json_field_or_null(const json::value& v, std::string_view key);

// The seam the tests use instead of the editor: given, it runs every task in place of the bridge.
using BridgeRunner = std::expected<json::value, std::string> (*)(std::string_view op, const json::value& args);
void set_bridge_runner_for_tests(BridgeRunner r);

}  // namespace tw::subs
