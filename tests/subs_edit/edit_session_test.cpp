// Edit sessions: the engine started in its editor mode, its port, the registry of sessions, the
// calls forwarded with the session's secret, the render status followed into project.json and
// events, and the ends of a session. Engines are a few shell lines, or the real stand-in engine.
#include "core/http.h"
#include "engine/stop.h"
#include "edit_fixture.h"
#include "subs/edit_session.h"
#include "subs/place.h"

#include <fmt/format.h>

#include <csignal>
#include <thread>

namespace tw {
namespace {

using namespace subs;
using namespace std::chrono_literals;
using test::get;
using test::put;

bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

TEST(SubsEditPort, PortLines) {
  struct Case {
    const char* line;
    int port;  // -1: none
  } cases[] = {
      {"PORT 8080", 8080},   {"  PORT 8080 \t", 8080}, {"PORT   +81", 81}, {"PORT 65535", 65535},
      {"PORT 65536", -1},    {"PORT 0", -1},           {"PORT x1", -1},   {"PORT 1e3", -1},
      {"PORT", -1},          {"port 80", -1},          {"PORT 80 81", -1}, {"XPORT 80", -1},
      {"PORT 0000080", -1},  {"PORT -1", -1},
  };
  for (const auto& c : cases) {
    auto p = parse_port_line(c.line);
    EXPECT_EQ(p ? int(*p) : -1, c.port) << c.line;
  }
}

struct Edit : test::EditHome {
  fs::path dir;
  const std::string id = "P — T";
  void SetUp() override {
    EditHome::SetUp();
    dir = home.job(id, R"({"kind":"timeline","project":"P","timeline":"T","state":"done","recipe":"base"})");
    put(dir / "job" / "job.json",
        R"({"version":1,"fps":25,"w":640,"h":360,"dur":4,"look":"",
            "words":[{"w":"water","t":0.5,"e":0.9,"p":1},{"w":"yesterday","t":1.0,"e":1.6,"p":1},{"w":"children","t":2.0,"e":2.5,"p":1}],
            "events":[{"l1":[0,0],"acc":[1,1],"l3":null},{"l1":null,"acc":[2,2],"l3":null}]})");
    put(home.data_root() / "subs" / "styles.json", R"({"styles":{"base":{"template":"Tarnwick Base"}}})");
    put(home.data_root() / "subs" / "catalog.tsv", "base\t\t\tBase\n");
    bridge.answer("subs_titles", R"({"track":"Субтитры"})");
  }
  void TearDown() override {
    close_all_subs_edit_sessions();
    set_port_wait_for_tests(40s);
  }
  // An engine of shell lines; each start notes its pid in <home>/pids.
  void script(const std::string& body) { home.engine("echo $$ >> \"$HOME/pids\"\n" + body); }
  void real_engine() { home.engine(std::string("echo $$ >> \"$HOME/pids\"\nexec '") + TW_CFHELPER + "' \"$@\""); }
  std::vector<int> pids() {
    std::vector<int> out;
    for (auto line : text_lines(get(home.tmp.root / "pids"))) out.push_back(std::stoi(std::string(line)));
    return out;
  }
  std::string open_text() {
    auto r = call_id("subs_edit_open", id);
    return r.text();
  }
  void status(const std::string& text) { put(dir / "edit" / "status.json", text); }
  bool event(const std::string& stage, const std::string& text, std::chrono::milliseconds limit = 5s) {
    return home.app.wait_for(
        [&](const test::EventApp::Event& e) {
          return e.name == "subs-progress" && e.payload.at("id") == json::value(id) &&
                 e.payload.at("stage") == json::value(stage) && e.payload.at("text") == json::value(text);
        },
        limit);
  }
  std::string state() { return json::text_of(load_project_json(dir), "state"); }
};

TEST_F(Edit, AnOpenFailsBeforeItStartsAnything) {
  EXPECT_EQ(call_id("subs_edit_open", "a:b").text(), R"(err:"bad_id")");
  EXPECT_EQ(call_id("subs_edit_open", "none").text(), R"(err:"gone")");
  status(R"({"state":"done"})");
  EXPECT_EQ(open_text(), R"(err:"no_engine")");
  script("echo PORT 1");
  fs::remove(home.data_root() / "subs" / "catalog.tsv");
  EXPECT_EQ(open_text(), R"(err:"no_styles")");
  fs::remove(dir / "job" / "job.json");
  EXPECT_EQ(open_text(), R"(err:"no_job")");
  EXPECT_TRUE(pids().empty());
  EXPECT_TRUE(fs::exists(dir / "edit" / "status.json"));
}

TEST_F(Edit, AnEngineWithoutAPortIsEnded) {
  struct Case {
    const char* body;
  } cases[] = {
      {"exit 0"},
      {"echo 'PORT 70000'; echo 'PORT 0'; echo 'PORT x'; exit 3"},
      // A line that is not text ends the reading before the port.
      {"printf 'bad \\377\\n'; echo 'PORT 9'; exec sleep 60"},
      // No valid port within the wait: ended.
      {"echo 'PORT 99999'; exec sleep 60"},
  };
  set_port_wait_for_tests(1500ms);
  for (const auto& c : cases) {
    fs::remove(home.tmp.root / "pids");
    script(c.body);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(open_text(), R"(err:"no_port")") << c.body;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_EQ(pids().size(), 1u);
    EXPECT_FALSE(alive(pids()[0])) << c.body;
  }
  EXPECT_TRUE(subs_edit_session_ids().empty());
}

TEST_F(Edit, TheEngineGetsItsArgumentsAndASecret) {
  script("echo \"$*\" > \"$HOME/args\"; echo \"${#TS_CORVEL_EDIT_SECRET}\" > \"$HOME/secret\"; echo 'PORT  +4567 '; exec sleep 60");
  status(R"({"state":"render"})");
  EXPECT_EQ(open_text(), R"(ok:{"port":4567})");
  fs::path root = home.data_root();
  EXPECT_EQ(get(home.tmp.root / "args"), "editor " + (dir / "job").string() + " " + (dir / "edit").string() + " " +
                                             (root / "subs" / "catalog.tsv").string() + " -open\n");
  EXPECT_EQ(get(home.tmp.root / "secret"), "64\n");
  // A status left by an earlier session is gone before the engine starts.
  EXPECT_FALSE(fs::exists(dir / "edit" / "status.json"));
  close_subs_edit_session(id);

  // An existing media file is the last argument.
  put(home.tmp.root / "take.wav", "RIFF");
  (void)update_project_json(dir, [&](json::object& o) { o["media"] = (home.tmp.root / "take.wav").string(); });
  EXPECT_EQ(open_text(), R"(ok:{"port":4567})");
  EXPECT_TRUE(get(home.tmp.root / "args").ends_with(" " + (home.tmp.root / "take.wav").string() + "\n"));
}

TEST_F(Edit, OneEnginePerJob) {
  script("echo 'PORT 4567'; exec sleep 60");
  // Two opens at once: the second waits for the first and finds its engine.
  std::string a, b;
  std::thread t1([&] { a = open_text(); });
  std::thread t2([&] { b = open_text(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, R"(ok:{"port":4567})");
  EXPECT_EQ(b, a);
  ASSERT_EQ(pids().size(), 1u);
  EXPECT_EQ(open_text(), a);
  EXPECT_EQ(pids().size(), 1u);

  // An engine that has ended is replaced by a new one.
  int first = pids()[0];
  ::kill(first, SIGKILL);
  for (int i = 0; i < 1000 && alive(first); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(open_text(), a);
  ASSERT_EQ(pids().size(), 2u);
  EXPECT_TRUE(alive(pids()[1]));

  // Deleting the job ends its engine before the folder goes.
  EXPECT_EQ(call_id("subs_delete", id).text(), "ok:null");
  EXPECT_FALSE(alive(pids()[1]));
  EXPECT_TRUE(subs_edit_session_ids().empty());
}

TEST_F(Edit, AModuleChangeEndsEverySession) {
  script("echo 'PORT 4567'; exec sleep 60");
  ASSERT_EQ(open_text(), R"(ok:{"port":4567})");
  engine::stop_engines_for_modules();
  EXPECT_TRUE(subs_edit_session_ids().empty());
  ASSERT_EQ(pids().size(), 1u);
  EXPECT_FALSE(alive(pids()[0]));
}

TEST_F(Edit, TheRenderStatusIsFollowed) {
  script("echo 'PORT 4567'; exec sleep 60");
  ASSERT_EQ(open_text(), R"(ok:{"port":4567})");
  status(R"({"state":"render","pct":0.4})");
  ASSERT_TRUE(event("edit_render", ""));
  EXPECT_EQ(state(), "render");
  status(R"({"state":"render","pct":0.9})");
  ASSERT_TRUE(home.app.wait_for([](const auto& e) { return e.name == "subs-progress" && e.payload.at("pct") == json::value(0.9); }, 5s));
  (void)update_project_json(dir, [](json::object& o) { o["err"] = "old"; });
  status(R"({"state":"done","pct":1})");
  ASSERT_TRUE(event("done", "edit"));
  EXPECT_EQ(state(), "done");
  EXPECT_EQ(json::text_of(load_project_json(dir), "err"), "");
  // A live look: the new titles replace the old ones, the user's editor edits not kept.
  EXPECT_EQ(bridge.ops(), std::vector<std::string>{"subs_titles"});
  EXPECT_EQ(bridge.last("subs_titles").at("keep"), json::value(false));
  EXPECT_EQ(json::text_of(load_project_json(dir), "placed"), "Субтитры");

  // The same bytes again say nothing new.
  std::size_t before = home.app.events().size();
  status(R"({"state":"done","pct":1})");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(home.app.events().size(), before);

  // An effects look places its clips, never titles.
  put(dir / "clips.tsv", (dir / "c.mov").string() + "\t0\t10\n");
  (void)update_project_json(dir, [](json::object& o) { o["look_kind"] = "fx"; });
  bridge.answer("subs_sync", R"({"track":"Клипы"})");
  bridge.clear();
  home.app.clear();
  status(R"({"state":"render","pct":0.1})");
  ASSERT_TRUE(event("edit_render", ""));
  status(R"({"state":"done","pct":1.0})");
  ASSERT_TRUE(event("done", "edit"));
  EXPECT_EQ(bridge.ops(), std::vector<std::string>{"subs_sync"});

  // An error: done again, the project's own error kept.
  (void)update_project_json(dir, [](json::object& o) { o["err"] = "kept"; });
  status(R"({"state":"error","error":"шрифт"})");
  ASSERT_TRUE(event("edit_error", "шрифт"));
  EXPECT_EQ(state(), "done");
  EXPECT_EQ(json::text_of(load_project_json(dir), "err"), "kept");

  // A job not made from a timeline is placed by nobody.
  (void)update_project_json(dir, [](json::object& o) { o["kind"] = "file"; });
  bridge.clear();
  home.app.clear();
  status(R"({"state":"done"})");
  ASSERT_TRUE(event("done", "edit"));
  EXPECT_TRUE(bridge.ops().empty());
}

TEST_F(Edit, AnEngineThatDiesMidRenderLeavesTheJobUsable) {
  script("echo 'PORT 4567'; while [ ! -f \"$HOME/die\" ]; do sleep 0.05; done; exit 3");
  ASSERT_EQ(open_text(), R"(ok:{"port":4567})");
  status(R"({"state":"render","pct":0.2})");
  ASSERT_TRUE(event("edit_render", ""));
  put(home.tmp.root / "die", "");
  ASSERT_TRUE(event("edit_error", "engine"));
  EXPECT_EQ(state(), "done");
  EXPECT_TRUE(subs_edit_session_ids().empty());
  EXPECT_EQ(call(std::string_view("subs_edit_api"), json::object{{"id", id}, {"path", "/api/state"}}).text(),
            R"(err:"closed")");
  // A close asked for now does not wait for the render that will never end.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call_id("subs_edit_close", id).text(), "ok:null");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(Edit, ACloseWaitsForTheRender) {
  script("echo 'PORT 4567'; exec sleep 60");
  EXPECT_EQ(call_id("subs_edit_close", "none").text(), R"(err:"gone")");
  EXPECT_EQ(call_id("subs_edit_close", id).text(), "ok:null");  // no session: nothing to end

  ASSERT_EQ(open_text(), R"(ok:{"port":4567})");
  status(R"({"state":"render","pct":0.5})");
  EXPECT_EQ(call_id("subs_edit_close", id).text(), "ok:null");
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(pids().size(), 1u);
  EXPECT_TRUE(alive(pids()[0]));
  // Opening again meanwhile gives the same session.
  EXPECT_EQ(open_text(), R"(ok:{"port":4567})");
  EXPECT_EQ(pids().size(), 1u);
  status(R"({"state":"done"})");
  for (int i = 0; i < 1000 && alive(pids()[0]); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(pids()[0]));

  // Without a render the engine ends at once.
  ASSERT_EQ(open_text(), R"(ok:{"port":4567})");
  ASSERT_EQ(pids().size(), 2u);
  EXPECT_EQ(call_id("subs_edit_close", id).text(), "ok:null");
  for (int i = 0; i < 50 && alive(pids()[1]); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(pids()[1]));
}

TEST_F(Edit, CallsReachTheEditServerWithItsSecret) {
  auto api = [&](const std::string& path, std::optional<json::value> body = std::nullopt) {
    json::object a{{"id", id}, {"path", path}};
    if (body) a["body"] = *body;
    return call("subs_edit_api", a);
  };
  // The path is checked before anything else.
  for (const char* path : {"/API/state", "/api/state/", "/api/other", ""})
    EXPECT_EQ(api(path).text(), R"(err:"bad path")") << path;
  EXPECT_EQ(api("/api/state").text(), R"(err:"closed")");

  real_engine();
  auto opened = call_id("subs_edit_open", id);
  ASSERT_TRUE(opened.ok) << opened.text();
  auto port = opened.v.at("port").to_number<int>();

  auto st = api("/api/state");
  ASSERT_TRUE(st.ok) << st.text();
  EXPECT_EQ(json::write(st.v.at("words").at(1)), R"({"w":"yesterday","t":1.0,"o":{"e":1.6,"p":1.0}})");
  EXPECT_EQ(st.v.at("dur"), json::value(4.0));
  EXPECT_EQ(st.v.at("job").at("media"), json::value(""));
  EXPECT_EQ(api("/api/status", json::value(nullptr)).v.at("state"), json::value("idle"));  // null: a GET

  // Without the secret, or with another Host, the server refuses.
  http::Settings settings;
  settings.timeout = 10s;
  settings.direct = true;
  auto client = http::Client::build(settings);
  std::string url = fmt::format("http://127.0.0.1:{}/api/state", port);
  auto bare = client->get(url);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
  EXPECT_EQ(bare->body, R"({"error":"forbidden"})");
  http::Request wrong;
  wrong.url = url;
  wrong.headers = {{"X-Corvel-Edit-Secret", "0000"}};
  EXPECT_EQ(client->send(wrong)->status, 403);

  // The server's own refusals reach the caller as its error text.
  EXPECT_EQ(api("/api/apply", json::object{{"words", 3}}).text(), R"(err:"bad_body")");

  // A correction: the titles are made again and placed.
  json::value body = json::parse(R"({"words":[{"w":"water","t":0.5,"o":{"e":0.9,"p":1}},{"w":"tomorrow","t":1.0},
      {"w":"children","t":2.0,"o":{"e":2.5,"p":1}}],"events":[{"l1":[0,0],"acc":[1,1],"l3":null},{"l1":null,"acc":[2,2],"l3":null,"hide":1}]})")
                         .value();
  auto applied = api("/api/apply", body);
  ASSERT_TRUE(applied.ok) << applied.text();
  EXPECT_EQ(applied.v.at("changed"), json::value(2));
  ASSERT_TRUE(event("done", "edit", 20s));
  EXPECT_EQ(state(), "done");
  json::value titles = read_json_value_file(dir / "titles.json");
  ASSERT_EQ(titles.at("clips").as_array().size(), 1u);
  EXPECT_EQ(titles.at_pointer("/clips/0/acc"), json::value("tomorrow"));
  EXPECT_NE(get(dir / "subs.srt").find("water tomorrow"), std::string::npos);
  EXPECT_EQ(bridge.ops(), std::vector<std::string>{"subs_titles"});
  EXPECT_EQ(api("/api/status").v.at("state"), json::value("done"));
  EXPECT_EQ(api("/api/state").v.at("events").at(1).at("hide"), json::value(1));

  // Closed: the session is gone and its engine, the server on that port, has ended. (The port
  // itself may be taken at once by another program on a busy machine.)
  EXPECT_EQ(call_id("subs_edit_close", id).text(), "ok:null");
  for (int i = 0; i < 1000 && !subs_edit_session_ids().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(api("/api/state").text(), R"(err:"closed")");
  ASSERT_EQ(pids().size(), 1u);
  for (int i = 0; i < 1000 && alive(pids()[0]); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(pids()[0]));
}

}  // namespace
}  // namespace tw
