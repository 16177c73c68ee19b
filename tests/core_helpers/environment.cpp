// Every test of this program runs with HOME and the XDG folders inside a temporary folder, so
// nothing here touches the real user's files (the trash above all).
#include "test_tree.h"

#include <cstdlib>

namespace {

class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<tw::test::TempTree>();
    const auto& r = home_->root;
    ::setenv("HOME", r.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (r / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (r / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (r / ".cache").c_str(), 1);
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(v);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<tw::test::TempTree> home_;
};

[[maybe_unused]] auto* const registered =
    ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace
