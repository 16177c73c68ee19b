#include "platform/platform.h"

#include "platform/process.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace tw::platform {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

fs::path home_dir() {
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {
fs::path xdg(const char* var, const char* fallback) {
  if (auto v = env(var); v && !v->empty() && fs::path(*v).is_absolute()) return *v;
  return home_dir() / fallback;
}
}  // namespace

fs::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> runtime_dir() {
  auto v = env("XDG_RUNTIME_DIR");
  if (!v || v->empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*v, ec)) return std::nullopt;
  return fs::path(*v);
}

fs::path temp_dir() {
  if (auto v = env("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
}

std::optional<fs::path> user_dir(const std::string& kind) {
  std::ifstream f(config_home() / "user-dirs.dirs");
  if (!f) return std::nullopt;
  std::string line, want = "XDG_" + kind + "_DIR=";
  while (std::getline(f, line)) {
    auto p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line.compare(p, want.size(), want) != 0) continue;
    std::string v = line.substr(p + want.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home_dir().string() + v.substr(5);
    if (v.empty() || v[0] != '/') return std::nullopt;
    return fs::path(v);
  }
  return std::nullopt;
}

std::optional<fs::path> documents_dir() {
  if (auto d = user_dir("DOCUMENTS")) return d;
  return home_dir() / "Documents";
}

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::expected<void, std::string> open_with_system(const std::string& target) {
  auto opener = find_program("xdg-open");
  if (!opener) return std::unexpected(os_error_text(ENOENT));
  Launch s;
  s.program = *opener;
  s.args = {target};
  s.detached = true;
  auto p = Process::start(std::move(s));
  if (!p) return std::unexpected(p.error());
  return {};
}

fs::path self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace tw::platform
