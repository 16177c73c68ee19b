// The clip panel's request files, the editor integration's installation and plugin list, and the
// plugin channel's client against a small local server.
#include "bridge/bridge.h"
#include "bridge/channel.h"
#include "bridge/install.h"
#include "bridge/panel.h"
#include "bridge/scripts.h"
#include "core/config.h"
#include "platform/editor_dirs.h"

#include "support/files.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tw;

namespace {

fs::path g_home;

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_home = test::make_temp_dir("tw-editor-integration");
    test::use_home(g_home);
    for (auto v : {"TW_RESOLVE_FUSION_DIR", "TW_RESOLVE_PREFS_DIR", "TW_RESOLVE_WI_DIR", "TW_RESOLVE_DIR"}) unsetenv(v);
  }
  void TearDown() override {
    platform::set_proc_root_for_tests(std::nullopt);
    fs::remove_all(g_home);
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Env);

using test::get;
using test::put;
fs::path bdir() { return *bridge::davinci_bridge_dir(); }

void editor_running(bool on) {
  fs::path root = g_home / "proc";
  fs::remove_all(root);
  put(root / "1" / "comm", "init\n");
  if (on) put(root / "4242" / "comm", "resolve\n");
  platform::set_proc_root_for_tests(root);
}

void set_flags(std::map<std::string, bool> flags) {
  ASSERT_TRUE(update_config_v([&](Config& c) { c.ui_flags = flags; }));
}

json::value jv(std::string_view text) { return *json::parse(text); }

}  // namespace

TEST(PanelRequests, ParamValueForms) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"0.5", "0.5"},
      {"3", "3"},
      {"-12.25", "-12.25"},
      {"\"0.5000,0.2500\"", "0.5,0.25"},
      {"\"0.5, 0.25\"", "0.5,0.25"},       // normalised: the script's pattern takes no blanks
      {"\"1,2\"", "1,2"},
      {"\"1e-3,+2\"", "0.001,2"},          // no exponent or sign the script cannot read
      {"\"inf,1\"", "s:inf,1"},            // not a point
      {"\"1,2,3\"", "s:1,2,3"},
      {"\"two\\r\\nlines\"", "s:two\\nlines"},
      {"true", "1"},
      {"false", "0"},
      {"null", "null"},
      {"[1,2]", "[1,2]"},
  };
  for (auto& c : cases) EXPECT_EQ(bridge::param_value_text(jv(c.json)), c.text) << c.json;
}

TEST(PanelRequests, RequestTexts) {
  std::vector<cmd::ParamSet> ps = {{"Red", jv("0.5")}, {"Text", jv("\"hi\"")}};
  EXPECT_EQ(bridge::param_request("7", "Glow1", ps, 3), "SEQ=7\nNODE=Glow1\nTRACK=3\nSET=Red|0.5\nSET=Text|s:hi\n");
  EXPECT_EQ(bridge::param_request("7", "Glow1", {}, std::nullopt), "SEQ=7\nNODE=Glow1\n");
  EXPECT_EQ(bridge::delete_request("8", "T1", true, 2), "SEQ=8\nNODE=T1\nMODE=clip\nTRACK=2\n");
  EXPECT_EQ(bridge::delete_request("8", "T1", false, std::nullopt), "SEQ=8\nNODE=T1\n");
  // A line break in a name cannot add a line of its own (a MODE=clip, say).
  EXPECT_EQ(bridge::delete_request("8", "T1\nMODE=clip", false, std::nullopt), "SEQ=8\nNODE=T1 MODE=clip\n");
  EXPECT_EQ(bridge::reorder_request("9", {"A", "B"}, 1), "SEQ=9\nTRACK=1\nNODE=A\nNODE=B\n");
}

