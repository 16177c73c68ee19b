// Files carried inside the program, made into tables at build time (cmake/embed_gen.cmake):
// the page (ui/), the scripts and plugin files installed into the editor (src/bridge/), the
// music generation service's script (src/music/service/) and the modules manager's built-in
// manifests (src/engine/manifests/).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tw {

struct EmbeddedFile {
  std::string_view path;  // relative to the carried folder, with "/"
  std::string_view data;
};

namespace ui_embed {
extern const EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace ui_embed

// Page files made at build time (the emoji tab's data files and its Lottie player), served as
// if they were in ui/.
namespace ui_data_embed {
extern const EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace ui_data_embed

namespace bridge_scripts {
extern const EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace bridge_scripts

namespace bridge_plugin {
extern const EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace bridge_plugin

namespace modules_manifests {
extern const EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace modules_manifests
namespace music_service {
extern const EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace music_service

// The bytes of a carried file by its relative path.
inline std::optional<std::string_view> find_embedded(const EmbeddedFile* files, std::size_t count,
                                                     std::string_view path) {
  for (std::size_t i = 0; i < count; ++i)
    if (files[i].path == path) return files[i].data;
  return std::nullopt;
}

}  // namespace tw
