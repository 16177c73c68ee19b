#include "platform/process.h"

#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace tw::platform {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ProcessState;

namespace {

// ---- descriptors ----

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves a new descriptor above the three standard ones, so that setting up the child's 0, 1 and 2
// can never overwrite it (a program started with one of them closed hands those numbers out).
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool make_pipe(int (&p)[2]) {
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  p[0] = above_stdio(p[0]);
  p[1] = above_stdio(p[1]);
  if (p[0] < 0 || p[1] < 0) {
    close_fd(p[0]);
    close_fd(p[1]);
    return false;
  }
  return true;
}

// ---- the child between vfork and exec ----

// Everything the child needs, prepared by the parent: the child allocates nothing and calls
// only what is safe after vfork.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  int program_fd = -1;        // run this open file instead of `path`
  int fds[3] = {-1, -1, -1};  // what becomes standard input, output and error
  int report = -1;            // write end of the report pipe; closes at exec
  pid_t parent = 0;
  bool detached = false;
  bool low_priority = false;
};

[[noreturn]] void child_fail(const ChildPlan& p, int err) {
  ssize_t w;
  do {
    w = ::write(p.report, &err, sizeof err);
  } while (w < 0 && errno == EINTR);
  ::_exit(127);
}

[[noreturn]] [[gnu::noinline]] void child_main(const ChildPlan& p) {
  // The program starts with default signal dispositions and nothing blocked.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);

  if (p.detached) {
    if (::setsid() < 0) child_fail(p, errno);
  } else {
    if (::setpgid(0, 0) != 0) child_fail(p, errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(p, errno);
    // The program may have died before the line above took effect.
    if (::getppid() != p.parent) ::_exit(127);
  }
  if (p.low_priority) {
    errno = 0;
    int now = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && now < 10) (void)::setpriority(PRIO_PROCESS, 0, 10);
  }
  // Sources first above 2, then onto 0, 1 and 2: no dup2 overwrites another's source.
  int src[3];
  for (int i = 0; i < 3; ++i)
    if ((src[i] = ::fcntl(p.fds[i], F_DUPFD_CLOEXEC, 3)) < 0) child_fail(p, errno);
  for (int i = 0; i < 3; ++i)
    if (::dup2(src[i], i) < 0) child_fail(p, errno);
  // Every other descriptor, whoever opened it, closes at exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 65536); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (p.cwd != nullptr && ::chdir(p.cwd) != 0) child_fail(p, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (p.program_fd >= 0) {
    // Kept open across the exec (without close-on-exec), so that an interpreter named by the
    // file's "#!" line can open it by its descriptor's name.
    const int run = ::fcntl(p.program_fd, F_DUPFD, 3);
    if (run < 0) child_fail(p, errno);
    ::fexecve(run, p.argv, p.envp);
    child_fail(p, errno);
  }
  ::execve(p.path, p.argv, p.envp);
  child_fail(p, errno);
}

// The pid of the started child, or the error number of what failed. Runs on the spawner thread.
std::expected<pid_t, int> spawn_here(ChildPlan plan) {
  int rep[2];
  if (!make_pipe(rep)) return std::unexpected(errno ? errno : EMFILE);
  plan.report = rep[1];
  plan.parent = ::getpid();
  // No signal handler may run in the child while it shares this memory.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) child_main(plan);
  const int fork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(rep[1]);
  if (pid < 0) {
    ::close(rep[0]);
    return std::unexpected(fork_err);
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(rep[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(rep[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(err);
  }
  return pid;
}

// Children are started from one thread that lives as long as the program: the kernel sends a
// child its parent-death signal when the thread that started it ends, not the process.
class Spawner {
 public:
  std::expected<pid_t, int> spawn(const ChildPlan& plan) {
    std::packaged_task<std::expected<pid_t, int>()> job([&plan] { return spawn_here(plan); });
    auto result = job.get_future();
    {
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
    return result.get();
  }

  Spawner() {
    std::thread([this] {
      for (;;) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !queue_.empty(); });
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lk.unlock();
        job();
      }
    }).detach();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<std::expected<pid_t, int>()>> queue_;
};

Spawner& spawner() {
  static Spawner* s = new Spawner();  // never destroyed: its thread is the children's parent
  return *s;
}

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

void send_to_leader(int pidfd, pid_t pid, int sig) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0) return;
#endif
  if (pidfd < 0) ::kill(pid, sig);
}

// What /proc/<pid>/stat holds after the process's name ("pid (name) S ppid pgrp …"; the name
// may hold blanks and parentheses), from its state letter on; none when it cannot be read.
std::optional<std::string> stat_after_name(const char* pid_text) {
  char path[sizeof(dirent::d_name) + 16];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  std::ifstream f(path);
  std::string stat;
  if (!f || !std::getline(f, stat)) return std::nullopt;
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat.substr(close + 2);
}

bool ended_state(char state) { return state == 'Z' || state == 'X'; }

// Whether a process of group `pg` still runs. The kernel counts zombies as members, and an init
// that does not reap orphans leaves them for good, so /proc is asked when the kernel says yes.
bool group_alive(pid_t pg) {
  if (::kill(-pg, 0) != 0 && errno == ESRCH) return false;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return true;
  bool alive = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto rest = stat_after_name(e->d_name);
    if (!rest) continue;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(rest->c_str() + 1, "%ld %ld", &ppid, &pgrp) != 2) continue;
    if (pgrp == pg && !ended_state((*rest)[0])) {
      alive = true;
      break;
    }
  }
  ::closedir(d);
  return alive;
}