TEST(PanelRequests, FilesInTheBridgeFolder) {
  const bridge::Dir dir = bdir();
  fs::remove_all(*dir);
  ASSERT_TRUE(bridge::set_params(dir, "N", {{"X", jv("1")}}, std::nullopt));  // creates the folder
  EXPECT_TRUE(get(*dir / "param.txt").starts_with("SEQ="));

  put(*dir / "clip_effects.json", R"({"seq":"1","effects":[]})");
  auto seq = bridge::list_request(dir);
  ASSERT_TRUE(seq);
  EXPECT_FALSE(fs::exists(*dir / "clip_effects.json"));
  EXPECT_EQ(get(*dir / "list_req.txt"), "SEQ=" + *seq + "\n");
  EXPECT_EQ(bridge::list_result(dir, *seq), std::nullopt);
  put(*dir / "clip_effects.json", R"({"seq":"1","effects":[]})");
  EXPECT_EQ(bridge::list_result(dir, *seq), std::nullopt);  // an older answer
  const std::string answer = R"({"seq":")" + *seq + R"(","effects":[]})";
  put(*dir / "clip_effects.json", answer);
  EXPECT_EQ(bridge::list_result(dir, *seq), answer);
  // Two keys in a row always differ, even within one millisecond.
  EXPECT_NE(*bridge::list_request(dir), *bridge::list_request(dir));

  put(*dir / "last_applied.txt", "  Glow1\r\n");
  EXPECT_EQ(bridge::last_applied(dir), "Glow1");
  ASSERT_TRUE(bridge::delete_effect(dir, "Other", false, std::nullopt));
  EXPECT_TRUE(fs::exists(*dir / "last_applied.txt"));
  ASSERT_TRUE(bridge::delete_effect(dir, "Glow1 ", true, 2));
  EXPECT_FALSE(fs::exists(*dir / "last_applied.txt"));
  EXPECT_EQ(bridge::last_applied(dir), std::nullopt);
  EXPECT_TRUE(get(*dir / "delete.txt").ends_with("NODE=Glow1 \nMODE=clip\nTRACK=2\n"));

  ASSERT_TRUE(bridge::write_controls_map(dir, "fx|a,b\nfy|c"));
  EXPECT_EQ(get(*dir / "controls_map.txt"), "fx|a,b\nfy|c");

  const bridge::Dir none = std::unexpected(std::string("нет папки DaVinci Resolve"));
  EXPECT_EQ(bridge::set_params(none, "N", {}, std::nullopt).error(), "нет папки DaVinci Resolve");
  EXPECT_EQ(bridge::list_result(none, "1"), std::nullopt);
  EXPECT_EQ(bridge::last_applied(none), std::nullopt);
}

TEST(PluginList, ReadAndWrite) {
  EXPECT_EQ(bridge::wi_list_entries("a.b\r\n\r\n  com.tarnwick.corvel  \r\n c.d \r\n"),
            (std::vector<std::string>{"a.b", "com.tarnwick.corvel", "c.d"}));
  EXPECT_EQ(bridge::wi_list_text({"a.b", "c.d"}), "a.b\n\nc.d\n\n");
}

TEST(PluginList, SyncFollowsTheSwitches) {
  const fs::path prefs = *platform::editor_prefs_dir();
  const fs::path list = prefs / ".wipluginslist.conf";
  fs::create_directories(prefs);
  put(*bridge::wi_plugin_dir() / "manifest.xml", "<x/>");
  editor_running(false);
  struct Case {
    std::map<std::string, bool> flags;
    std::optional<std::string> before;
    bool running;
    std::optional<std::string> after;  // none: no file
  } cases[] = {
      {{}, std::nullopt, false, std::nullopt},                                // not a developer: untouched
      {{{"wi_autoconnect_off", false}}, "x.y\n", false, "x.y\n"},
      {{{"cutfold_dev", true}}, std::nullopt, false, "com.tarnwick.corvel\n\n"},
      {{{"cutfold_dev", true}}, " com.tarnwick.corvel \r\n", false, " com.tarnwick.corvel \r\n"},  // present
      {{{"cutfold_dev", true}}, "x.y\n", true, "x.y\n"},                      // the editor runs: later
      {{{"cutfold_dev", true}, {"wi_autoconnect_off", true}}, "com.tarnwick.corvel\n\ncom.tarnwick.corvel\n",
       false, std::nullopt},
      {{{"cutfold_dev", true}, {"wi_autoconnect_off", true}},
       "a.b\r\n\r\ncom.tarnwick.corvel\r\n c.d \r\n", false, "a.b\n\nc.d\n\n"},
  };
  for (auto& c : cases) {
    set_flags(c.flags);
    fs::remove(list);
    if (c.before) put(list, *c.before);
    editor_running(c.running);
    bridge::wi_autoconnect_sync();
    if (c.after) EXPECT_EQ(get(list), *c.after) << (c.before ? *c.before : "none");
    else EXPECT_FALSE(fs::exists(list)) << (c.before ? *c.before : "none");
  }
  // Wanted, but the plugin is not installed: no entry.
  fs::remove(*bridge::wi_plugin_dir() / "manifest.xml");
  set_flags({{"cutfold_dev", true}});
  fs::remove(list);
  bridge::wi_autoconnect_sync();
  EXPECT_FALSE(fs::exists(list));
}

