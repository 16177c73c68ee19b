// The client of the workflow-integration plugin's local HTTP channel: one request to the plugin
// on 127.0.0.1 with the token it announces in resolve_bridge.json.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::bridge {

// What the client reads of resolve_bridge.json.
struct ResolveBridgeInfo {
  std::uint16_t port = 0;
  std::string token;
  std::uint64_t at = 0;
};

// Whether a path may be sent to the plugin: "/" then ASCII letters, digits and "/_-.?=&", not "//".
bool bridge_path_ok(std::string_view path);
// The announcement decoded; none when a key is missing or of the wrong kind.
std::optional<ResolveBridgeInfo> read_bridge_info(std::string_view text);
// The announcement file in the application data folder.
std::optional<std::filesystem::path> resolve_bridge_file();

// The plugin's reply, or "bad path", "offline", the reply's error text, "ошибка моста" or the
// text of a reply that is no JSON.
std::expected<json::value, std::string> resolve_bridge(std::string_view path, const std::optional<json::value>& body);

}  // namespace tw::bridge
