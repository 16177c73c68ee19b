#include "platform/editor_dirs.h"

#include "platform/platform.h"

#include <expected>
#include <fstream>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// The id of the first process of this user named `name`: none when none runs, an error when
// the table cannot be read. Another user's process of that name is not this user's editor.
std::expected<std::optional<int>, int> scan_processes(const std::string& name) {
  const uid_t me = ::geteuid();
  fs::path root;
  {
    std::lock_guard g(proc_mu);
    root = proc_root_seam.value_or("/proc");
  }
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return std::unexpected(ec.value());
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.value());
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(it->path() / "comm");
    std::string comm;
    if (!f || !std::getline(f, comm) || comm != name) continue;
    // A process's folder belongs to the user it runs as.
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && st.st_uid == me) return std::stoi(pid);
  }
  return std::optional<int>();
}

}  // namespace

std::optional<bool> process_running(const std::string& name) {
  auto r = scan_processes(name);
  if (!r) return std::nullopt;
  return r->has_value();
}

std::optional<int> find_process_id(const std::string& name) {
  auto r = scan_processes(name);
  return r ? *r : std::nullopt;
}

}  // namespace tw::platform