TEST(PluginList, AutoconnectState) {
  struct Case {
    std::map<std::string, bool> flags;
    const char* reply;
  } cases[] = {
      {{}, R"({"available":false,"on":true})"},
      {{{"cutfold_dev", true}}, R"({"available":true,"on":true})"},
      {{{"cutfold_dev", false}, {"wi_autoconnect_off", true}}, R"({"available":false,"on":false})"},
      {{{"cutfold_dev", true}, {"wi_autoconnect_off", true}}, R"({"available":true,"on":false})"},
  };
  for (auto& c : cases) {
    set_flags(c.flags);
    EXPECT_EQ(json::write(bridge::wi_autoconnect_state()), c.reply);
  }
}

TEST(Install, WritesOnceAndLeavesEqualFilesAlone) {
  const fs::path fusion = *bridge::fusion_support_dir();
  const fs::path editor = *platform::editor_presence_dir();
  // A machine where the editor never ran: no bridge files and no Fusion folder, but the plugin's
  // folder is filled; the editor does not count as present for the plugin folder made there.
  fs::remove_all(editor);
  for (int start = 0; start < 2; ++start) {
    bridge::install_editor_files();
    EXPECT_FALSE(fs::exists(fusion));
    for (auto& name : bridge::wi_plugin_files())
      EXPECT_EQ(get(*bridge::wi_plugin_dir() / name), *bridge::carried_plugin_file(name)) << name;
    EXPECT_FALSE(bridge::is_davinci_present()) << "start " << start;
  }
  EXPECT_EQ(bridge::wi_plugin_files().size(), 7u);
  // Another plugin beside the program's, or a folder of the editor's own: the editor ran here.
  fs::create_directories(*bridge::wi_plugin_dir() / ".." / "com.other.plugin");
  EXPECT_TRUE(bridge::is_davinci_present());
  fs::remove_all(*bridge::wi_plugin_dir() / ".." / "com.other.plugin");
  fs::create_directories(editor / "logs");
  EXPECT_TRUE(bridge::is_davinci_present());

  fs::create_directories(fusion);
  put(*bridge::legacy_bridge_dir() / "old.lua", "x");
  put(bdir() / "effect_comps" / "a.comp", "x");
  put(bdir() / "base.comp", "x");
  bridge::install_editor_files();
  const fs::path installed[] = {bdir() / "bridge.lua", fusion / "Tarnwick" / "autostart.lua",
                                fusion / "Config" / "Tarnwick.fu"};
  EXPECT_EQ(get(installed[0]), *bridge::carried_script("bridge.lua"));
  EXPECT_EQ(get(installed[1]), *bridge::carried_script("autostart.lua"));
  EXPECT_EQ(get(installed[2]), *bridge::carried_script("Tarnwick.fu"));
  EXPECT_FALSE(fs::exists(*bridge::legacy_bridge_dir()));
  EXPECT_FALSE(fs::exists(bdir() / "effect_comps"));
  EXPECT_FALSE(fs::exists(bdir() / "base.comp"));

  // A second start rewrites nothing that is equal; a changed file is put back.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (auto& p : installed) fs::last_write_time(p, old);
  for (auto& name : bridge::wi_plugin_files()) fs::last_write_time(*bridge::wi_plugin_dir() / name, old);
  put(*bridge::wi_plugin_dir() / "main.js", "changed");
  bridge::install_editor_files();
  for (auto& p : installed) EXPECT_EQ(fs::last_write_time(p), old) << p;
  for (auto& name : bridge::wi_plugin_files()) {
    if (name == "main.js") EXPECT_EQ(get(*bridge::wi_plugin_dir() / name), *bridge::carried_plugin_file(name));
    else EXPECT_EQ(fs::last_write_time(*bridge::wi_plugin_dir() / name), old) << name;
  }
}

TEST(Install, PluginFolderIsPerUserAndMovable) {
  EXPECT_EQ(*bridge::wi_plugin_dir(),
            g_home / ".local/share/DaVinciResolve/Workflow Integration Plugins/com.tarnwick.corvel");
  setenv("TW_RESOLVE_WI_DIR", (g_home / "wi").c_str(), 1);
  EXPECT_EQ(*bridge::wi_plugin_dir(), g_home / "wi" / "com.tarnwick.corvel");
  setenv("TW_RESOLVE_WI_DIR", "relative/wi", 1);  // never a folder relative to the working one
  EXPECT_EQ(*bridge::wi_plugin_dir(),
            g_home / ".local/share/DaVinciResolve/Workflow Integration Plugins/com.tarnwick.corvel");
  unsetenv("TW_RESOLVE_WI_DIR");
}

