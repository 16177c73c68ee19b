#include "store/registry.h"

#include "bridge/bridge.h"
#include "core/folders.h"
#include "core/paths.h"
#include "core/text.h"
#include "effects/templates.h"

#include <fmt/format.h>

namespace tw::plugins {

std::optional<Registry> registry_from_short_form(std::string_view bytes) {
  auto versions = json::read<std::map<std::string, std::string>>(bytes);
  if (!versions) return std::nullopt;
  Registry out;
  for (auto& [id, version] : *versions) out[id] = InstalledPluginInfo{.version = std::move(version), .enabled = true, .drfx_files = {}};
  return out;
}

std::optional<fs::path> installed_plugins_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "installed_plugins.json";
}

Registry load_installed_plugins() {
  auto file = installed_plugins_path();
  if (!file) return {};
  return store::Document<Registry>(*file).load().value_or(Registry{});
}

std::expected<void, std::string> update_installed_plugins(const std::function<void(Registry&)>& change) {
  auto file = installed_plugins_path();
  if (!file) return std::unexpected(std::string("no application data folder"));
  return store::Document<Registry>(*file).update(change);
}

std::string id_key(std::int64_t id) { return fmt::format("{}", id); }

fs::path plugin_cache_dir(const fs::path& app_data, std::int64_t id) { return app_data / "plugin_cache" / id_key(id); }

std::optional<fs::path> templates_dir() {
  std::string dir = effects::templates_path_config(bridge::fusion_support_dir());
  if (dir.empty()) return std::nullopt;
  return fs::path(dir);
}

bool is_drfx_name(std::string_view name) {
  return name.size() >= 5 && text::lower_ascii(name.substr(name.size() - 5)) == ".drfx";
}

std::vector<std::string> list_drfx_files(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = paths::string_from_lossy(it->path().filename());
    if (is_drfx_name(name)) out.push_back(std::move(name));
  }
  return out;
}

std::mutex& bundles_lock() {
  static std::mutex mu;
  return mu;
}

}  // namespace tw::plugins
