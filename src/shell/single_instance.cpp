#include "shell/single_instance.h"

#include "core/folders.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string err_text(std::string_view what) {
  return fmt::format("{}: {}", what, platform::os_error_text(errno));
}

// A folder of ours alone: created 0700, not a link, owned by this user, closed to others.
std::expected<void, std::string> private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(err_text("mkdir"));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(err_text("lstat"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected(fmt::format("{} is not a private folder of this user", dir.string()));
  return {};
}

sockaddr_un address(const fs::path& sock, bool& ok) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string s = sock.string();
  ok = s.size() < sizeof a.sun_path;
  if (ok) std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t w = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Reads up to the first line feed (not included).
std::optional<std::string> read_line(int fd) {
  std::string buf;
  char c[4096];
  while (buf.size() < kMaxMessage) {
    ssize_t r = ::recv(fd, c, sizeof c, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    buf.append(c, static_cast<std::size_t>(r));
    if (auto nl = buf.find('\n'); nl != std::string::npos) return buf.substr(0, nl);
  }
  return std::nullopt;
}

std::expected<void, std::string> hand_over(const fs::path& sock, const SecondStart& mine) {
  json::object o;
  json::array args;
  for (const auto& a : mine.args) args.emplace_back(json::string(a));
  o["args"] = std::move(args);
  o["cwd"] = json::string(mine.cwd);
  std::string msg = json::write(o) + "\n";
  bool ok = false;
  sockaddr_un a = address(sock, ok);
  if (!ok) return std::unexpected("socket path too long");
  // The first instance may hold the lock but not listen yet: try for a few seconds.
  std::string last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(err_text("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      bool sent = write_all(fd, msg);
      auto ack = sent ? read_line(fd) : std::nullopt;
      ::close(fd);
      if (ack && *ack == "ok") return {};
      return std::unexpected("the running instance did not take the arguments");
    }
    last = err_text("connect");
    ::close(fd);
    ::usleep(50 * 1000);
  }
  return std::unexpected(last);
}

}  // namespace

fs::path SingleInstance::default_dir(const fs::path& data_dir) {
  fs::path base;
  if (auto r = platform::runtime_dir()) base = *r;
  else base = platform::temp_dir() / fmt::format("tarnwick-corvel-{}", ::getuid());
  return base / fmt::format("{}-{:012x}", kAppIdentifier, fnv1a(data_dir.string()) & 0xffffffffffffull);
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    const fs::path& dir, const SecondStart& mine, std::function<void(SecondStart)> on_second,
    Role& role) {
  if (!platform::runtime_dir()) {
    // The fallback's parent lies in the shared temporary folder: it must be ours alone too.
    if (auto r = private_dir(dir.parent_path()); !r) return std::unexpected(r.error());
  }
  if (auto r = private_dir(dir); !r) return std::unexpected(r.error());
  fs::path lock = dir / "instance.lock";
  fs::path sock = dir / "instance.sock";
  int lfd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lfd < 0) return std::unexpected(err_text("open lock"));
  if (::flock(lfd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(lfd);
    if (e != EWOULDBLOCK) {
      errno = e;
      return std::unexpected(err_text("flock"));
    }
    role = Role::second;
    if (auto r = hand_over(sock, mine); !r) return std::unexpected(r.error());
    return std::unique_ptr<SingleInstance>();
  }
  role = Role::first;
  std::unique_ptr<SingleInstance> me(new SingleInstance());
  me->lock_fd_ = lfd;
  me->sock_ = sock;
  me->on_second_ = std::move(on_second);
  ::unlink(sock.c_str());  // left by an instance that ended without cleaning up
  bool ok = false;
  sockaddr_un a = address(sock, ok);
  if (!ok) return std::unexpected("socket path too long");
  me->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (me->listen_fd_ < 0) return std::unexpected(err_text("socket"));
  if (::bind(me->listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return std::unexpected(err_text("bind"));
  ::chmod(sock.c_str(), 0600);
  if (::listen(me->listen_fd_, 8) != 0) return std::unexpected(err_text("listen"));
  if (::pipe2(me->wake_, O_CLOEXEC) != 0) return std::unexpected(err_text("pipe"));
  me->thread_ = std::thread([p = me.get()] { p->listen_loop(); });
  return me;
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto line = read_line(fd);
    SecondStart s;
    bool good = false;
    if (line) {
      if (auto v = json::parse(*line); v && v->is_object()) {
        const auto& o = v->as_object();
        if (auto* args = o.if_contains("args"); args && args->is_array()) {
          good = true;
          for (const auto& x : args->as_array())
            if (x.is_string()) s.args.emplace_back(x.as_string());
        }
        if (auto* cwd = o.if_contains("cwd"); cwd && cwd->is_string()) s.cwd = cwd->as_string();
      }
    }
    if (good) write_all(fd, "ok\n");
    ::close(fd);
    if (good && on_second_) on_second_(std::move(s));
  }
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  if (listen_fd_ >= 0) ::unlink(sock_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

InstanceClaim claim_instance(const std::vector<std::string>& argv,
                             std::function<void(SecondStart)> on_second) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  SecondStart mine{argv, ec ? std::string() : cwd.string()};
  SingleInstance::Role role = SingleInstance::Role::first;
  auto instance = SingleInstance::acquire(SingleInstance::default_dir(app_data_dir().value_or(".")), mine,
                                          std::move(on_second), role);
  InstanceClaim claim;
  if (role == SingleInstance::Role::second) {
    if (!instance) {
      std::string line = fmt::format("shell: second start not handed over: {}\n", instance.error());
      (void)!::write(STDERR_FILENO, line.data(), line.size());
      claim.exit_code = 1;
    } else {
      claim.exit_code = 0;
    }
    return claim;
  }
  if (!instance) log::line(fmt::format("shell: single instance unavailable: {}", instance.error()));
  else claim.guard = std::move(*instance);
  return claim;
}

}  // namespace tw::shell
