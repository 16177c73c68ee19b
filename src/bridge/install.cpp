#include "bridge/install.h"

#include "bridge/bridge.h"
#include "bridge/scripts.h"
#include "bridge/templates.h"
#include "core/config.h"
#include "core/log.h"
#include "core/store.h"
#include "core/text.h"
#include "platform/editor_dirs.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tw::bridge {

namespace {

std::mutex g_clean_mu;
std::condition_variable g_clean_cv;
bool g_clean_pending = false;

void cleanup_done() {
  {
    std::lock_guard g(g_clean_mu);
    g_clean_pending = false;
  }
  g_clean_cv.notify_all();
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool make_dirs(const fs::path& p, std::string* err = nullptr) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec && err) *err = ec.message();
  return !ec && fs::is_directory(p, ec);
}

bool flag(const Config& c, const std::string& key) {
  auto it = c.ui_flags.find(key);
  return it != c.ui_flags.end() && it->second;
}

void install_bridge_scripts() {
  auto support = fusion_support_dir();
  auto dir = davinci_bridge_dir();
  if (!support || !dir || !path_exists(*support)) return;
  if (!make_dirs(*dir)) return;
  if (auto s = carried_script("bridge.lua")) write_bridge_file(*dir / "bridge.lua", *s);
  if (make_dirs(*support / "Tarnwick"))
    if (auto s = carried_script("autostart.lua")) write_bridge_file(*support / "Tarnwick" / "autostart.lua", *s);
  if (make_dirs(*support / "Config"))
    if (auto s = carried_script("Tarnwick.fu")) write_bridge_file(*support / "Config" / "Tarnwick.fu", *s);
}

// Each file is written whole (a temporary file renamed over it) and read back: a file the
// editor would load must never be left half-written or different from the carried bytes.
void install_wi_plugin() {
  auto dir = wi_plugin_dir();
  if (!dir) return;
  std::string err;
  if (!make_dirs(*dir, &err)) {
    log::line(fmt::format("wi_plugin: нет папки {}: {}", dir->string(), err));
    return;
  }
  for (const auto& name : wi_plugin_files()) {
    auto bytes = carried_plugin_file(name);
    if (!bytes) continue;
    const fs::path target = *dir / name;
    if (auto cur = store::read(target); cur && *cur && **cur == *bytes) continue;
    auto w = store::write_atomic(target, *bytes);
    if (w) {
      auto back = store::read(target);
      if (!back || !*back || **back != *bytes) w = std::unexpected(std::string("записанное не совпало с исходным"));
    }
    if (!w) log::line(fmt::format("wi_plugin: не записать {}: {}", name, w.error()));
  }
}

void remove_effect_files() {
  int removed = 0;
  if (auto dir = davinci_bridge_dir()) {
    if (auto legacy = legacy_bridge_dir()) remove_editor_path(removed, *legacy);
    remove_editor_path(removed, *dir / "effect_comps");
    remove_editor_path(removed, *dir / "base.comp");
  }
  for (auto kind : {"effects", "generators", "titles"})
    if (auto d = davinci_template_dirs(kind)) remove_editor_path(removed, *d);
  if (removed > 0)
    log::line(fmt::format("davinci: эффекты выключены — из DaVinci убрано {} шт. (шаблоны, .comp эффектов)", removed));
}

}  // namespace

// The entry script comes last: a host that loads the plugin as soon as main.js appears finds
// every file it requires already in place.
const std::vector<std::string>& wi_plugin_files() {
  static const std::vector<std::string> files = {"manifest.xml", "package.json", "preload.js",
                                                 "index.html",   "logo.png",     "WorkflowIntegration.node",
                                                 "main.js"};
  return files;
}

std::optional<fs::path> legacy_bridge_dir() {
  auto dir = davinci_bridge_dir();
  if (!dir) return std::nullopt;
  return dir->parent_path() / "Corvel_OldBridge";
}

std::optional<fs::path> fusion_templates_dir() {
  auto f = fusion_support_dir();
  if (!f) return std::nullopt;
  return *f / "Templates";
}

std::optional<fs::path> wi_plugins_list_path() {
  auto p = platform::editor_prefs_dir();
  if (!p) return std::nullopt;
  return *p / ".wipluginslist.conf";
}

std::optional<fs::path> wi_plugin_dir() {
  auto d = platform::editor_wi_plugins_dir();
  if (!d) return std::nullopt;
  return *d / std::string(kPluginId);
}

void remove_editor_path(int& removed, const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return;
  if (fs::is_directory(st)) fs::remove_all(p, ec);
  else fs::remove(p, ec);
  if (ec) {
    log::line(fmt::format("davinci: не убрать {} (занято — Resolve открыт?), попробую при следующем запуске",
                          p.string()));
    return;
  }
  ++removed;
}

std::vector<std::string> wi_list_entries(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

std::string wi_list_text(const std::vector<std::string>& entries) {
  std::string out;
  for (auto& e : entries) out += e + "\n\n";
  return out;
}

json::value wi_autoconnect_state() {
  auto c = current_config();
  json::object o;
  o["available"] = flag(*c, "cutfold_dev") && wi_plugins_list_path().has_value();
  o["on"] = !flag(*c, "wi_autoconnect_off");
  return o;
}

void wi_autoconnect_sync() {
  auto c = current_config();
  if (!flag(*c, "cutfold_dev")) return;
  const bool wanted = !flag(*c, "wi_autoconnect_off");
  auto list = wi_plugins_list_path();
  std::error_code ec;
  if (!list || !fs::is_directory(list->parent_path(), ec)) return;
  if (wanted) {
    auto dir = wi_plugin_dir();
    if (!dir || !path_exists(*dir / "manifest.xml")) return;
  }
  auto text = store::read(*list);
  // A list that cannot be read is left as it is: the other plugins' entries must not be lost.
  if (!text) return;
  auto entries = wi_list_entries(text->value_or(""));
  bool present = false;
  std::vector<std::string> kept;
  for (auto& e : entries) {
    if (e == kPluginId) present = true;
    else kept.push_back(e);
  }
  if (present == wanted) return;
  if (is_resolve_running()) return;
  if (wanted) kept.emplace_back(kPluginId);
  std::expected<void, std::string> w;
  if (kept.empty()) {
    fs::remove(*list, ec);
    if (ec) w = std::unexpected(ec.message());
  } else {
    w = store::write_atomic(*list, wi_list_text(kept));
  }
  if (w) log::line(std::string("DaVinci: подключение при запуске ") + (wanted ? "включено" : "выключено"));
  else log::line("DaVinci: не записать список плагинов: " + w.error());
}

void install_editor_files() {
  if (auto legacy = legacy_bridge_dir(); legacy && path_exists(*legacy)) {
    std::error_code ec;
    fs::remove_all(*legacy, ec);
  }
  install_bridge_scripts();
  install_wi_plugin();
  remove_effect_files();
  cleanup_done();
}

void install_editor_integration(App&) {
  install_editor_files();
  for (;;) {
    wi_autoconnect_sync();
    std::this_thread::sleep_for(std::chrono::seconds(20));
  }
}

void expect_start_cleanup() {
  std::lock_guard g(g_clean_mu);
  g_clean_pending = true;
}

void await_start_cleanup(std::chrono::milliseconds limit) {
  std::unique_lock g(g_clean_mu);
  g_clean_cv.wait_for(g, limit, [] { return !g_clean_pending; });
}

}  // namespace tw::bridge
