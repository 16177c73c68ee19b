/*
 * Gives the test program a temporary home folder and a blocking way to call commands. The folder
 * is made on first use, by the global environment's SetUp or by `call`, and is removed after the
 * last test. `call` parses the arguments, invokes the command and waits on a promise that the
 * reply callback fills, so synchronous and asynchronous commands look alike to a test.
 */
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace twtest {

namespace {
class HomeEnv : public ::testing::Environment {
 public:
  void SetUp() override { (void)home(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home(), ec);
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new HomeEnv);
}  // namespace

const std::filesystem::path& home() {
  static const std::filesystem::path h = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "twcmd-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so it needs writable memory.
    char* d = mkdtemp(tmpl.data());
    if (d == nullptr) std::abort();
    std::filesystem::path p(d);
    setenv("HOME", p.c_str(), 1);
    setenv("XDG_DATA_HOME", (p / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (p / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (p / ".cache").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    return p;
  }();
  return h;
}

std::string Reply::text() const { return (ok ? "ok:" : "err:") + tw::json::write(v); }

Reply call(std::string_view name, std::string_view args_json, std::string window) {
  (void)home();
  auto args = tw::json::parse(args_json);
  if (!args) ADD_FAILURE() << "bad test arguments: " << args.error();
  auto done = std::make_shared<std::promise<Reply>>();
  auto replies = std::make_shared<std::atomic<int>>(0);
  tw::cmd::invoke(name, args ? *args : tw::json::value(), std::move(window),
                  [done, replies](bool ok, tw::cmd::Reply r) {
                    // Only the first answer may fill the promise, as a second set_value would
                    // throw.
                    if (replies->fetch_add(1) == 0) done->set_value(Reply{ok, r.value()});
                    else ADD_FAILURE() << "a call was answered twice";
                  });
  return done->get_future().get();
}

}  // namespace twtest
