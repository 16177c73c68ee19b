#include "bridge/scripts.h"

#include <cstddef>

// The generated tables of embedded files.
namespace tw::bridge_scripts {
struct File {
  std::string_view path;
  std::string_view data;
};
extern const File files[];
extern const std::size_t file_count;
}  // namespace tw::bridge_scripts

namespace tw::bridge_plugin {
struct File {
  std::string_view path;
  std::string_view data;
};
extern const File files[];
extern const std::size_t file_count;
}  // namespace tw::bridge_plugin

namespace tw::bridge {

namespace {
template <typename F>
std::optional<std::string_view> find_file(const F* files, std::size_t count, std::string_view name) {
  for (std::size_t i = 0; i < count; ++i)
    if (files[i].path == name) return files[i].data;
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> carried_script(std::string_view name) {
  return find_file(bridge_scripts::files, bridge_scripts::file_count, name);
}

std::optional<std::string_view> carried_plugin_file(std::string_view name) {
  return find_file(bridge_plugin::files, bridge_plugin::file_count, name);
}

}  // namespace tw::bridge
