/*
 * Finds external programs and runs them to their end, either passing their output to standard
 * error or capturing it. Both runners block the calling thread until the child has been waited
 * for. Children of run_tool_capture are also listed in a set under a mutex, through which another
 * thread can kill them.
 */
#include "tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

extern char** environ;

namespace cfh {

// $TS_FFMPEG counts only if it names something executable; otherwise the search goes on through
// PATH.
std::optional<fs::path> find_tool(std::string_view name) {
  if (name == "ffmpeg")
    if (const char* f = std::getenv("TS_FFMPEG"); f && *f && ::access(f, X_OK) == 0) return fs::path(f);
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Empty and relative entries are skipped, so the result does not depend on the current folder.
    if (dir.empty() || dir.front() != '/') continue;
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

int run_tool(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not change from here until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Standard output joins standard error, keeping the tool's text out of this program's own
  // output.
  posix_spawn_file_actions_adddup2(&fa, 2, 1);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::mutex g_running_mu;
std::set<pid_t> g_running;

}  // namespace

ToolRun run_tool_capture(const fs::path& program, const std::vector<std::string>& args,
                         const std::function<void(std::string_view)>& on_line) {
  ToolRun r;
  int out[2], err[2];
  // Close-on-exec keeps these ends out of other children started meanwhile; a write end held there
  // would delay the end of file. The copies made by dup2 do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  int rc;
  {
    // Counted before it can be waited for, so that end_running_tools never misses it.
    std::lock_guard lk(g_running_mu);
    rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    if (rc == 0) g_running.insert(pid);
  }
  // The parent must also let go of its write ends, or the reads below would never see the end of
  // the output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }

  std::string line;
  // Both pipes are watched at once, since a child blocked on a full error pipe would never finish
  // its output.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buf[16384];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::string_view chunk(buf, std::size_t(n));
      if (i == 1) {
        r.err_tail.append(chunk);
        // With 5000 bytes held, the first 904 go.
        if (r.err_tail.size() > 4096) r.err_tail.erase(0, r.err_tail.size() - 4096);
      } else if (!on_line) {
        r.out.append(chunk);
      } else {
        // `line` outlives the chunk, so a line split between two reads still arrives whole.
        for (char c : chunk) {
          if (c != '\n') {
            line += c;
            continue;
          }
          on_line(line);
          line.clear();
        }
      }
    }
  }
  // Hands over a last line that has no newline.
  if (on_line && !line.empty()) on_line(line);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lk(g_running_mu);
    g_running.erase(pid);
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Only sends the signal; the run_tool_capture call that started the tool still waits for it and
// reports code -1. Children of run_tool are not in the set.
void end_running_tools() {
  std::lock_guard lk(g_running_mu);
  for (pid_t p : g_running) ::kill(p, SIGKILL);
}

}  // namespace cfh