// ---- output streams ----

struct Sink {
  Output how;
  int fd = -1;  // our read end while it is open
  std::string kept;
  bool cut = false;
  std::string line;
  bool line_cut = false;
  bool after_cr = false;

  void hand_line() {
    if (!how.cr_ends_line && !line.empty() && line.back() == '\r' && !line_cut) line.pop_back();
    if (how.on_line) {
      try {
        how.on_line(line);
      } catch (...) {
        // A callback must not throw; what it threw cannot travel further than this thread.
      }
    }
    line.clear();
    line_cut = false;
  }

  void feed(const char* p, std::size_t n) {
    if (how.mode == Output::Mode::Capture) {
      if (how.keep_tail) {
        kept.append(p, n);
        if (kept.size() > 2 * how.cap + 65536) trim_tail();
      } else {
        std::size_t room = how.cap > kept.size() ? how.cap - kept.size() : 0;
        kept.append(p, std::min(room, n));
        if (n > room) cut = true;
      }
      return;
    }
    if (how.mode != Output::Mode::Lines) return;
    const char* end = p + n;
    while (p < end) {
      // The next line end: a line feed, or with cr_ends_line a carriage return as well.
      const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (how.cr_ends_line) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>((stop ? stop : end) - p)));
        if (cr) stop = cr;
      }
      const char* piece_end = stop ? stop : end;
      if (p < piece_end) after_cr = false;
      keep(p, static_cast<std::size_t>(piece_end - p));
      if (!stop) break;
      // "\r\n" ends one line, not two.
      if (!(how.cr_ends_line && *stop == '\n' && after_cr)) hand_line();
      after_cr = how.cr_ends_line && *stop == '\r';
      p = stop + 1;
    }
  }

  void keep(const char* p, std::size_t n) {
    std::size_t room = how.cap > line.size() ? how.cap - line.size() : 0;
    line.append(p, std::min(room, n));
    if (n > room) line_cut = true;
  }

  void trim_tail() {
    if (kept.size() <= how.cap) return;
    kept.erase(0, kept.size() - how.cap);
    cut = true;
  }

  void finish() {
    close_fd(fd);
    if (how.mode == Output::Mode::Capture && how.keep_tail) trim_tail();
    if (how.mode == Output::Mode::Lines && (!line.empty() || line_cut)) hand_line();
  }
};

}  // namespace

// ---- one child ----

struct ProcessState {
  pid_t pid = -1;
  int pidfd = -1;
  int wake = -1;  // eventfd: a kill request
  bool detached = false;
  std::chrono::milliseconds grace{2000};
  std::optional<Clock::time_point> limit_at;
  Sink out, err;
  std::function<void(const Outcome&)> on_exit;

  std::mutex in_mu;
  int in_fd = -1;

  std::atomic<bool> end_requested{false};

  mutable std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Outcome outcome;

  std::thread reader;

  ~ProcessState() {
    close_fd(pidfd);
    close_fd(wake);
    close_fd(in_fd);
    close_fd(out.fd);
    close_fd(err.fd);
  }

  void request_end() {
    if (detached) return;
    end_requested = true;
    std::uint64_t one = 1;
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
  }

  void pump();
};

