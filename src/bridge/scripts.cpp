#include "bridge/scripts.h"

#include <cstddef>

namespace tw::bridge_scripts {
struct File {
  std::string_view path;
  std::string_view data;
};
extern const File files[];
extern const std::size_t file_count;
}  // namespace tw::bridge_scripts

namespace tw::bridge {

std::optional<std::string_view> carried_script(std::string_view name) {
  for (std::size_t i = 0; i < bridge_scripts::file_count; ++i)
    if (bridge_scripts::files[i].path == name) return bridge_scripts::files[i].data;
  return std::nullopt;
}

}  // namespace tw::bridge
