// A temporary home for each test of the sound library: HOME and XDG_* point into it, so the
// application data folder, config.json and the library's files are the test's own.
#pragma once

#include "core/config.h"
#include "core/folders.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tw::library::test {

namespace fs = std::filesystem;
using tw::test::get;
using tw::test::put;

class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace("tw-library");
    tw::test::use_home(root());
    setenv("XDG_CACHE_HOME", (root() / ".cache").c_str(), 1);
    setenv("TW_VENDOR_URL", "http://127.0.0.1:9", 1);  // no server: the manifests stay as they are
    fs::create_directories(data());
  }
  void TearDown() override { home_.reset(); }
  const fs::path& root() const { return home_->root; }
  fs::path data() const { return *app_data_dir(); }
  void configure(const std::function<void(Config&)>& f) { ASSERT_TRUE(update_config_v(f)); }

 private:
  std::optional<tw::test::TempDir> home_;
};

}  // namespace tw::library::test
