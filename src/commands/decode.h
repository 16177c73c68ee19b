// Decoding one keyed argument of a call by its kind, with the error texts the page receives.
#pragma once

#include "commands/records.h"
#include "commands/table.h"
#include "core/json.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::cmd {

// One decoded value; the alternative follows the kind (monostate for App and Window).
using Decoded = std::variant<std::monostate, std::string, std::optional<std::string>, bool,
                             std::optional<bool>, float, double, std::optional<double>,
                             std::uint32_t, std::optional<std::uint32_t>, std::uint64_t,
                             std::int64_t, std::optional<std::int64_t>, std::vector<std::string>,
                             std::optional<std::vector<std::string>>, std::vector<std::int64_t>,
                             std::map<std::string, std::string>, json::value,
                             std::optional<json::value>, std::vector<ParamSet>, SfxMetadata,
                             StartOpts>;

// The value of parameter `p` of command `command` from the call's argument object (anything but
// an object: every key absent). The error is the whole reply text:
// "invalid args `{key}` for command `{command}`: {cause}".
std::expected<Decoded, std::string> decode(const Param& p, std::string_view command,
                                           const json::value& args);

// The cause alone, for a member that is present (null included).
std::expected<Decoded, std::string> decode_member(Kind k, const json::value& v);

// A number narrowed to the nearest 32-bit float; beyond the range, an infinity of its sign.
float narrow_f32(double d);

}  // namespace tw::cmd
