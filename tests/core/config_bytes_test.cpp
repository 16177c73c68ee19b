// The exact bytes of config.json for a set of calls, as the program has always written them:
// a change of the reader or writer must leave every byte in place.
#include "core/config.h"
#include "core/folders.h"

#include "support/files.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

// Each test gets its own home folder, so a config.json written by one test is never read by
// another.
class ConfigBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    home = test::make_temp_dir("tw-config-bytes");
    // Must come before app_data_dir, so that `dir` lies under the temporary home.
    test::use_home(home);
    dir = *app_data_dir();
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path home, dir;
};

// Sets nearly every field to a value that is hard to write or differs from the default: quotes,
// control characters, Cyrillic text, empty strings and numbers at the ends of their ranges.
// sfx_cloud_sfx is left alone and is saved as its default, true.
Config rich() {
  Config c;
  c.shortcut = "Ctrl+Shift+\"Й\"";
  c.user_email = "u@example.org";
  c.nickname = std::string("ник\x01\x1f\t/\\");
  // Has to be written as 0.3. Widened to a double first, it would come out as 0.30000001192092896.
  c.delay = 0.3f;
  c.sfx_paths = {"/a/b", "/путь/звуки", ""};
  c.export_path = "";
  c.license_token = "tok\"en";
  c.ai_config = SfxAiWeights{0.1, 1e-7, 1e16, -2.5, 0, 1336, 123.456, 14, 0.00001};
  c.sfx_volume = 1e-7f;
  c.music_paths = {"/m"};
  c.sfx_cloud_lib = false;
  c.ai_enabled = true;
  c.center_on_screen = true;
  c.ui_zoom = 1.25;
  c.quick_shortcut = "";
  c.dock_to_resolve = true;
  // The lowest 32-bit int, written as a difference because 2147483648 itself doesn't fit an int.
  c.dock_off_x = -2147483647 - 1;
  c.dock_off_y = 17;
  c.dock_w = 4294967295u;
  c.dock_h = 1;
  c.win_w = 1336;
  c.win_h = 0.1;
  c.dock_mode = true;
  c.dock_edge = "right";
  c.dock_autohide = false;
  // Given out of order on purpose: the file lists them as a, z, ё, by their bytes. The ui_flags
  // are sorted by key in the same way.
  c.disabled_effects = {"z", "a", "ё"};
  c.preset_folders = {"F1", "F2"};
  c.onboarding_done = true;
  c.telemetry_enabled = false;
  c.last_panic_reported = "!!! PANIC\n";
  c.resolve_templates_path = "/opt/t";
  c.ui_flags = {{"intro_v2_seen", true}, {"cutfold_dev", false}};
  c.split_paths = {"/s"};
  c.usage_seen = true;
  c.last_run_version = "1.0.27";
  return c;
}

}  // namespace

// Whole floating-point values keep a fraction (1336.0), 1e16 gains a plus sign, and 0.00001 stays
// decimal while 1e-7 keeps its exponent.
TEST_F(ConfigBytes, ARichRecordIsSavedByteForByte) {
  ASSERT_TRUE(save_config(rich()));
  EXPECT_EQ(test::get(dir / "config.json"),
            R"~({"shortcut":"Ctrl+Shift+\"Й\"","user_email":"u@example.org","nickname":"ник\u0001\u001f\t/\\","delay":0.3,"sfx_paths":["/a/b","/путь/звуки",""],"export_path":"","license_token":"tok\"en","ai_config":{"hover":0.1,"play_short":1e-7,"play_long":1e+16,"drag":-2.5,"favorite":0.0,"apply":1336.0,"copy":123.456,"decay_days":14.0,"impression":0.00001},"sfx_volume":1e-7,"music_paths":["/m"],"sfx_cloud_lib":false,"sfx_cloud_sfx":true,"ai_enabled":true,"center_on_screen":true,"ui_zoom":1.25,"quick_shortcut":"","dock_to_resolve":true,"dock_off_x":-2147483648,"dock_off_y":17,"dock_w":4294967295,"dock_h":1,"win_w":1336.0,"win_h":0.1,"dock_mode":true,"dock_edge":"right","dock_autohide":false,"disabled_effects":["a","z","ё"],"preset_folders":["F1","F2"],"onboarding_done":true,"telemetry_enabled":false,"last_panic_reported":"!!! PANIC\n","resolve_templates_path":"/opt/t","ui_flags":{"cutfold_dev":false,"intro_v2_seen":true},"split_paths":["/s"],"usage_seen":true,"last_run_version":"1.0.27"})~");
  // Reading the file back must give an equal record, so no field is lost or rounded on the way.
  EXPECT_EQ(load_config(), rich());
}

TEST_F(ConfigBytes, AnUpdateRewritesAForeignFileInTheProgramsForm) {
  // A file the program wouldn't write itself: unknown keys, whole numbers in floating-point
  // fields, a repeated effect and the flag "b" given twice.
  test::put(dir / "config.json",
            R"({"unknown":[1,{"x":2}],"delay":1,"sfx_volume":2e-7,"ui_zoom":1,"win_w":1336,)"
            R"("ui_flags":{"b":true,"a":true,"b":false},"disabled_effects":["x","x","y"],)"
            R"("ai_config":{"hover":1,"play_short":2,"play_long":3,"drag":4,"favorite":5,"apply":6,)"
            R"("copy":7,"decay_days":30,"other":1},"dock_off_x":-5})");
  // The update starts from what the file holds, so dock_off_x stays -5 while the two fields set
  // here change. On saving, unknown keys are gone, the second "x" is dropped, the later "b" wins
  // with false, and fields the file lacked get their defaults, such as 0.0 for `impression`.
  ASSERT_TRUE(update_config_v([](Config& c) {
    c.dock_h = 9;
    c.user_email = "e";
  }));
  EXPECT_EQ(test::get(dir / "config.json"),
            R"~({"shortcut":"Alt+Q","user_email":"e","nickname":null,"delay":1.0,"sfx_paths":[],"export_path":null,"license_token":null,"ai_config":{"hover":1.0,"play_short":2.0,"play_long":3.0,"drag":4.0,"favorite":5.0,"apply":6.0,"copy":7.0,"decay_days":30.0,"impression":0.0},"sfx_volume":2e-7,"music_paths":[],"sfx_cloud_lib":true,"sfx_cloud_sfx":true,"ai_enabled":false,"center_on_screen":false,"ui_zoom":1.0,"quick_shortcut":"Alt+W","dock_to_resolve":false,"dock_off_x":-5,"dock_off_y":0,"dock_w":0,"dock_h":9,"win_w":1336.0,"win_h":0.0,"dock_mode":false,"dock_edge":"left","dock_autohide":true,"disabled_effects":["x","y"],"preset_folders":[],"onboarding_done":false,"telemetry_enabled":true,"last_panic_reported":"","resolve_templates_path":null,"ui_flags":{"a":true,"b":false},"split_paths":[],"usage_seen":false,"last_run_version":""})~");
}
