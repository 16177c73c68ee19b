#include "core/config.h"
#include "core/folders.h"
#include "core/log.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Every test gets its own XDG_DATA_HOME, so nothing touches the user's files.
class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-config-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    dir = *app_data_dir();
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const std::string& s) {
    fs::create_directories(dir);
    std::ofstream(dir / "config.json", std::ios::binary) << s;
  }
  std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path root, dir;
};

const char* kDefaultText =
    R"({"shortcut":"Alt+Q","user_email":null,"nickname":null,"delay":0.5,"sfx_paths":[],"export_path":null,)"
    R"("license_token":null,"ai_config":null,"sfx_volume":0.3,"music_paths":[],"sfx_cloud_lib":true,)"
    R"("sfx_cloud_sfx":true,"ai_enabled":false,"center_on_screen":false,"ui_zoom":1.0,"quick_shortcut":"Alt+W",)"
    R"("dock_to_resolve":false,"dock_off_x":0,"dock_off_y":0,"dock_w":0,"dock_h":0,"win_w":0.0,"win_h":0.0,)"
    R"("dock_mode":false,"dock_edge":"left","dock_autohide":true,"disabled_effects":[],"preset_folders":[],)"
    R"("onboarding_done":false,"telemetry_enabled":true,"last_panic_reported":"","resolve_templates_path":null,)"
    R"("ui_flags":{},"split_paths":[],"usage_seen":false,"last_run_version":""})";

}  // namespace

TEST(ConfigRecord, DefaultsWriteTheExactText) {
  EXPECT_EQ(*config_to_json(config_defaults()), kDefaultText);
  auto back = config_from_json(kDefaultText);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, config_defaults());
}

TEST(ConfigRecord, MissingKeysAgainstDefaults) {
  auto c = config_from_json("{}");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->shortcut, "");
  EXPECT_EQ(c->delay, 0.0f);
  EXPECT_EQ(c->sfx_volume, 0.0f);
  EXPECT_EQ(c->quick_shortcut, "Alt+W");
  EXPECT_EQ(c->dock_edge, "left");
  EXPECT_EQ(c->ui_zoom, 1.0);
  EXPECT_TRUE(c->sfx_cloud_lib && c->sfx_cloud_sfx && c->dock_autohide && c->telemetry_enabled);
  Config d = config_defaults();
  d.shortcut = "";
  d.delay = 0;
  d.sfx_volume = 0;
  EXPECT_EQ(*c, d);
}

