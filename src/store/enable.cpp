#include "store/enable.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/safe_files.h"
#include "store/registry.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

namespace tw::plugins {

namespace {

std::string failure(std::string_view what, std::string_view name, const std::error_code& ec) {
  return fmt::format("{} {}: {}", what, name, paths::format_error_text(ec));
}

// Whether the name is a plain file of the folder (a link of that name is none of ours).
bool present(const platform::Folder& dir, const std::string& name) {
  auto st = dir.stat(name);
  return st && st->kind == platform::EntryKind::file;
}

// A folder made with its parents and opened.
std::expected<platform::Folder, std::string> made_folder(const fs::path& dir, bool follow_link) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  auto f = platform::Folder::open(dir, follow_link);
  if (!f) return std::unexpected(paths::format_error_text(f.error()));
  return std::move(*f);
}

// Copies the cached bundles back; fails when none of them is in the cache. Each copy is written
// beside its place under a name of its own and renamed over it.
std::expected<void, std::string> restore(const InstalledPluginInfo& rec, const fs::path& templates_dir, const fs::path& cache_dir) {
  const platform::Folder templates = TW_TRY(made_folder(templates_dir, true));
  auto cache = platform::Folder::open(cache_dir);
  bool copied = false;
  for (const auto& name : rec.drfx_files) {
    if (!cache || !paths::sanitize_file_name(name) || !present(*cache, name)) continue;
    if (auto ec = platform::copy_file_into(*cache, name, templates, name))
      return std::unexpected(failure("Не удалось восстановить", name, ec));
    copied = true;
  }
  if (!copied) return std::unexpected(std::string("Файлы плагина не найдены в кеше. Переустановите плагин."));
  return {};
}

// Moves the bundles found in the Templates folder into the cache, refreshing the cache's copies.
std::expected<void, std::string> park(const InstalledPluginInfo& rec, const fs::path& templates_dir, const fs::path& cache_dir) {
  const platform::Folder cache = TW_TRY(made_folder(cache_dir, false));
  auto templates = platform::Folder::open(templates_dir, true);
  if (!templates) return {};
  for (const auto& name : rec.drfx_files) {
    if (!paths::sanitize_file_name(name) || !present(*templates, name)) continue;
    if (auto ec = platform::copy_file_into(*templates, name, cache, name))
      return std::unexpected(failure("Не удалось скопировать", name, ec));
    if (auto ec = templates->remove(name)) return std::unexpected(failure("Не удалось удалить", name, ec));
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
