#include "core/config.h"

#include "core/folders.h"
#include "core/log.h"

#include <mutex>

namespace tw {

Config config_defaults() { return Config{}; }

Config config_when_keys_missing() {
  Config c;
  c.shortcut = "";
  c.delay = 0.0f;
  c.sfx_volume = 0.0f;
  return c;
}

json::Res<Config> config_from_json(std::string_view text) { return json::read<Config>(text); }

json::Res<std::string> config_to_json(const Config& c) { return json::to_text_finite(c); }

// ---- store ----

namespace {

std::optional<store::Document<Config>> document(const char* unknown_folder_line) {
  auto dir = app_data_dir();
  if (!dir) {
    log::line(unknown_folder_line);
    return std::nullopt;
  }
  return store::Document<Config>(*dir / "config.json");
}

constexpr const char* kLoadWithoutFolder = "load_config: не удалось определить app_data_dir, использую дефолт";
constexpr const char* kSaveWithoutFolder = "save_config: не удалось определить app_data_dir, конфиг не сохранён";

// What current_config() gave last.
std::mutex g_kept_lock;
std::shared_ptr<const Config> g_kept;

std::shared_ptr<const Config> kept(std::shared_ptr<const Config> c) {
  std::lock_guard g(g_kept_lock);
  g_kept = c;
  return c;
}

std::expected<void, std::string> not_saved() {
  return std::unexpected(std::string("не удалось определить app_data_dir"));
}

void log_save_failure(const std::string& e) {
  if (e == json::kNotFinite)
    log::line("save_config: ошибка сериализации конфига: " + e);
  else
    log::line("save_config: ошибка записи config.json: " + e);
}

}  // namespace

std::shared_ptr<const Config> current_config() {
  auto doc = document(kLoadWithoutFolder);
  if (doc)
    if (auto c = doc->get()) return kept(std::move(*c));
  // Without a usable file (logged where it was found): the defaults.
  static const auto defaults = std::make_shared<const Config>(config_defaults());
  return kept(defaults);
}

std::shared_ptr<const Config> kept_config() {
  {
    std::lock_guard g(g_kept_lock);
    if (g_kept) return g_kept;
  }
  return current_config();
}

Config load_config() { return *current_config(); }

std::expected<void, std::string> save_config(const Config& c) {
  auto doc = document(kSaveWithoutFolder);
  if (!doc) return not_saved();
  auto r = doc->save(c);
  if (!r) log_save_failure(r.error());
  (void)current_config();  // what is kept follows the file
  return r;
}

std::expected<void, std::string> update_config(
    const std::function<std::expected<void, std::string>(Config&)>& change) {
  auto doc = document(kSaveWithoutFolder);
  if (!doc) return not_saved();
  bool refused = false;
  auto r = doc->update([&](Config& c) {
    auto ok = change(c);
    refused = !ok;
    return ok;
  });
  if (!r && !refused) log_save_failure(r.error());
  (void)current_config();  // what is kept follows the file
  return r;
}

std::expected<void, std::string> update_config_v(const std::function<void(Config&)>& change) {
  return update_config([&](Config& c) -> std::expected<void, std::string> {
    change(c);
    return {};
  });
}

}  // namespace tw
