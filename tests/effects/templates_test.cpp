/*
 * Checks how a custom preset becomes a .setting file under Templates/Edit of a Fusion folder. The
 * kind picks the top folder, the cleaned folder and preset names make the rest of the path, and
 * bare tool text is wrapped in a Tools table. The first test takes these steps one at a time; the
 * InstallPreset tests run them together on real files below root() and read the result back. The
 * last test saves the templates path setting between reads, so its steps depend on their order.
 */
#include "effects/templates.h"

#include "core/config.h"
#include "fixture.h"

#include <gtest/gtest.h>

namespace tw::effects {
namespace {

using test::TempHome;

TEST(Templates, KindFoldersNamesAndText) {
  // Case is ignored, but the word must match whole: the singular "title" falls back to Effects, as
  // an unknown or empty kind does.
  const std::pair<const char*, const char*> kinds[] = {
      {"Titles", "Titles"}, {"TITLES", "Titles"}, {"GENERATORS", "Generators"},
      {"generators", "Generators"}, {"title", "Effects"}, {"effects", "Effects"}, {"", "Effects"}};
  for (auto& [k, f] : kinds) EXPECT_EQ(kind_folder(k), f) << k;

  // One refused character gives one underscore, so ".." turns into "__" and cannot climb out of
  // the folder. Blanks at the ends go, and letters and digits of other scripts stay.
  const std::pair<const char*, const char*> names[] = {
      {"Glow: soft/blue", "Glow_ soft_blue"}, {"Свечение мягкое", "Свечение мягкое"},
      {"   ", ""}, {" My/Folder ", "My_Folder"}, {"a-b_c 2", "a-b_c 2"}, {"..", "__"},
      {"x\ty", "x_y"}, {"½ ٣", "½ ٣"}};
  for (auto& [n, s] : names) EXPECT_EQ(safe_template_name(n), s) << n;

  EXPECT_EQ(template_text("  { Tools = {} }"), "  { Tools = {} }");
  EXPECT_EQ(template_text("Blur1 = Blur {}"), "{ Tools = ordered() { Blur1 = Blur {} } }");
}

class InstallPreset : public TempHome {};

TEST_F(InstallPreset, FilesWrittenForEachKind) {
  fs::path fusion = root() / "Fusion";
  struct Case {
    const char* kind;
    std::optional<std::string> folder;
    const char* name;
    fs::path expect;
  };
  // A folder that is blank once trimmed adds no level to the path, and a blank name still gives a
  // file, called just ".setting".
  const Case cases[] = {
      {"effects", std::nullopt, "Glow: soft/blue",
       "Effects/Tarnwick Corvel User Presets/Glow_ soft_blue.setting"},
      {"Titles", std::string(" My/Folder "), "Заголовок",
       "Titles/Tarnwick Corvel User Presets/My_Folder/Заголовок.setting"},
      {"GENERATORS", std::string("  "), "   ", "Generators/Tarnwick Corvel User Presets/.setting"},
      {"whatever", std::string(""), "n", "Effects/Tarnwick Corvel User Presets/n.setting"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(install_custom_preset(fusion, c.name, c.kind, "Blur1 = Blur {}", c.folder)) << c.kind;
    fs::path f = fusion / "Templates" / "Edit" / c.expect;
    EXPECT_EQ(get(f), "{ Tools = ordered() { Blur1 = Blur {} } }") << f;
  }
  // The program's own template folders, which the start and quit clean-up removes, hold none.
  for (auto k : {"Effects", "Titles", "Generators"})
    EXPECT_FALSE(fs::exists(fusion / "Templates" / "Edit" / k / "Tarnwick Corvel")) << k;
  // Installing again overwrites.
  ASSERT_TRUE(install_custom_preset(fusion, "n", "effects", "{x}", std::nullopt));
  EXPECT_EQ(get(fusion / "Templates/Edit/Effects/Tarnwick Corvel User Presets/n.setting"), "{x}");
}

TEST_F(InstallPreset, Failures) {
  EXPECT_EQ(install_custom_preset(std::nullopt, "n", "effects", "c", std::nullopt).error(),
            "APPDATA не задан");
  // A plain file in the folder's place makes creating anything below it fail, so the error has to
  // carry the system's own code.
  put(root() / "Fusion", "a file where the folder should be");
  auto r = install_custom_preset(root() / "Fusion", "n", "effects", "c", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
}

TEST_F(InstallPreset, TemplatesFolderSetting) {
  fs::path fusion = root() / "Fusion";
  EXPECT_EQ(templates_path_config(fusion), (fusion / "Templates").string());
  EXPECT_EQ(templates_path_config(std::nullopt), "");
  // Two blanks count as a set path and come back untrimmed; just the empty string clears the
  // setting and brings the default back.
  ASSERT_TRUE(set_templates_path("  "));
  EXPECT_EQ(templates_path_config(fusion), "  ");
  ASSERT_TRUE(set_templates_path(""));
  EXPECT_FALSE(load_config().resolve_templates_path);
  EXPECT_EQ(templates_path_config(fusion), (fusion / "Templates").string());
}

}  // namespace
}  // namespace tw::effects
