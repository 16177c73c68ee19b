// One running program per data folder. The guard lives in the data folder itself, which is the
// user's alone (0700): a lock file that the running instance holds, and beside it the Unix socket
// on which a second start hands its arguments and working folder to the first and ends. Nothing
// in the shared temporary or runtime folders takes part, so no other user can reach the guard.
#pragma once

#include <chrono>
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

// How long a second start tries to hand over (the first may still be starting, or be stopped).
inline constexpr std::chrono::milliseconds kHandOverLimit{3000};

class SingleInstance {
 public:
  enum class Role { first, second };

  // Makes the data folder (0700) and takes its lock. As the first instance, listens on the
  // socket: `on_second` then runs on the listener's thread for every later start. As a second
  // one, hands `mine` to the first within `limit`; the error then says why it could not.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      const std::filesystem::path& data_dir, const SecondStart& mine,
      std::function<void(SecondStart)> on_second, Role& role,
      std::chrono::milliseconds limit = kHandOverLimit);

  // Why the first instance takes no hand-over (the socket could not be made); empty when it does.
  const std::string& listen_error() const { return listen_error_; }

  ~SingleInstance();

 private:
  SingleInstance() = default;
  std::string listen(const std::filesystem::path& dir);
  void listen_loop();
  int lock_fd_ = -1;
  int dir_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path sock_;
  std::string listen_error_;
  std::function<void(SecondStart)> on_second_;
  std::thread thread_;
};

// What a host does first: claim the one instance for the data folder. The first start gets the
// guard to keep while it runs; a second start, or one that cannot have the guard, gets the exit
// code to end with (0 after a hand-over, 1 with a line on standard error otherwise).
struct InstanceClaim {
  std::unique_ptr<SingleInstance> guard;
  std::optional<int> exit_code;
};
InstanceClaim claim_instance(const std::vector<std::string>& argv,
                             std::function<void(SecondStart)> on_second);

}  // namespace tw::shell
