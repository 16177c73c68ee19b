#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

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

namespace {
// The user-dirs entry of a kind, else the usual folder of that name in the home folder.
std::optional<fs::path> user_dir_or(const char* kind, const char* fallback) {
  if (auto d = user_dir(kind)) return d;
  return home_dir() / fallback;
}
}  // namespace

std::optional<fs::path> documents_dir() { return user_dir_or("DOCUMENTS", "Documents"); }
std::optional<fs::path> downloads_dir() { return user_dir_or("DOWNLOAD", "Downloads"); }
std::optional<fs::path> videos_dir() { return user_dir_or("VIDEOS", "Videos"); }
std::optional<fs::path> desktop_dir() { return user_dir_or("DESKTOP", "Desktop"); }

namespace {
// A mount point as /proc/self/mounts writes it: blanks, tabs, new lines and backslashes as
// three-digit octal escapes.
std::string unescape_mount(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

std::vector<fs::path> volume_roots() {
  std::vector<fs::path> out;
  std::ifstream f("/proc/self/mounts");
  std::string line;
  while (std::getline(f, line)) {
    auto a = line.find(' ');
    if (a == std::string::npos) continue;
    auto b = line.find(' ', a + 1);
    std::string mp = unescape_mount(std::string_view(line).substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
    bool data = mp.starts_with("/media/") || mp.starts_with("/run/media/") || mp == "/mnt" || mp.starts_with("/mnt/");
    if (!data) continue;
    fs::path p(mp);
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("empty command"));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // Reap it in the background so no zombie stays.
  std::thread([pid] { int st; waitpid(pid, &st, 0); }).detach();
  return {};
}

std::expected<void, std::string> open_with_system(const std::string& target) {
  return spawn_detached({"xdg-open", target});
}

fs::path self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace tw::platform