namespace {

std::mutex g_registry_mu;
std::vector<std::weak_ptr<ProcessState>> g_registry;

void remember(const std::shared_ptr<ProcessState>& s) {
  std::lock_guard lk(g_registry_mu);
  std::erase_if(g_registry, [](const std::weak_ptr<ProcessState>& w) { return w.expired(); });
  g_registry.push_back(s);
}

int ms_until(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

// The reader thread: output, the time limit, kill requests, the leader's end and whatever of its
// group it left behind.
void ProcessState::pump() {
  // Pipes held open by something outside the group are given up this long after it has gone.
  constexpr auto kLinger = 200ms;
  // Members that survive SIGKILL this long (stuck in the kernel) are left to it.
  constexpr auto kKillWait = 2s;

  bool reaped = false;
  bool group_done = detached;
  enum class Phase { None, Term, Kill } phase = Phase::None;
  Clock::time_point grace_at{}, kill_at{}, group_done_at{};
  if (group_done) group_done_at = Clock::now();

  auto signal_group = [&](int sig) {
    if (!reaped) send_to_leader(pidfd, pid, sig);
    ::kill(-pid, sig);
  };
  auto start_ending = [&](Clock::time_point now) {
    signal_group(SIGTERM);
    phase = Phase::Term;
    grace_at = now + grace;
  };

  std::vector<char> buf(64 * 1024);
  for (;;) {
    const auto now = Clock::now();
    if (!group_done) {
      if (!reaped && phase == Phase::None) {
        const bool by_limit = limit_at && now >= *limit_at;
        if (end_requested || by_limit) {
          if (end_requested) outcome.killed = true;
          else outcome.timed_out = true;
          start_ending(now);
        }
      }
      if (reaped) {
        if (!group_alive(pid)) {
          group_done = true;
          group_done_at = now;
        } else if (phase == Phase::None) {
          start_ending(now);  // the leader left others of its group running
        }
      }
      if (!group_done && phase == Phase::Term && now >= grace_at) {
        signal_group(SIGKILL);
        phase = Phase::Kill;
        kill_at = now;
      }
      if (!group_done && reaped && phase == Phase::Kill && now >= kill_at + kKillWait) {
        group_done = true;
        group_done_at = now;
      }
    }
    const bool pipes_open = out.fd >= 0 || err.fd >= 0;
    if (reaped && group_done) {
      if (!pipes_open || now >= group_done_at + kLinger) break;
    }

    // Sleep until output, the leader's end, a kill request or the next deadline.
    std::optional<Clock::time_point> next;
    auto sooner = [&](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (!group_done) {
      if (!reaped && phase == Phase::None && limit_at) sooner(*limit_at);
      if (phase == Phase::Term) sooner(grace_at);
      if (reaped) sooner(now + 20ms);  // the group's remainder is watched, not signalled
    } else if (reaped) {
      sooner(group_done_at + kLinger);
    }
    if (!reaped && pidfd < 0) sooner(now + 50ms);

    pollfd fds[4];
    nfds_t n = 0;
    int at_out = -1, at_err = -1;
    if (out.fd >= 0) at_out = static_cast<int>(n), fds[n++] = {out.fd, POLLIN, 0};
    if (err.fd >= 0) at_err = static_cast<int>(n), fds[n++] = {err.fd, POLLIN, 0};
    if (!reaped && pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    fds[n++] = {wake, POLLIN, 0};
    int r = ::poll(fds, n, next ? ms_until(*next, Clock::now()) : -1);
    if (r < 0 && errno != EINTR) std::this_thread::sleep_for(10ms);

    auto drain = [&](Sink& s, int at) {
      if (at < 0 || r <= 0 || fds[at].revents == 0) return;
      ssize_t got = ::read(s.fd, buf.data(), buf.size());
      if (got > 0) s.feed(buf.data(), static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) close_fd(s.fd);
    };
    drain(out, at_out);
    drain(err, at_err);
    if (wake >= 0) {
      std::uint64_t v;
      (void)!::read(wake, &v, sizeof v);
    }
    if (!reaped) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid) {
        reaped = true;
        close_fd(pidfd);
        if (info.si_code == CLD_EXITED) {
          outcome.exited = true;
          outcome.code = info.si_status;
        } else {
          outcome.signal = info.si_status;
        }
      }
    }
  }

  out.finish();
  err.finish();
  outcome.out = std::move(out.kept);
  outcome.err = std::move(err.kept);
  outcome.out_cut = out.cut;
  outcome.err_cut = err.cut;
  {
    std::lock_guard lk(in_mu);
    close_fd(in_fd);
  }
  // wait() returns once the callback has run, so a waiter sees everything it did.
  if (std::function<void(const Outcome&)> exit_fn = std::move(on_exit)) {
    try {
      exit_fn(outcome);
    } catch (...) {
      // As for the line callbacks: nothing to carry it to.
    }
  }
  {
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_all();
}

// ---- Outcome ----

std::string Outcome::describe() const {
  if (timed_out) return "timed out";
  if (killed) return "stopped";
  if (exited) return fmt::format("exit code {}", code);
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev ? fmt::format("killed by signal {} (SIG{})", signal, abbrev)
                : fmt::format("killed by signal {}", signal);
}

// ---- starting ----

namespace {

std::expected<void, std::string> no_nul(std::string_view what, std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return std::unexpected(fmt::format("{} holds a NUL byte", what));
  return {};
}

// "NAME=value" entries: the inherited ones less the removed and the replaced, then the added.
std::expected<std::vector<std::string>, std::string> environment_of(const Environment& e) {
  for (auto& [k, v] : e.added) {
    if (k.empty() || k.find('=') != std::string::npos) return std::unexpected(fmt::format("bad environment name \"{}\"", k));
    if (auto ok = no_nul("an environment value", v); !ok) return std::unexpected(ok.error());
  }
  auto dropped = [&](std::string_view name) {
    for (auto& r : e.removed)
      if (r == name) return true;
    for (auto& a : e.added)
      if (a.first == name) return true;
    return false;
  };
  std::vector<std::string> out;
  if (e.inherit)
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
      std::string_view entry(*p);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos || dropped(entry.substr(0, eq))) continue;
      out.emplace_back(entry);
    }
  // A name added twice keeps its last value.
  for (std::size_t i = 0; i < e.added.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < e.added.size(); ++j) later |= e.added[j].first == e.added[i].first;
    if (!later) out.push_back(e.added[i].first + "=" + e.added[i].second);
  }
  return out;
}

std::vector<char*> c_array(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Our side and the child's side of one standard stream.
struct StreamEnds {
  int ours = -1;
  int childs = -1;
  bool childs_owned = true;  // false when it is the shared null device
};

}  // namespace

std::expected<Process, std::string> Process::start(Launch launch) {
  if (launch.program.empty() || !launch.program.is_absolute())
    return std::unexpected(fmt::format("program path must be absolute: \"{}\"", launch.program.string()));
  std::vector<std::string> argv_s;
  argv_s.push_back(launch.program.string());
  for (auto& a : launch.args) argv_s.push_back(a);
  for (auto& a : argv_s)
    if (auto ok = no_nul("an argument", a); !ok) return std::unexpected(ok.error());
  std::string cwd = launch.cwd ? launch.cwd->string() : std::string();
  if (auto ok = no_nul("the working folder", cwd); !ok) return std::unexpected(ok.error());
  auto env_s = environment_of(launch.env);
  if (!env_s) return std::unexpected(env_s.error());
  auto argv = c_array(argv_s);
  auto envp = c_array(*env_s);

  if (launch.detached) {
    launch.stdin_pipe = false;
    launch.out = Output::discard();
    launch.err = Output::discard();
  }

  int null_fd = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd < 0) return std::unexpected(os_error_text(errno));
  StreamEnds ends[3];
  auto close_all = [&] {
    for (auto& e : ends) {
      close_fd(e.ours);
      if (e.childs_owned) close_fd(e.childs);
    }
    close_fd(null_fd);
  };
  auto fail_errno = [&](int e) {
    close_all();
    return std::unexpected(os_error_text(e));
  };
  if (launch.stdin_pipe) {
    int p[2];
    if (!make_pipe(p)) return fail_errno(errno);
    ends[0] = {p[1], p[0], true};
  } else {
    ends[0] = {-1, null_fd, false};
  }
  const Output* outs[2] = {&launch.out, &launch.err};
  for (int i = 0; i < 2; ++i) {
    StreamEnds& e = ends[i + 1];
    switch (outs[i]->mode) {
      case Output::Mode::Discard:
        e = {-1, null_fd, false};
        break;
      case Output::Mode::File: {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (outs[i]->append ? O_APPEND : O_TRUNC);
        int fd = above_stdio(::open(outs[i]->file.c_str(), flags, 0600));
        if (fd >= 0) e = {-1, fd, true};
        else e = {-1, null_fd, false};  // a log that cannot be opened is not worth failing the start
        break;
      }
      case Output::Mode::Capture:
      case Output::Mode::Lines: {
        int p[2];
        if (!make_pipe(p)) return fail_errno(errno);
        ::fcntl(p[0], F_SETFL, O_NONBLOCK);
        e = {p[0], p[1], true};
        break;
      }
    }
  }

