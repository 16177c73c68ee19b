#include "bridge/scripts.h"

#include "core/embedded.h"

namespace tw::bridge {

std::optional<std::string_view> carried_script(std::string_view name) {
  return find_embedded(bridge_scripts::files, bridge_scripts::file_count, name);
}

std::optional<std::string_view> carried_plugin_file(std::string_view name) {
  return find_embedded(bridge_plugin::files, bridge_plugin::file_count, name);
}

}  // namespace tw::bridge
