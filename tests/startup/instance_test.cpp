/*
 * Plays both the running app and a later start inside one process, by calling
 * SingleInstance::acquire more than once on a temporary data folder. The first call that gets the
 * folder's lock becomes the first instance and listens on a socket there; a later call on the same
 * folder connects, sends its arguments and working directory, and waits for an answer up to a
 * limit. The first passes them to its callback, which the tests turn into a future. Two tests
 * build the lock or the connections by hand, so they depend on the names .instance.lock and
 * .instance.sock.
 */
#include "shell/single_instance.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tw::shell;
using namespace std::chrono_literals;

namespace {

class Instance : public ::testing::Test {
 protected:
  void SetUp() override { root = tw::test::make_temp_dir("tw-instance"); }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(Instance, ASecondStartHandsItsArgumentsToTheFirst) {
  fs::path data = root / "share" / "app";
  // Declared before the instance, so it is destroyed after it and the callback's reference stays
  // valid. A second set_value would throw, so the callback may run once.
  std::promise<SecondStart> got;
  SingleInstance::Role role1{}, role2{};
  auto first = SingleInstance::acquire(data, {}, [&](SecondStart s) { got.set_value(std::move(s)); }, role1);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(role1, SingleInstance::Role::first);
  EXPECT_EQ((*first)->listen_error(), "");
  // Neither share nor app existed before acquire, so this is the mode it gives a folder it creates
  // itself.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  // The space and the non-ASCII letter show that argument borders and UTF-8 bytes survive the
  // transfer.
  auto second = SingleInstance::acquire(data, {{"prog", "--autostart", "ä b"}, "/some/where"}, nullptr, role2);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(role2, SingleInstance::Role::second);
  SecondStart s = got.get_future().get();
  EXPECT_EQ(s.args, (std::vector<std::string>{"prog", "--autostart", "ä b"}));
  EXPECT_EQ(s.cwd, "/some/where");
}

TEST_F(Instance, AnotherDataFolderIsAnotherInstance) {
  SingleInstance::Role ra{}, rb{};
  // Both guards are alive together, so a lock shared by all folders would make the second call
  // report the role second.
  auto a = SingleInstance::acquire(root / "a", {}, nullptr, ra);
  auto b = SingleInstance::acquire(root / "b", {}, nullptr, rb);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ra, SingleInstance::Role::first);
  EXPECT_EQ(rb, SingleInstance::Role::first);
}

TEST_F(Instance, ADataFolderOpenToOthersIsNarrowed) {
  fs::create_directories(root / "open");
  // Set explicitly, because the mode create_directories gives depends on the umask.
  fs::permissions(root / "open", fs::perms::all);
  SingleInstance::Role role{};
  auto r = SingleInstance::acquire(root / "open", {}, nullptr, role);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::status(root / "open").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Instance, NoGuardWithoutADataFolder) {
  tw::test::put(root / "file", "x");
  SingleInstance::Role role{};
  EXPECT_FALSE(SingleInstance::acquire(root / "file", {}, nullptr, role));
  // A failed guard leaves the role at first, while a failed handover reports second; the role
  // tells a caller which of the two went wrong.
  EXPECT_EQ(role, SingleInstance::Role::first);
}

// A folder whose socket path is longer than a socket address can hold still hands over.
TEST_F(Instance, ADeepDataFolderStillHandsOver) {
  // Each round adds 14 characters until the path has at least 150, while Linux gives sun_path 108
  // bytes.
  fs::path data = root;
  while (data.string().size() < 150) data /= "deeper-folder";
  std::promise<SecondStart> got;
  SingleInstance::Role role1{}, role2{};
  auto first = SingleInstance::acquire(data, {}, [&](SecondStart s) { got.set_value(std::move(s)); }, role1);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->listen_error(), "");
  auto second = SingleInstance::acquire(data, {{"x"}, "/"}, nullptr, role2);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(got.get_future().get().args, std::vector<std::string>{"x"});
}

// A first instance that holds the lock and whose socket takes connections but never answers
// (a stopped process): the second start gives up at its limit and says why.
TEST_F(Instance, AFirstThatDoesNotAnswerEndsTheSecondAtItsLimit) {
  fs::path data = root / "data";
  fs::create_directories(data);
  int lock = ::open((data / ".instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // flock belongs to the open file description, so acquire's own open of this file meets the lock
  // although both are in one process.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = (data / ".instance.sock").string();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes connections into the backlog without an accept, so the second start
  // connects and then lacks just the answer.
  ASSERT_EQ(::listen(sock, 1), 0);

  SingleInstance::Role role{};
  auto t0 = std::chrono::steady_clock::now();
  auto r = SingleInstance::acquire(data, {{"x"}, "/"}, nullptr, role, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // a bound, not a measure
  EXPECT_EQ(role, SingleInstance::Role::second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no answer within 300 ms");

  // No socket at all (the first has not bound it yet, or cannot): the same limit holds.
  ::close(sock);
  // Closing a Unix socket leaves its file behind; it has to be removed to get the case without a
  // socket. The lock is still held, so the role stays second.
  fs::remove(data / ".instance.sock");
  r = SingleInstance::acquire(data, {{"x"}, "/"}, nullptr, role, 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(role, SingleInstance::Role::second);
  EXPECT_NE(r.error().find("connect"), std::string::npos) << r.error();
  ::close(lock);
}

// Connections that never speak, and one that sends garbage, do not hold up a real second start.
TEST_F(Instance, SilentConnectionsDoNotHoldUpASecondStart) {
  fs::path data = root / "data";
  std::promise<SecondStart> got;
  SingleInstance::Role role1{}, role2{};
  auto first = SingleInstance::acquire(data, {}, [&](SecondStart s) { got.set_value(std::move(s)); }, role1);
  ASSERT_TRUE(first) << first.error();
  std::vector<int> silent;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = (data / ".instance.sock").string();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  for (int i = 0; i < 21; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    silent.push_back(fd);
  }
  // The last of the 21 connections sends one complete line, eight characters and the newline, that
  // does not parse. Were it taken for a start, the future would not hold "real".
  ASSERT_EQ(::write(silent.back(), "not json\n", 9), 9);
  auto second = SingleInstance::acquire(data, {{"real"}, "/"}, nullptr, role2, 1000ms);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(got.get_future().get().args, std::vector<std::string>{"real"});
  // Closed after the handover has been checked, so that all of them were open while it ran.
  for (int fd : silent) ::close(fd);
}

}  // namespace