  ChildPlan plan;
  plan.path = argv_s[0].c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = launch.cwd ? cwd.c_str() : nullptr;
  plan.program_fd = launch.program_fd;
  for (int i = 0; i < 3; ++i) plan.fds[i] = ends[i].childs;
  plan.detached = launch.detached;
  plan.low_priority = launch.low_priority;

  auto pid = spawner().spawn(plan);
  if (!pid) return fail_errno(pid.error());
  for (auto& e : ends) {
    if (e.childs_owned) close_fd(e.childs);
    e.childs = -1;
  }
  close_fd(null_fd);

  auto s = std::make_shared<ProcessState>();
  s->pid = *pid;
  s->pidfd = above_stdio(pidfd_open(*pid));
  s->wake = above_stdio(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  s->detached = launch.detached;
  s->grace = launch.grace;
  if (launch.time_limit) s->limit_at = Clock::now() + *launch.time_limit;
  s->in_fd = ends[0].ours;
  s->out.how = std::move(launch.out);
  s->out.fd = ends[1].ours;
  s->err.how = std::move(launch.err);
  s->err.fd = ends[2].ours;
  s->on_exit = std::move(launch.on_exit);
  for (auto& e : ends) e.ours = -1;
  try {
    s->reader = std::thread([s] { s->pump(); });
  } catch (const std::system_error& ex) {
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
    int st;
    ::waitpid(*pid, &st, 0);
    return std::unexpected(std::string(ex.what()));
  }
  if (!s->detached) remember(s);
  return Process(std::move(s));
}

// ---- the handle ----

Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    Process old(std::move(*this));
    s_ = std::move(o.s_);
  }
  return *this;
}

