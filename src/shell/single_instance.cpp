/*
 * Decides by a file lock whether this start is the first for its data folder. The first keeps the
 * lock, binds a socket beside it and runs a listener thread; a later one connects, sends its
 * arguments and folder as one line of JSON and waits for "ok". The lock must be held before the
 * socket is touched and let go only after the socket is removed, so the socket's name has one
 * owner at a time. claim_instance turns the outcome into a guard to keep or an exit code.
 */
#include "shell/single_instance.h"

#include "core/folders.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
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
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLockName = ".instance.lock";
constexpr const char* kSockName = ".instance.sock";
// Bounds what a connection can pile up without a line break; checked after each chunk is added, so
// the buffer may pass it by part of a chunk.
constexpr std::size_t kMaxMessage = 1 << 20;
// The first instance gives each connection this long to say what it has, and serves at most
// this many at once, so connections that never speak cannot hold a second start up.
constexpr std::chrono::milliseconds kClientLimit{2000};
constexpr std::size_t kMaxClients = 32;

// Reads errno, so call it before anything else that may change errno.
std::string err_text(std::string_view what) {
  return fmt::format("{}: {}", what, platform::os_error_text(errno));
}

// The socket's address: its path when that fits, else the same name reached through an open
// descriptor of its folder (a data folder deep enough for its path not to fit).
std::optional<sockaddr_un> address(const fs::path& dir, int dir_fd) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string s = (dir / kSockName).string();
  // The comparison leaves room for the ending null: with Linux's 108-byte sun_path, 107 characters
  // fit and 108 do not. The short form, such as "/proc/self/fd/7/.instance.sock", works only in
  // this process and while dir_fd stays open.
  if (s.size() >= sizeof a.sun_path) s = fmt::format("/proc/self/fd/{}/{}", dir_fd, kSockName);
  if (s.size() >= sizeof a.sun_path) return std::nullopt;
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

// Never negative, since poll takes that as no time limit. The cast drops the fraction and the
// added one rounds up, so 12.7 ms left gives 13 and poll does not wake just short of the deadline.
int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left + 1);
}

// Waits for `events` on `fd` until the deadline; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms_until(deadline));
    // The next turn works the timeout out again, so signals do not lengthen the wait. A hang-up or
    // error also counts as ready, and the send or recv that follows reports it.
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// One hand-over attempt on a connected socket: the message, then "ok" back, by the deadline.
std::expected<void, std::string> talk(int fd, std::string_view msg, Clock::time_point deadline,
                                      std::chrono::milliseconds limit) {
  const std::string late = fmt::format("no answer within {} ms", limit.count());
  while (!msg.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return std::unexpected(late);
    // A send may take only part of the message; the rest goes on the next turn. MSG_NOSIGNAL turns
    // a closed peer into an error instead of a SIGPIPE that would end the process.
    ssize_t w = ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) return std::unexpected(err_text("send"));
    msg.remove_prefix(static_cast<std::size_t>(w));
  }
  std::string ack;
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return std::unexpected(late);
    char c[64];
    ssize_t r = ::recv(fd, c, sizeof c, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return std::unexpected(std::string("the connection closed without an answer"));
    ack.append(c, static_cast<std::size_t>(r));
    // The answer may come in pieces, so it is gathered up to the line break. The listener sends
    // nothing but "ok"; when it refuses a message it just closes, which shows up here as no
    // answer.
    if (auto nl = ack.find('\n'); nl != std::string::npos) {
      if (ack.substr(0, nl) == "ok") return {};
      return std::unexpected(std::string("the arguments were not taken"));
    }
    if (ack.size() > 64) return std::unexpected(std::string("an answer that is not one"));
  }
}

