// A temporary home for each test: HOME and XDG_* point into it, so the application data folder
// and config.json are the test's own.
#pragma once

#include "core/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tw::effects::test {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  // The variables are set before app_data_dir() is called, so the folder created here lies under
  // root_ and not in the real home.
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "tw-effects-XXXXXX").string();
    root_ = fs::path(mkdtemp(tmpl.data()));
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    fs::create_directories(*app_data_dir());
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are added back in case a test took them from root_; with ec, neither call
    // throws.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path data() const { return *app_data_dir(); }
  const fs::path& root() const { return root_; }

 public:
  static void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as "", the same as an empty one.
  static std::string get(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  fs::path root_;
};

}  // namespace tw::effects::test
