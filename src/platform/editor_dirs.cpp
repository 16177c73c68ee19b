#include "platform/editor_dirs.h"

#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

std::expected<CapturedRun, std::string> run_captured(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected(std::string("empty command"));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::unexpected(os_error_text(rc));
  }
  CapturedRun run;
  const auto start = std::chrono::steady_clock::now();
  bool open = true;
  char buf[4096];
  for (;;) {
    if (open) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r > 0) run.out.append(buf, static_cast<std::size_t>(r));
        else if (r == 0 || errno != EINTR) open = false;
      }
    } else {
      ::usleep(100 * 1000);
    }
    int st = 0;
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) {
      run.exited = true;
      run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() - start >= limit) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      break;
    }
  }
  // What the program wrote before it ended is still in the pipe.
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(r));
  ::close(fds[0]);
  return run;
}

}  // namespace tw::platform