std::expected<void, std::string> hand_over(const fs::path& dir, const SecondStart& mine,
                                           std::chrono::milliseconds limit) {
  json::object o;
  json::array args;
  for (const auto& a : mine.args) args.emplace_back(json::string(a));
  o["args"] = std::move(args);
  o["cwd"] = json::string(mine.cwd);
  // The line break ends the message, so the JSON itself must hold none; one inside an argument is
  // written as an escape.
  const std::string msg = json::write(o) + "\n";
  int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  auto a = address(dir, dir_fd);
  const auto deadline = Clock::now() + limit;
  std::expected<void, std::string> result = std::unexpected(std::string("socket path too long"));
  // The first instance may hold the lock but not listen yet: try again until the deadline.
  while (a) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      result = std::unexpected(err_text("socket"));
      break;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == 0) {
      // Once connected, the outcome is final. Trying again after a lost answer could deliver the
      // same start twice.
      result = talk(fd, msg, deadline, limit);
      ::close(fd);
      break;
    }
    result = std::unexpected(err_text("connect"));
    ::close(fd);
    // Checked after the attempt, so even a zero limit gets one try. The pause before the next is
    // 50 ms, or what is left when that is less.
    if (Clock::now() >= deadline) break;
    ::usleep(static_cast<useconds_t>(std::min(50, ms_until(deadline)) * 1000));
  }
  if (dir_fd >= 0) ::close(dir_fd);
  return result;
}

// What a second start sent: {"args":[…],"cwd":"…"}; none for anything else.
std::optional<SecondStart> parse_message(std::string_view line) {
  auto v = json::parse(line);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& o = v->as_object();
  auto* args = o.if_contains("args");
  if (!args || !args->is_array()) return std::nullopt;
  SecondStart s;
  // Entries that are not strings are passed over and a missing cwd stays empty: {"args":["a",1]}
  // gives one argument and no folder. Only a missing or non-array args refuses the message.
  for (const auto& x : args->as_array())
    if (x.is_string()) s.args.emplace_back(x.as_string());
  if (auto* cwd = o.if_contains("cwd"); cwd && cwd->is_string()) s.cwd = cwd->as_string();
  return s;
}

}  // namespace

// Sets role before anything can fail, so the caller can tell a failed hand-over (second) from a
// folder or lock that cannot be had (first). A null pointer without an error means the hand-over
// succeeded.
std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    const fs::path& dir, const SecondStart& mine, std::function<void(SecondStart)> on_second,
    Role& role, std::chrono::milliseconds limit) {
  role = Role::first;
  if (auto r = make_private_dir(dir); !r) return std::unexpected(r.error());
  fs::path lock = dir / kLockName;
  // O_CLOEXEC matters for the lock: a flock lasts while any copy of the descriptor is open, so a
  // child program that inherited it would keep the folder claimed after this process ended.
  int lfd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lfd < 0) return std::unexpected(err_text(lock.string()));
  if (::flock(lfd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, so it is saved first. EWOULDBLOCK alone means that another holder
    // exists.
    int e = errno;
    ::close(lfd);
    if (e != EWOULDBLOCK) {
      errno = e;
      return std::unexpected(err_text("flock"));
    }
    role = Role::second;
    if (auto r = hand_over(dir, mine, limit); !r) return std::unexpected(r.error());
    return std::unique_ptr<SingleInstance>();
  }
  std::unique_ptr<SingleInstance> me(new SingleInstance());
  me->lock_fd_ = lfd;
  // Set before listen, which starts the thread that reads it. A failure to listen is not an error
  // of acquire: the lock is held, so the instance runs on without taking hand-overs.
  me->on_second_ = std::move(on_second);
  me->listen_error_ = me->listen(dir);
  return me;
}

// Binds the hand-over socket and starts the listener; the text of a failure, else empty.
std::string SingleInstance::listen(const fs::path& dir) {
  dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  auto a = address(dir, dir_fd_);
  if (!a) return "socket path too long";
  // The path as bound, kept for the destructor. The old socket may be unlinked only because the
  // lock is already held, so no running instance owns that name.
  sock_ = a->sun_path;
  ::unlink(sock_.c_str());  // left by an instance that ended without cleaning up
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return err_text("socket");
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
    std::string e = err_text("bind");
    ::close(listen_fd_);
    // Tells the destructor that no socket file was made here, so it closes and unlinks nothing.
    listen_fd_ = -1;
    return e;
  }
  ::chmod(sock_.c_str(), 0600);
  if (::listen(listen_fd_, 16) != 0) return err_text("listen");
  if (::pipe2(wake_, O_CLOEXEC) != 0) return err_text("pipe");
  // Started last, as the loop uses the socket and the wake pipe from its first turn.
  thread_ = std::thread([this] { listen_loop(); });
  return {};
}

