// Drives `cfhelper serve` (or another line-serving subcommand) over pipes: lines in, lines out,
// replies looked up by id.
#pragma once

#include <boost/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace cfh_test {

namespace fs = std::filesystem;
namespace json = boost::json;
using Env = std::vector<std::pair<std::string, std::string>>;

// Runs a program to its end with an argument vector; its exit status, or -1.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class EngineProc {
 public:
  // Starts `<exe> <sub>` with the program's environment plus `env`; its standard error goes to
  // `log` (as the program sends it to corvel_helper.log).
  EngineProc(const fs::path& exe, const Env& env, const fs::path& log, std::string sub = "serve") {
    // The program's environment, then `env`; of a name given twice the last value counts.
    std::map<std::string, std::string> set;
    for (const auto& [k, v] : env) set[k] = v;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (!set.count(s.substr(0, s.find('=')))) envs.push_back(s);
    }
    for (const auto& [k, v] : set) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe_s = exe.string();
    char* argv[] = {exe_s.data(), sub.data(), nullptr};
    if (posix_spawn(&pid_, exe_s.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }

  ~EngineProc() {
    close_input();
    if (pid_ > 0 && wait_exit(5000) == kStillRunning) {
      kill(pid_, SIGKILL);
      wait_exit(5000);
    }
    if (out_ >= 0) close(out_);
  }

  EngineProc(const EngineProc&) = delete;
  EngineProc& operator=(const EngineProc&) = delete;

  pid_t pid() const { return pid_; }

  bool send(std::string_view line) { return send_raw(std::string(line) + "\n"); }

  bool send_raw(std::string_view rest) {
    while (!rest.empty()) {
      ssize_t n = write(in_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(std::size_t(n));
    }
    return true;
  }

  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The next whole line of output (without its line feed); at the end of output the rest of the
  // last line if any; nothing on a time-out or at the end.
  std::optional<std::string> line(int timeout_ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      if (eof_) {
        if (buf_.empty()) return std::nullopt;
        return std::exchange(buf_, {});
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) eof_ = true;
      else buf_.append(chunk, std::size_t(n));
    }
  }

  bool at_end() const { return eof_ && buf_.empty(); }

  // The reply object for `id`: lines are read until it comes; other replies are kept for later
  // calls, progress lines are collected, anything else is kept in `other`.
  std::optional<json::object> reply(std::int64_t id, int timeout_ms = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto it = replies_.find(id); it != replies_.end()) {
        json::object o = std::move(it->second);
        replies_.erase(it);
        return o;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0) return std::nullopt;
      auto l = line(left);
      if (!l) return std::nullopt;
      take(*l);
    }
  }

  // Sends a request object with this id and waits for its reply.
  std::optional<json::object> request(std::int64_t id, json::object req, int timeout_ms = 20000) {
    req["id"] = id;
    if (!send(json::serialize(req))) return std::nullopt;
    return reply(id, timeout_ms);
  }

  // Exit status, or kStillRunning when it has not ended within the time.
  static constexpr int kStillRunning = -1000;
  int wait_exit(int timeout_ms) {
    if (exited_) return status_;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= until) return kStillRunning;
      usleep(5000);
    }
  }

  std::vector<json::object> progress;
  std::vector<std::string> other;
  std::vector<std::int64_t> reply_order;  // ids in the order their replies came

 private:
  void take(const std::string& l) {
    std::error_code ec;
    json::value v = json::parse(l, ec);
    if (!ec && v.is_object()) {
      auto& o = v.get_object();
      if (auto* ev = o.if_contains("ev"); ev && ev->is_string() && *ev == "progress") {
        progress.push_back(o);
        return;
      }
      if (auto* id = o.if_contains("id"); id && id->is_int64()) {
        reply_order.push_back(id->get_int64());
        replies_[id->get_int64()] = o;
        return;
      }
    }
    other.push_back(l);
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
  bool eof_ = false;
  bool exited_ = false;
  int status_ = 0;
  std::map<std::int64_t, json::object> replies_;
};

}  // namespace cfh_test
