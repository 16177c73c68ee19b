#include "fixture.h"
#include "shell/asset_scope.h"
#include "shell/headless/headless.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fstream>
#include <future>

namespace fs = std::filesystem;
using namespace tw;

using namespace tw::shell;

TEST(AssetScope, PatternsByFileName) {
  struct Case {
    const char* path;
    bool in;
  } cases[] = {
      {"/m/a.wav", true},       {"/m/a.WAV", true},        {"/m/a.Wav", true},
      {"/m/a.mp3", true},       {"/m/a.MP3", true},        {"/m/a.m4a", true},
      {"/m/a.M4A", true},       {"/m/a.aif", true},        {"/m/a.aiff", true},
      {"/m/a.woff2", true},     {"/m/a.WOFF2", true},      {"/m/deep/er/a.jpeg", true},
      {"/a.png", true},         {"/m/a.txt", false},       {"/m/a.woff", false},
      {"/m/a.wav.txt", false},  {"/m/a.wavx", false},      {"/m/wav", false},
      {"/m/.wav", true},        {"/m/a.mp4", true},        {"/m/a.mkv", false},
      {"/m/a.json", false},     {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_asset_scope(c.path), c.in) << c.path;
  EXPECT_EQ(asset_scope_patterns().size(), 23u);
}

TEST(AssetScope, GlobForms) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"**/*.x", "/a/b/c.x", true}, {"*.x", "/a/c.x", false}, {"/a/*.x", "/a/c.x", true},
      {"/a/*.x", "/a/b/c.x", false}, {"**/*.x", "c.x", true}, {"[!a]b", "cb", true},
      {"[!a]b", "ab", false},        {"[a-c]", "b", true},     {"?b", "/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(HeadlessWindow, StateAndLimits) {
  EventHub hub;
  HeadlessApp app(hub);
  auto main = app.headless_window("main");
  auto quick = app.headless_window("quick");
  ASSERT_TRUE(main && quick);
  EXPECT_FALSE(main->is_visible());
  EXPECT_FALSE(quick->is_visible());
  EXPECT_TRUE(quick->always_on_top());
  EXPECT_TRUE(quick->desc().skip_taskbar);
  EXPECT_EQ(main->size().w, 1336);
  EXPECT_EQ(main->size().h, 829);
  main->set_size({100, 1000});
  EXPECT_EQ(main->size().w, 380);
  EXPECT_EQ(main->size().h, 1000);
  quick->set_size({100, 100});
  EXPECT_EQ(quick->size().w, 100);
  main->show();
  main->set_focus();
  quick->show();
  quick->set_focus();
  EXPECT_FALSE(main->is_focused());
  EXPECT_TRUE(quick->is_focused());
  main->toggle_maximize();
  EXPECT_EQ(main->size().w, 1920);
  main->toggle_maximize();
  EXPECT_EQ(main->size().h, 1000);
}

TEST(HeadlessWindow, WindowOperationsOfThePage) {
  EventHub hub;
  HeadlessApp app(hub);
  auto w = app.host_window("main");
  std::vector<std::string> replies;
  auto reply = [&](bool ok, cmd::Reply r) { replies.push_back(fmt::format("{} {}", ok, r.to_json())); };
  auto op = [&](std::string_view name, std::string_view args) {
    window_op(*w, name, json::parse(args)->as_object(), reply);
  };
  op("isVisible", "{}");
  op("show", "{}");
  op("isVisible", "{}");
  op("setPosition", R"({"x":10,"y":20})");
  op("setMinSize", R"({"width":500,"height":400})");
  op("setSize", R"({"width":1,"height":1})");
  op("setMinSize", R"({"width":null})");
  op("setAlwaysOnTop", R"({"alwaysOnTop":"yes"})");
  op("fly", "{}");
  EXPECT_EQ(replies, (std::vector<std::string>{"true false", "true null", "true true", "true null", "true null",
                                               "true null", "true null",
                                               "false \"window.setAlwaysOnTop: alwaysOnTop must be a boolean\"",
                                               "false \"window.fly: no such operation\""}));
  EXPECT_EQ(w->position().x, 10);
  EXPECT_EQ(w->size().w, 500);
}
