// The edit server of `cfhelper editor` against local programs that have no secret: heads left
// half sent and large bodies are refused from the head, the server keeps answering its client and
// stays small.
#include "shell_http/wire.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSecret(64, 'a');

// `cfhelper editor` on an empty job, its secret in the environment.
class EditServer {
 public:
  explicit EditServer(const fs::path& dir) {
    fs::create_directories(dir / "j" / "job");
    fs::create_directories(dir / "styles");
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TS_CORVEL_EDIT_SECRET=")) envs.emplace_back(*e);
    envs.push_back("TS_CORVEL_EDIT_SECRET=" + kSecret);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {TW_CFHELPER, "editor", (dir / "j" / "job").string(), (dir / "j" / "edit").string(),
                                     (dir / "styles").string(), "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "editor.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    // "PORT <n>" once it listens.
    std::string line;
    auto end = std::chrono::steady_clock::now() + 30s;
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c[64];
      ssize_t n = read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.starts_with("PORT ")) port_ = std::stoi(line.substr(5));
  }
  ~EditServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  int port() const { return port_; }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // VmRSS or VmHWM (the largest it has been), in bytes.
  std::size_t memory(std::string_view key) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.starts_with(key)) return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
  }

  std::string head(std::string_view method, bool secret, std::string_view extra = "") const {
    std::string h = std::string(method) + " /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (secret) h += "X-Corvel-Edit-Secret: " + kSecret + "\r\n";
    return h + std::string(extra) + "\r\n";
  }
  // The status of the server's answer to a request with the secret.
  std::string status_answer() const {
    wire::Raw c(port_);
    if (!c.send(head("GET", true, "Connection: close\r\n"))) return "not sent";
    return c.read_all(10s);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct EditLimits : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tw-edit-limits-XXXXXX").string();
    dir = mkdtemp(t.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST_F(EditLimits, HalfHeadsAndLargeBodiesWithoutTheSecret) {
  constexpr std::size_t kHalfHeads = 2000, kBodies = 40, kBody = 30u << 20;
  if (!wire::room_for_sockets(kHalfHeads + 100)) GTEST_SKIP() << "too few file descriptors for this test";
  EditServer server(dir);
  ASSERT_GT(server.port(), 0);
  ASSERT_NE(server.status_answer().find(R"({"state":"idle"})"), std::string::npos);
  const std::size_t before = server.memory("VmHWM");

  // Heads left half sent, all open at once: the client is still answered.
  {
    std::vector<wire::Raw> half;
    const std::string part = server.head("GET", false).substr(0, 40);
    for (std::size_t i = 0; i < kHalfHeads; ++i) {
      half.emplace_back(server.port());
      half.back().send(part);
    }
    std::string answer = server.status_answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
    EXPECT_NE(answer.find(R"({"state":"idle"})"), std::string::npos);
  }

  // Large bodies without the secret, sent at once: refused from their heads, never read whole.
  std::vector<std::string> answers(kBodies);
  std::vector<std::size_t> sent(kBodies, 0);
  std::vector<std::thread> peers;
  for (std::size_t i = 0; i < kBodies; ++i)
    peers.emplace_back([&, i] {
      wire::Raw c(server.port());
      std::thread reader([&] { answers[i] = c.read_all(20s, 4096); });
      const std::string piece(64 * 1024, 'x');
      bool open = c.send(server.head("POST", false, "Content-Type: application/json\r\nContent-Length: " +
                                                          std::to_string(kBody) + "\r\n"));
      while (open && sent[i] < kBody && (open = c.send(piece))) sent[i] += piece.size();
      reader.join();
    });
  for (auto& t : peers) t.join();
  for (std::size_t i = 0; i < kBodies; ++i) {
    EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 403")) << i << ": " << answers[i].substr(0, 80);
    EXPECT_NE(answers[i].find(R"({"error":"forbidden"})"), std::string::npos) << i;
    EXPECT_LT(sent[i], kBody) << i << ": the server read a body it had refused";
  }

  ASSERT_TRUE(server.alive());
  EXPECT_TRUE(server.status_answer().starts_with("HTTP/1.1 200"));
  // Never more than a few MB above what it took at rest.
  EXPECT_LT(server.memory("VmHWM"), before + (8u << 20)) << "at rest " << before;
}

}  // namespace