TEST(ConfigRecord, ValueRules) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"delay":1})", true},           {R"({"dock_w":1.0})", false},
      {R"({"dock_w":-1})", false},        {R"({"dock_off_x":-5})", true},
      {R"({"dock_off_x":2147483648})", false}, {R"({"dock_w":4294967295})", true},
      {R"({"dock_w":4294967296})", false}, {R"({"dock_w":1e3})", false},
      {R"({"user_email":null})", true},   {R"({"shortcut":null})", false},
      {R"({"ai_enabled":null})", false},  {R"({"sfx_paths":null})", false},
      {R"({"sfx_paths":["a",1]})", false}, {R"({"ui_flags":{"a":1}})", false},
      {R"({"ui_flags":null})", false},    {R"({"shortcut":"a","shortcut":"a"})", false},
      {R"({"unknown":{"deep":[1,2]}})", true}, {R"({"unknown":[1,})", false},
      {R"({"ai_config":{}})", false},     {R"({"ai_config":null})", true},
      {R"({"ai_config":{"hover":1,"play_short":2,"play_long":3,"drag":4,"favorite":5,"apply":6,"copy":7,"decay_days":8}})", true},
      {R"({"ai_config":{"hover":1,"hover":1,"play_short":2,"play_long":3,"drag":4,"favorite":5,"apply":6,"copy":7,"decay_days":8}})", false},
      {R"({"unknown":1,"unknown":2})", true}, {R"([])", false},
  };
  for (auto& c : cases) EXPECT_EQ(config_from_json(c.text).has_value(), c.ok) << c.text;

  auto c = config_from_json(R"({"delay":1,"dock_off_x":-5,"ui_flags":{"f":true,"f":false},)"
                            R"("disabled_effects":["x","x","y"],"ai_config":{"hover":1,"play_short":2,)"
                            R"("play_long":3,"drag":4,"favorite":5,"apply":6,"copy":7,"decay_days":30},)"
                            R"("ui_zoom":1,"win_w":1336,"sfx_volume":0.3,"unknown":5})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->delay, 1.0f);
  EXPECT_EQ(c->dock_off_x, -5);
  EXPECT_FALSE(c->ui_flags.at("f"));
  EXPECT_EQ(c->disabled_effects.size(), 2u);
  EXPECT_EQ(c->ai_config->impression, 0.0);
  std::string text = *config_to_json(*c);
  EXPECT_NE(text.find(R"("ui_zoom":1.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("win_w":1336.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("sfx_volume":0.3,)"), std::string::npos);
  EXPECT_NE(text.find(R"("disabled_effects":["x","y"])"), std::string::npos);
  EXPECT_NE(text.find(R"("ai_config":{"hover":1.0,"play_short":2.0,"play_long":3.0,"drag":4.0,)"
                      R"("favorite":5.0,"apply":6.0,"copy":7.0,"decay_days":30.0,"impression":0.0})"),
            std::string::npos);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(ConfigRecord, TextsAreEscapedAndKeptAsUtf8) {
  Config c;
  c.user_email = "a\"b\\c\n\x01/путь";
  std::string t = *config_to_json(c);
  EXPECT_NE(t.find(R"("user_email":"a\"b\\c\n\u0001/путь")"), std::string::npos);
  EXPECT_EQ(config_from_json(t)->user_email, c.user_email);
}

TEST(ConfigRecord, NonFiniteFloatCannotBeWritten) {
  Config c;
  c.delay = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(config_to_json(c));
}

TEST_F(ConfigStore, MissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(load_config(), config_defaults());
  EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST_F(ConfigStore, UnreadableFileIsKeptAsideBeforeAnySave) {
  const char* bad[] = {"", "   ", "\xEF\xBB\xBF{}", "{} x", "{\"shortcut\":1}", "{\"delay\":1e400}"};
  int n = 0;
  for (auto b : bad) {
    write(b);
    EXPECT_EQ(load_config(), config_defaults());
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    // Each kept copy has a name of its own: a later one never replaces an earlier one.
    fs::path kept = dir / (n == 0 ? std::string("config.json.bad") : "config.json.bad." + std::to_string(n));
    ++n;
    EXPECT_EQ(read(kept), b);
    // The next save cannot destroy the kept copy.
    ASSERT_TRUE(save_config(config_defaults()));
    EXPECT_EQ(read(kept), b);
    fs::remove(dir / "config.json");
  }
}

TEST_F(ConfigStore, EmptyShortcutLoadsAsAltQ) {
  write(R"({"shortcut":""})");
  EXPECT_EQ(load_config().shortcut, "Alt+Q");
  write("{}");
  EXPECT_EQ(load_config().shortcut, "Alt+Q");
}

TEST_F(ConfigStore, SaveIsPrivateAndAtomic) {
  Config c;
  c.license_token = "secret";
  ASSERT_TRUE(save_config(c));  // creates the folder
  auto st = fs::status(dir / "config.json");
  EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
  EXPECT_EQ(load_config().license_token, "secret");
}

TEST_F(ConfigStore, FailedSaveLeavesTheOldFile) {
  ASSERT_TRUE(save_config(config_defaults()));
  std::string before = read(dir / "config.json");
  Config c;
  c.delay = 2.5f;
  {
    test::FileSizeLimit full(16);  // a full disk
    EXPECT_FALSE(save_config(c));
  }
  EXPECT_EQ(read(dir / "config.json"), before);
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"config.json"});  // no temporary left
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(load_config().delay, 2.5f);
}

TEST_F(ConfigStore, RefusedChangeWritesNothing) {
  ASSERT_TRUE(save_config(config_defaults()));
  std::string before = read(dir / "config.json");
  auto r = update_config_v([](Config& c) { c.delay = std::numeric_limits<float>::infinity(); });
  EXPECT_FALSE(r);
  EXPECT_EQ(read(dir / "config.json"), before);
}

TEST_F(ConfigStore, ConcurrentChangesLoseNothing) {
  auto worker = [](bool first) {
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(update_config_v([&](Config& c) {
        if (first) c.dock_off_x += 1;
        else c.dock_off_y += 1;
      }));
  };
  std::thread a(worker, true), b(worker, false);
  a.join();
  b.join();
  Config c = load_config();
  EXPECT_EQ(c.dock_off_x, 1000);
  EXPECT_EQ(c.dock_off_y, 1000);
}

TEST_F(ConfigStore, Folders) {
  setenv("XDG_DATA_HOME", "/x/L", 1);
  EXPECT_EQ(*cutfold_local_dir(), fs::path("/x/L/Tarnwick/Cutfold"));
  EXPECT_EQ(*local_data_root(), fs::path("/x/L/Tarnwick/Corvel"));
  EXPECT_EQ(*app_data_dir(), fs::path("/x/L/com.quorbel.tarnwickcorvel"));
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  EXPECT_EQ(default_exports_dir(), root / "Documents" / "Tarnwick_Exports");
  fs::create_directories(root / "cfg");
  std::ofstream(root / "cfg" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Доки\"\n";
  EXPECT_EQ(default_exports_dir(), root / "Доки" / "Tarnwick_Exports");
  EXPECT_EQ(get_export_path(), (root / "Доки" / "Tarnwick_Exports").string());
  ASSERT_TRUE(update_config_v([](Config& c) { c.export_path = ""; }));
  EXPECT_EQ(get_export_path(), "");
  unsetenv("XDG_CONFIG_HOME");
}
