// One running program per user and data folder: a lock file and a Unix socket in a private
// folder under $XDG_RUNTIME_DIR (a folder of the user's under the temporary folder when that is
// not set). A second start hands its arguments and working folder to the first and ends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::shell {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Role { first, second };

  // The folder that holds the lock and the socket for this user and data folder.
  static std::filesystem::path default_dir(const std::filesystem::path& data_dir);

  // Takes the lock. As the first instance, listens on the socket; `on_second` then runs on a
  // thread of the listener for every later start. As a second one, hands `mine` to the first.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      const std::filesystem::path& dir, const SecondStart& mine,
      std::function<void(SecondStart)> on_second, Role& role);

  ~SingleInstance();

 private:
  SingleInstance() = default;
  void listen_loop();
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path sock_;
  std::function<void(SecondStart)> on_second_;
  std::thread thread_;
};

// What a host does first: claim the one instance for this user and data folder. The first start
// gets the guard to keep while it runs (none when the lock cannot be had: it then runs alone,
// with a log line); a second start hands its arguments over and gets the exit code to end with.
struct InstanceClaim {
  std::unique_ptr<SingleInstance> guard;
  std::optional<int> exit_code;
};
InstanceClaim claim_instance(const std::vector<std::string>& argv,
                             std::function<void(SecondStart)> on_second);

}  // namespace tw::shell
