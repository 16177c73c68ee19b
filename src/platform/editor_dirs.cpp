#include "platform/editor_dirs.h"

#include "platform/platform.h"

#include <expected>
#include <cerrno>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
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
// Each process costs one small read of its name, relative to the open table.
std::expected<std::optional<int>, int> scan_processes(const std::string& name) {
  const uid_t me = ::geteuid();
  fs::path root;
  {
    std::lock_guard g(proc_mu);
    root = proc_root_seam.value_or("/proc");
  }
  const int dfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    const int e = errno;
    ::close(dfd);
    return std::unexpected(e);
  }
  struct Close {
    DIR* d;
    ~Close() { ::closedir(d); }
  } close_dir{d};
  char comm[64];
  for (errno = 0; const dirent* e = ::readdir(d); errno = 0) {
    const std::string_view pid(e->d_name);
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const int fd = ::openat(dfd, (std::string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // the process has ended
    const ssize_t n = ::read(fd, comm, sizeof comm);
    ::close(fd);
    if (n <= 0) continue;
    std::string_view have(comm, static_cast<std::size_t>(n));
    if (have.ends_with('\n')) have.remove_suffix(1);
    if (have != name) continue;
    // A process's folder belongs to the user it runs as.
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, 0) == 0 && st.st_uid == me) return std::stoi(std::string(pid));
  }
  if (errno != 0) return std::unexpected(errno);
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
