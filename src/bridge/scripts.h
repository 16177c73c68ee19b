// The Lua scripts the program carries for the editor (src/bridge/scripts/, embedded at build time).
#pragma once

#include <optional>
#include <string_view>

namespace tw::bridge {

// The bytes of a carried script by file name ("bridge.lua", "kick.lua"); none when not carried.
std::optional<std::string_view> carried_script(std::string_view name);
// The bytes of a carried file of the workflow-integration plugin ("main.js", "logo.png", …).
std::optional<std::string_view> carried_plugin_file(std::string_view name);

}  // namespace tw::bridge