TEST(Channel, PathCheck) {
  for (auto p : {"/", "/now", "/now?x=1&y=2", "/a_b-c.d=e"}) EXPECT_TRUE(bridge::bridge_path_ok(p)) << p;
  for (auto p : {"", "now", "//now", "/now x", "/tc%20", "/a#b", "/ф"}) EXPECT_FALSE(bridge::bridge_path_ok(p)) << p;
  EXPECT_EQ(bridge::resolve_bridge("now", std::nullopt).error(), "bad path");
}

TEST(Channel, Announcement) {
  auto info = bridge::read_bridge_info(R"({"port":47320,"token":"ab","pid":1,"at":5,"version":"1.2"})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->port, 47320);
  EXPECT_EQ(info->token, "ab");
  EXPECT_EQ(info->at, 5u);
  for (auto t : {R"({"port":1,"at":5})", R"({"port":70000,"token":"a","at":5})", R"({"port":1,"token":2,"at":5})",
                 R"({"port":-1,"token":"a","at":5})", "[]", "nope"})
    EXPECT_FALSE(bridge::read_bridge_info(t)) << t;
}

namespace {

// A stand-in of the plugin's channel: checks the token, answers from a table.
struct FakePlugin {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::string last_method, last_body;
  FakePlugin() {
    server.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { answer(q, r); });
    server.Post(".*", [this](const httplib::Request& q, httplib::Response& r) { answer(q, r); });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakePlugin() {
    server.stop();
    thread.join();
  }
  void answer(const httplib::Request& q, httplib::Response& r) {
    last_method = q.method;
    last_body = q.body;
    if (q.get_header_value("X-TW-Token") != "secret") {
      r.status = 403;
      r.set_content(R"({"error":"token"})", "application/json");
    } else if (q.path == "/now") {
      r.set_content(R"({"project":"Demo"})", "application/json");
    } else if (q.path == "/bad") {
      r.status = 500;
      r.set_content("[1]", "application/json");
    } else if (q.path == "/text") {
      r.set_content("not json", "text/plain");
    } else {
      r.status = 404;
      r.set_content(R"({"error":"нет такого"})", "application/json");
    }
  }
};

void announce(int port, std::string_view token, std::int64_t age) {
  put(*bridge::resolve_bridge_file(), fmt::format(R"({{"port":{},"token":"{}","pid":1,"at":{},"version":"1.2"}})",
                                                   port, token, static_cast<std::int64_t>(bridge::unix_secs()) - age));
}

}  // namespace

TEST(Channel, Replies) {
  FakePlugin plugin;
  fs::remove(*bridge::resolve_bridge_file());
  EXPECT_EQ(bridge::resolve_bridge("/now", std::nullopt).error(), "offline");  // no file
  announce(plugin.port, "secret", 6);
  EXPECT_EQ(json::write(*bridge::resolve_bridge("/now", std::nullopt)), R"({"project":"Demo"})");
  EXPECT_EQ(plugin.last_method, "GET");
  announce(plugin.port, "secret", -100);  // a time in the future is used
  EXPECT_TRUE(bridge::resolve_bridge("/now?x=1", json::value(json::object())));
  EXPECT_EQ(plugin.last_method, "POST");
  EXPECT_EQ(plugin.last_body, "{}");
  EXPECT_EQ(bridge::resolve_bridge("/missing", std::nullopt).error(), "нет такого");
  EXPECT_EQ(bridge::resolve_bridge("/bad", std::nullopt).error(), "ошибка моста");
  EXPECT_FALSE(bridge::resolve_bridge("/text", std::nullopt).error().empty());
  announce(plugin.port, "wrong", 0);
  EXPECT_EQ(bridge::resolve_bridge("/now", std::nullopt).error(), "token");
  announce(plugin.port, "secret", 7);
  EXPECT_EQ(bridge::resolve_bridge("/now", std::nullopt).error(), "offline");
  // Nobody listening on the announced port.
  int closed;
  {
    FakePlugin gone;
    closed = gone.port;
  }
  announce(closed, "secret", 0);
  EXPECT_EQ(bridge::resolve_bridge("/now", std::nullopt).error(), "offline");
}
