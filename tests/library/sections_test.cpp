#include "library/sections.h"

#include "commands/dispatch.h"
#include "core/store.h"
#include "fixture.h"
#include "library/commands.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace tw::library {
namespace {

TEST(Sections, OnlyTheExactWordSelectsMusic) {
  EXPECT_EQ(section_of(std::string("music")), Section::music);
  for (const char* s : {"Music", "MUSIC", "music ", "", "sfx"}) EXPECT_EQ(section_of(std::string(s)), Section::sfx) << s;
  EXPECT_EQ(section_of(std::nullopt), Section::sfx);
}

TEST(Sections, PathWithinRoot) {
  struct C {
    const char* path;
    bool inside;
  };
  for (const C& c : std::vector<C>{{"C:\\A", false},
                                   {"C:\\AB\\x.wav", false},
                                   {"C:\\A\\x.wav", true},
                                   {"c:\\a\\x.wav", false},
                                   {"C:\\A\\..\\B\\x.wav", false},
                                   {"C:\\A\\...\\x.wav", true},
                                   {"C:\\A\\a/../b", true}})
    EXPECT_EQ(path_within_root(c.path, "C:\\A"), c.inside) << c.path;
  // A drive root as a key ("D:\" -> "d:") holds what is on the drive.
  EXPECT_TRUE(path_within_root(path_key("D:\\x.wav"), path_key("D:\\")));
  // Host paths go through the same keys, in their own letter case: "sounds" is another folder.
  EXPECT_TRUE(path_within_root(path_key(fs::path("/home/u/Sounds/a.WAV")), path_key("/home/u/Sounds/")));
  EXPECT_FALSE(path_within_root(path_key(fs::path("/home/u/Sounds/a.WAV")), path_key("/home/u/sounds/")));
}

TEST(Sections, FolderListsCompareExactTexts) {
  Config c;
  EXPECT_EQ(add_source(c, "C:\\Sounds", Section::sfx), (std::vector<std::string>{"C:\\Sounds"}));
  EXPECT_EQ(add_source(c, "C:\\Sounds", Section::sfx).size(), 1u);
  for (const char* near : {"c:\\sounds", "C:\\Sounds\\", "C:/Sounds"}) add_source(c, near, Section::sfx);
  EXPECT_EQ(c.sfx_paths.size(), 4u);
  EXPECT_TRUE(c.music_paths.empty());

  // A split folder stands in both lists; it leaves split_paths only with the last section.
  Config s;
  s.sfx_paths = {"D:\\Mix"};
  add_split(s, "D:\\Mix");
  add_split(s, "D:\\Mix");
  EXPECT_EQ(s.sfx_paths, (std::vector<std::string>{"D:\\Mix"}));
  EXPECT_EQ(s.music_paths, (std::vector<std::string>{"D:\\Mix"}));
  EXPECT_EQ(s.split_paths, (std::vector<std::string>{"D:\\Mix"}));
  EXPECT_TRUE(remove_source(s, "D:\\Mix", Section::sfx).empty());
  EXPECT_EQ(s.split_paths.size(), 1u);
  remove_source(s, "D:\\Mix", Section::music);
  EXPECT_TRUE(s.split_paths.empty());

  // Removing a folder no list holds still takes it out of split_paths.
  Config o;
  o.split_paths = {"E:\\Gone"};
  remove_source(o, "E:\\Gone", Section::music);
  EXPECT_TRUE(o.split_paths.empty());
}

using SourceSetters = test::Home;

// Each setter of the source lists and the volume replies a configuration that could not be saved
// as the save's error, and leaves the configuration, in memory and on disk, as it was.
TEST_F(SourceSetters, AFailedSaveIsTheReplyAndChangesNothing) {
  register_library_commands();
  configure([](Config& c) {
    c.sfx_paths = {"/old"};
    c.sfx_volume = 0.5f;
  });
  const fs::path file = data() / "config.json";
  const std::string on_disk = test::get(file);
  struct Call {
    const char* name;
    const char* args;
  } calls[] = {
      {"add_sfx_path", R"({"path":"/new"})"},
      {"add_sfx_path", R"({"path":"/new","section":"music"})"},
      {"remove_sfx_path", R"({"path":"/old"})"},
      {"add_split_path", R"({"path":"/mix"})"},
      {"set_sfx_volume", R"({"volume":0.25})"},
  };
  auto call = [](const Call& c) {
    std::optional<std::pair<bool, std::string>> reply;
    cmd::invoke(c.name, *json::parse(c.args), "main", [&](bool ok, cmd::Reply r) { reply.emplace(ok, r.to_json()); });
    return reply.value_or(std::pair{true, std::string("<no reply>")});
  };

  store::set_faults(store::Faults{file, 0, EIO});
  for (const auto& c : calls) {
    auto [ok, text] = call(c);
    EXPECT_FALSE(ok) << c.name << " " << c.args << " replied " << text;
    EXPECT_EQ(text, json::write(json::value(json::string(platform::os_error_text(EIO))))) << c.name;
    auto now = current_config();
    EXPECT_EQ(now->sfx_paths, (std::vector<std::string>{"/old"})) << c.name;
    EXPECT_TRUE(now->music_paths.empty() && now->split_paths.empty()) << c.name;
    EXPECT_EQ(now->sfx_volume, 0.5f) << c.name;
  }
  store::set_faults(std::nullopt);
  EXPECT_EQ(test::get(file), on_disk);

  // The same calls with a store that writes take effect.
  for (const auto& c : calls) EXPECT_TRUE(call(c).first) << c.name;
  auto now = current_config();
  EXPECT_EQ(now->sfx_paths, (std::vector<std::string>{"/new", "/mix"}));
  EXPECT_EQ(now->music_paths, (std::vector<std::string>{"/new", "/mix"}));
  EXPECT_EQ(now->sfx_volume, 0.25f);
}

}  // namespace
}  // namespace tw::library
