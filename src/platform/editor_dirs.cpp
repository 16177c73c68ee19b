#include "platform/editor_dirs.h"

#include "platform/platform.h"

#include <fstream>
#include <mutex>

namespace tw::platform {

namespace {

std::optional<fs::path> moved(const char* var) {
  if (auto v = env(var); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
  return std::nullopt;
}

fs::path editor_data_home() { return home_dir() / ".local/share/DaVinciResolve"; }

std::mutex proc_mu;
std::optional<fs::path> proc_root_seam;

}  // namespace

std::optional<fs::path> editor_fusion_dir() {
  if (auto m = moved("TW_RESOLVE_FUSION_DIR")) return m;
  return editor_data_home() / "Fusion";
}

std::optional<fs::path> editor_prefs_dir() {
  if (auto m = moved("TW_RESOLVE_PREFS_DIR")) return m;
  return editor_data_home() / "Preferences";
}

std::optional<fs::path> editor_wi_plugins_dir() {
  if (auto m = moved("TW_RESOLVE_WI_DIR")) return m;
  return editor_data_home() / "Workflow Integration Plugins";
}

std::optional<fs::path> editor_presence_dir() {
  auto f = editor_fusion_dir();
  if (!f) return std::nullopt;
  return f->parent_path();
}

fs::path editor_install_dir() {
  if (auto m = moved("TW_RESOLVE_DIR")) return *m;
  return "/opt/resolve";
}

void set_proc_root_for_tests(std::optional<fs::path> root) {
  std::lock_guard g(proc_mu);
  proc_root_seam = std::move(root);
}

std::optional<bool> process_running(const std::string& name) {
  fs::path root;
  {
    std::lock_guard g(proc_mu);
    root = proc_root_seam.value_or("/proc");
  }
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(it->path() / "comm");
    std::string comm;
    if (f && std::getline(f, comm) && comm == name) return true;
  }
  return false;
}

}  // namespace tw::platform
