// Included by one source of a test program: every test of that program runs with HOME and the
// XDG folders inside a temporary folder, so nothing touches the real user's files (the trash
// above all), and with no proxy variables.
#pragma once

#include "support/temp_tree.h"

#include <cstdlib>
#include <memory>

namespace tw::test {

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

inline ::testing::Environment* const isolated_home = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace tw::test
