#include "store/enable.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "store/registry.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

namespace tw::plugins {

namespace {

std::string failure(std::string_view what, std::string_view name, const std::error_code& ec) {
  return fmt::format("{} {}: {}", what, name, paths::format_error_text(ec));
}

// Whether the file's metadata can be read.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec)) && !ec;
}

// Copies the cached bundles back; fails when none of them is in the cache.
std::expected<void, std::string> restore(const InstalledPluginInfo& rec, const fs::path& templates, const fs::path& cache) {
  std::error_code ec;
  fs::create_directories(templates, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  bool copied = false;
  for (const auto& name : rec.drfx_files) {
    if (!paths::sanitize_file_name(name) || !present(cache / name)) continue;
    fs::copy_file(cache / name, templates / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(failure("Не удалось восстановить", name, ec));
    copied = true;
  }
  if (!copied) return std::unexpected(std::string("Файлы плагина не найдены в кеше. Переустановите плагин."));
  return {};
}

// Moves the bundles found in the Templates folder into the cache, refreshing the cache's copies.
std::expected<void, std::string> park(const InstalledPluginInfo& rec, const fs::path& templates, const fs::path& cache) {
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  for (const auto& name : rec.drfx_files) {
    if (!paths::sanitize_file_name(name) || !present(templates / name)) continue;
    fs::copy_file(templates / name, cache / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(failure("Не удалось скопировать", name, ec));
    fs::remove(templates / name, ec);
    if (ec) return std::unexpected(failure("Не удалось удалить", name, ec));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> set_plugin_enabled(std::int64_t id, bool enabled) {
  std::lock_guard g(bundles_lock());
  const std::string key = id_key(id);
  const Registry reg = load_installed_plugins();
  auto it = reg.find(key);
  if (it == reg.end()) return std::unexpected(std::string("Плагин не установлен через приложение"));
  const InstalledPluginInfo& rec = it->second;
  if (rec.enabled == enabled) return {};
  if (rec.drfx_files.empty())
    return std::unexpected(std::string("Переустановите плагин через приложение, чтобы управлять его состоянием."));
  auto templates = templates_dir();
  if (!templates) return std::unexpected(std::string("Не удалось определить папку DaVinci (APPDATA)"));
  auto app = app_data_dir();
  if (!app) return std::unexpected(std::string("Не удалось определить папку кеша"));
  const fs::path cache = plugin_cache_dir(*app, id);
  TW_TRY(enabled ? restore(rec, *templates, cache) : park(rec, *templates, cache));
  auto saved = update_installed_plugins([&](Registry& r) {
    if (auto at = r.find(key); at != r.end()) at->second.enabled = enabled;
  });
  if (!saved) log::line("installed_plugins.json не записан: " + saved.error());
  log::line(fmt::format("Плагин {} {}", key, enabled ? "включён" : "выключен"));
  return {};
}

}  // namespace tw::plugins