// The listener's thread. In each turn fds[0] is the wake pipe, fds[1] the listening socket and
// fds[i + 2] belongs to clients[i].
void SingleInstance::listen_loop() {
  struct Client {
    int fd;
    std::string buf;
    Clock::time_point deadline;
  };
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  auto drop = [&](std::size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    // With all places taken, no events are asked for, so waiting connections stay in the backlog
    // without waking poll over and over.
    fds.push_back({listen_fd_, static_cast<short>(clients.size() < kMaxClients ? POLLIN : 0), 0});
    int timeout = -1;
    for (const auto& c : clients) {
      fds.push_back({c.fd, POLLIN, 0});
      int left = ms_until(c.deadline);
      // Sleeps until the nearest client deadline, or without limit when there are no clients.
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    // Read what each connection has; a full line is one second start.
    for (std::size_t i = clients.size(); i-- > 0;) {
      // Going from the last to the first keeps the indexes matched: dropping client 1 of 0 to 2
      // moves client 2 down, but that one has already been handled.
      short ev = fds[i + 2].revents;
      Client& c = clients[i];
      if (!ev) {
        if (Clock::now() >= c.deadline) drop(i);
        continue;
      }
      char chunk[4096];
      ssize_t r = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        drop(i);
        continue;
      }
      c.buf.append(chunk, static_cast<std::size_t>(r));
      auto nl = c.buf.find('\n');
      if (nl == std::string::npos) {
        if (c.buf.size() > kMaxMessage) drop(i);
        continue;
      }
      auto start = parse_message(std::string_view(c.buf).substr(0, nl));
      // Answered before the callback runs, so "ok" means the message was understood, not acted on,
      // and the second start need not wait for the work.
      if (start) (void)!::send(c.fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
      // This ends the life of c and its buffer; start holds its own strings. The callback then
      // runs on this thread, and other connections wait until it returns.
      drop(i);
      if (start && on_second_) on_second_(std::move(*start));
    }
    if (fds[1].revents & POLLIN) {
      for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        ucred cred{};
        socklen_t len = sizeof cred;
        // A peer of another user, or one whose user cannot be told, is closed before anything is
        // read from it.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
          ::close(fd);
          continue;
        }
        // fds was filled before this client came, so it is first polled in the next turn.
        clients.push_back({fd, {}, Clock::now() + kClientLimit});
        if (clients.size() >= kMaxClients) break;
      }
    }
  }
  for (auto& c : clients) ::close(c.fd);
}

// The join waits for a callback in progress, so the guard must not be destroyed from within
// on_second: the thread would be joining itself.
SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  // Comes before dir_fd_ is closed, as sock_ may lead through that descriptor, and before the lock
  // is let go, or it could remove the socket a new first instance has just bound. The lock file
  // itself stays in the folder.
  if (listen_fd_ >= 0) ::unlink(sock_.c_str());
  if (dir_fd_ >= 0) ::close(dir_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

InstanceClaim claim_instance(const std::vector<std::string>& argv,
                             std::function<void(SecondStart)> on_second) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // A working folder that cannot be read is sent as empty text and does not stop the start.
  SecondStart mine{argv, ec ? std::string() : cwd.string()};
  SingleInstance::Role role = SingleInstance::Role::first;
  auto instance = SingleInstance::acquire(app_data_dir().value_or("."), mine, std::move(on_second), role);
  InstanceClaim claim;
  if (instance) {
    if (role == SingleInstance::Role::second) {
      claim.exit_code = 0;
      return claim;
    }
    // Only logged: this instance still holds the lock and runs as the first.
    if (!(*instance)->listen_error().empty())
      log::line(fmt::format("shell: a second start cannot hand over to this one: {}", (*instance)->listen_error()));
    claim.guard = std::move(*instance);
    return claim;
  }
  // Before set-up the log has no file: the line goes to standard error, as the echo does.
  std::string line = role == SingleInstance::Role::second
      ? fmt::format("shell: the running instance of this data folder did not answer ({}); this start ends\n", instance.error())
      : fmt::format("shell: the one-instance guard of the data folder cannot be had ({}); this start ends\n", instance.error());
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  // No guard is handed out on this path, so the caller has to end.
  claim.exit_code = 1;
  return claim;
}

}  // namespace tw::shell
