// The application core's commands against a private HOME.
#include "commands/core_commands.h"
#include "core/config.h"
#include "core/folders.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using twtest::call;
namespace fs = std::filesystem;

class CoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)twtest::home();
    tw::cmd::register_core_commands();
    data_home_ = std::getenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(data_home_, ec);
  }
  void TearDown() override { setenv("XDG_DATA_HOME", data_home_.c_str(), 1); }
  fs::path config_file() const { return *tw::app_data_dir() / "config.json"; }
  std::string data_home_;
};

TEST_F(CoreCommands, DelayRoundTrip) {
  EXPECT_EQ(call("get_delay").text(), "ok:0.5");
  EXPECT_EQ(call("set_delay", R"({"value":2.5})").text(), "ok:null");
  EXPECT_EQ(call("get_delay").text(), "ok:2.5");
  EXPECT_EQ(call("set_delay", R"({"value":1})").text(), "ok:null");
  EXPECT_EQ(call("get_delay").text(), "ok:1.0");
  EXPECT_EQ(tw::load_config().delay, 1.0f);
}

TEST_F(CoreCommands, BadDelayLeavesTheConfigurationAlone) {
  EXPECT_EQ(call("set_delay", R"({"value":"x"})").text(),
            R"(err:"invalid args `value` for command `set_delay`: invalid type: string \"x\", expected f32")");
  EXPECT_FALSE(fs::exists(config_file()));
  // Beyond the 32-bit range the value narrows to an infinity, which config.json cannot hold.
  EXPECT_FALSE(call("set_delay", R"({"value":1e39})").ok);
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(CoreCommands, ExportPath) {
  EXPECT_EQ(call("get_export_path").text(), "ok:" + tw::json::write(tw::json::value(tw::default_exports_dir().string())));
  EXPECT_EQ(call("set_export_path", R"({"path":"/no/such/Cuts"})").text(), "ok:null");
  EXPECT_EQ(call("get_export_path").text(), R"(ok:"/no/such/Cuts")");
  // An empty text is stored as such, not taken for the default.
  EXPECT_EQ(call("set_export_path", R"({"path":""})").text(), "ok:null");
  EXPECT_EQ(call("get_export_path").text(), R"(ok:"")");
  EXPECT_EQ(call("set_export_path", "{}").text(),
            R"(err:"invalid args `path` for command `set_export_path`: command set_export_path missing required key path")");
}

TEST_F(CoreCommands, FailedSaveIsReplied) {
  // The data folder is a plain file: nothing can be created below it.
  fs::create_directories(fs::path(data_home_).parent_path());
  std::ofstream(data_home_ + ".file") << "x";
  setenv("XDG_DATA_HOME", (data_home_ + ".file").c_str(), 1);
  EXPECT_FALSE(call("set_delay", R"({"value":2})").ok);
  EXPECT_FALSE(call("set_export_path", R"({"path":"/x"})").ok);
  fs::remove(data_home_ + ".file");
}

TEST_F(CoreCommands, OpenLogsCreatesTheFolderAndOpensIt) {
  // A stand-in opener on PATH records what it was asked to open.
  fs::path bin = twtest::home() / "bin";
  fs::create_directories(bin);
  fs::path seen = twtest::home() / "opened.txt";
  fs::remove(seen);
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << ".tmp' && mv '" << seen.string() << ".tmp' '"
      << seen.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  EXPECT_EQ(call("open_logs").text(), "ok:null");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(fs::is_directory(*tw::app_data_dir()));
  // The opener runs detached; wait for what it writes.
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream f(seen);
  std::string got((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(got, tw::app_data_dir()->string());
}

}  // namespace
