/*
 * Finds the desktop host's module on disk and hands back the DesktopModule it exports.
 * load_desktop_module walks the places in order, opens the first file found and looks up its entry
 * symbol. Version and layout are compared before the caller gets the pointer.
 */
#include "shell/desktop_module.h"

#include "core/folders.h"
#include "platform/module.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <system_error>

namespace tw::shell {

namespace fs = std::filesystem;

bool display_named() {
  auto d = platform::env("DISPLAY");
  return d && !d->empty();
}

std::vector<fs::path> desktop_module_places() {
  fs::path bin = platform::self_exe().parent_path();
  if (bin.empty()) return {};
  return {bin / TW_DESKTOP_MODULE_FILE, (bin / TW_DESKTOP_MODULE_RELDIR / TW_DESKTOP_MODULE_FILE).lexically_normal()};
}

std::expected<const DesktopModule*, std::string> load_desktop_module() {
  std::string why;
  for (const auto& place : desktop_module_places()) {
    std::error_code ec;
    // Only a place where no file is seen moves the search on; a file that fails to open or to
    // match ends it with an error, and the later place is not tried.
    if (!fs::exists(place, ec)) continue;
    auto handle = platform::open_module(place);
    if (!handle) return std::unexpected(fmt::format("{}: {}", place.string(), handle.error()));
    auto* m = static_cast<const DesktopModule*>(platform::module_symbol(*handle, kDesktopModuleEntry));
    if (!m) return std::unexpected(fmt::format("{}: not a desktop module", place.string()));
    // The layout part catches a module with the same version text whose passed types differ in
    // size.
    if (std::string_view(m->version) != kAppVersion || m->layout != desktop_module_layout())
      return std::unexpected(fmt::format("{}: built for another version of the program", place.string()));
    return m;
  }
  std::string looked;
  for (const auto& place : desktop_module_places()) looked += (looked.empty() ? "" : ", ") + place.string();
  return std::unexpected(fmt::format("no {} (looked in {})", TW_DESKTOP_MODULE_FILE, looked));
}

}  // namespace tw::shell