Process::~Process() {
  if (!s_) return;
  if (!s_->reader.joinable()) return;
  s_->request_end();
  if (s_->detached || s_->reader.get_id() == std::this_thread::get_id()) s_->reader.detach();
  else s_->reader.join();
}

int Process::pid() const { return s_ ? static_cast<int>(s_->pid) : -1; }

std::expected<void, std::string> Process::write(std::string_view bytes) const {
  if (!s_) return std::unexpected(std::string("no process"));
  std::lock_guard lk(s_->in_mu);
  if (s_->in_fd < 0) return std::unexpected(std::string("standard input is not open"));
  // A reader that has gone must give an error here, not a SIGPIPE that ends the program.
  sigset_t pipe_set, pending, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  int err = 0;
  while (!bytes.empty()) {
    ssize_t w = ::write(s_->in_fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  if (err == EPIPE && !was_pending) {
    timespec zero{};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) return std::unexpected(os_error_text(err));
  return {};
}

void Process::close_stdin() const {
  if (!s_) return;
  std::lock_guard lk(s_->in_mu);
  close_fd(s_->in_fd);
}

bool Process::finished() const {
  if (!s_) return true;
  std::lock_guard lk(s_->mu);
  return s_->done;
}

const Outcome& Process::wait() const {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [this] { return s_->done; });
  return s_->outcome;
}

const Outcome* Process::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lk(s_->mu);
  if (!s_->cv.wait_for(lk, limit, [this] { return s_->done; })) return nullptr;
  return &s_->outcome;
}

void Process::kill() const {
  if (s_) s_->request_end();
}

void Process::Stopper::kill() const {
  if (auto s = s_.lock()) s->request_end();
}

Process::Stopper Process::stopper() const {
  Stopper st;
  st.s_ = s_;
  return st;
}

// ---- helpers ----

std::expected<Outcome, std::string> run(Launch launch) {
  auto p = Process::start(std::move(launch));
  if (!p) return std::unexpected(p.error());
  Outcome o = p->wait();
  return o;
}

std::optional<fs::path> find_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  auto path = env("PATH");
  std::string_view dirs = path ? std::string_view(*path) : std::string_view("/usr/local/bin:/usr/bin:/bin");
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // Relative entries would make the answer depend on the current folder.
    if (!dir.empty() && dir.front() == '/') {
      fs::path cand = fs::path(std::string(dir)) / std::string(name);
      std::error_code ec;
      if (fs::is_regular_file(cand, ec) && ::access(cand.c_str(), X_OK) == 0) return cand;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool process_alive(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  auto rest = stat_after_name(std::to_string(pid).c_str());
  // Without /proc the kernel's word stands.
  return !rest || !ended_state((*rest)[0]);
}

void end_all_processes(std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<ProcessState>> live;
  {
    std::lock_guard lk(g_registry_mu);
    for (auto& w : g_registry)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->request_end();
  const auto until = Clock::now() + limit;
  for (auto& s : live) {
    std::unique_lock lk(s->mu);
    s->cv.wait_until(lk, until, [&] { return s->done; });
  }
}

}  // namespace tw::platform
