// The clip effects panel's requests to the bridge script: parameter changes, listings, removals,
// reorderings and the controls map, each written as a request file into the bridge folder, and
// the two answers the page reads back (the listing and the last applied node).
#pragma once

#include "commands/records.h"
#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::bridge {

namespace fs = std::filesystem;

// The value of a SET line for one parameter: a number as its JSON text; a point text ("x,y")
// normalised to two plain decimals; other text as "s:" with CR dropped and LF as backslash-n;
// true as 1, false as 0; anything else as its compact JSON text.
std::string param_value_text(const json::value& v);

// The request texts, with line breaks inside names turned into blanks.
std::string param_request(std::string_view seq, std::string_view node, const std::vector<cmd::ParamSet>& params,
                          std::optional<std::int64_t> track);
std::string delete_request(std::string_view seq, std::string_view node, bool whole_clip,
                           std::optional<std::int64_t> track);
std::string reorder_request(std::string_view seq, const std::vector<std::string>& nodes,
                            std::optional<std::int64_t> track);

// The commands' bodies over a bridge folder (`dir`: its error text when there is none).
using Dir = std::expected<fs::path, std::string>;
std::expected<void, std::string> set_params(const Dir& dir, std::string_view node,
                                            const std::vector<cmd::ParamSet>& params,
                                            std::optional<std::int64_t> track);
std::expected<std::string, std::string> list_request(const Dir& dir);
std::optional<std::string> list_result(const Dir& dir, std::string_view seq);
std::optional<std::string> last_applied(const Dir& dir);
std::expected<void, std::string> delete_effect(const Dir& dir, std::string_view node, bool whole_clip,
                                               std::optional<std::int64_t> track);
std::expected<void, std::string> reorder_effects(const Dir& dir, const std::vector<std::string>& nodes,
                                                 std::optional<std::int64_t> track);
std::expected<void, std::string> write_controls_map(const Dir& dir, std::string_view content);

}  // namespace tw::bridge
