#include "fixture.h"
#include "shell/asset_scope.h"
#include "shell/headless/headless.h"
#include "shell/http_server.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <httplib.h>

#include <fstream>
#include <future>

namespace fs = std::filesystem;
using namespace tw;

namespace {
// As the page library's encodeURIComponent does it.
std::string encode_component(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}
}  // namespace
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

class Served : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(root / "ui" / "lib");
    std::ofstream(root / "ui" / "index.html") << "<html><head><title>t</title></head><body></body></html>";
    std::ofstream(root / "ui" / "lib" / "a.js") << "export const a = 1;";
    std::ofstream(root / "secret.txt") << "secret";
    ServerHooks hooks;
    hooks.has_window = [](std::string_view l) { return l == "main" || l == "quick"; };
    hooks.call = [this](std::string name, json::value args, std::string window, cmd::ReplyFn reply) {
      calls.push_back(name + "@" + window + " " + json::write(args));
      if (name == "later")
        std::thread([reply] { reply(true, "late"); }).detach();
      else
        reply(name == "good", json::value(name == "good" ? json::value(false) : json::value("bad")));
    };
    hooks.shell_call = [](std::string op, json::object, std::string, cmd::ReplyFn reply) {
      reply(true, json::string(op));
    };
    server = std::make_unique<HttpServer>(PageAssets(root / "ui"), hub, std::move(hooks), "https://v.example");
    ASSERT_TRUE(server->start());
    host = fmt::format("127.0.0.1:{}", server->port());
  }
  void TearDown() override {
    server.reset();
    TempHome::TearDown();
  }
  httplib::Result get(const std::string& path, httplib::Headers h = {}) {
    httplib::Client c("127.0.0.1", server->port());
    if (!h.count("Host")) h.emplace("Host", host);
    return c.Get(path, h);
  }
  httplib::Headers with_token(httplib::Headers h = {}) {
    h.emplace("X-TW-Token", server->token());
    return h;
  }
  httplib::Result ipc(const std::string& body, httplib::Headers h = {}) {
    httplib::Client c("127.0.0.1", server->port());
    h = with_token(std::move(h));
    h.emplace("Host", host);
    return c.Post("/ipc", h, body, "application/json");
  }

  EventHub hub;
  std::unique_ptr<HttpServer> server;
  std::string host;
  std::vector<std::string> calls;
};

TEST_F(Served, TokenAndHostDecide) {
  std::string tok = server->token();
  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/lib/a.js", {}, 403},
      {"wrong token", "/lib/a.js?token=" + std::string(64, '0'), {}, 403},
      {"short token", "/lib/a.js?token=" + tok.substr(0, 10), {}, 403},
      {"query token", "/lib/a.js?token=" + tok, {}, 200},
      {"header token", "/lib/a.js", {{"X-TW-Token", tok}}, 200},
      {"cookie", "/lib/a.js", {{"Cookie", fmt::format("x=1; tw_{}={}", server->port(), tok)}}, 200},
      {"cookie of another port", "/lib/a.js", {{"Cookie", fmt::format("tw_1={}", tok)}}, 403},
      {"other Host", "/lib/a.js", {{"X-TW-Token", tok}, {"Host", "localhost"}}, 403},
      {"other origin", "/lib/a.js", {{"X-TW-Token", tok}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"own origin", "/lib/a.js", {{"X-TW-Token", tok}, {"Origin", server->origin()}}, 200},
      {"cross-site fetch", "/lib/a.js", {{"X-TW-Token", tok}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"missing file", "/lib/none.js", {{"X-TW-Token", tok}}, 404},
      {"leaving the root", "/lib/../../secret.txt", {{"X-TW-Token", tok}}, 404},
      {"encoded dots", "/lib/%2e%2e/%2e%2e/secret.txt", {{"X-TW-Token", tok}}, 404},
  };
  for (const auto& c : cases) {
    auto r = get(c.path, c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.name;
  }
}

TEST_F(Served, OpeningWithTheTokenSetsTheCookieAndDropsIt) {
  auto r = get("/index.html?token=" + server->token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/index.html");
  EXPECT_THAT(r->get_header_value("Set-Cookie"),
              ::testing::StartsWith(fmt::format("tw_{}={}; Path=/; HttpOnly; SameSite=Strict", server->port(),
                                                server->token())));
  auto page = get("/index.html", with_token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, ::testing::HasSubstr(R"(<head><script>window.__TW__={"window":"main","version":"1.0.27","sep":"/"};</script>)"));
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"),
              ::testing::HasSubstr(fmt::format("img-src 'self' data: blob: asset: {} https://v.example;", server->origin())));
  EXPECT_EQ(page->body.find(server->token()), std::string::npos);
}

TEST_F(Served, AssetRouteByRealPathWithRanges) {
  fs::create_directories(root / "media");
  std::string bytes = "RIFF0123456789";
  std::ofstream(root / "media" / "a.wav") << bytes;
  fs::create_symlink(root / "secret.txt", root / "media" / "trick.wav");
  fs::create_symlink(root / "media" / "a.wav", root / "media" / "good.txt");
  auto asset = [&](const fs::path& p, httplib::Headers h = {}) {
    return get("/asset/" + encode_component(p.string()), with_token(std::move(h)));
  };
  auto whole = asset(root / "media" / "a.wav");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
  auto part = asset(root / "media" / "a.wav", {{"Range", "bytes=4-7"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "0123");
  struct Case {
    fs::path p;
    int status;
  } refused[] = {
      {root / "secret.txt", 403},
      {root / "media" / "trick.wav", 403},  // a .wav name over a text file
      {root / "media" / "missing.wav", 403},
      {root / "media", 403},
      {"media/a.wav", 403},  // relative
  };
  for (const auto& c : refused) {
    auto r = asset(c.p);
    ASSERT_TRUE(r) << c.p;
    EXPECT_EQ(r->status, c.status) << c.p;
  }
  // Judged by the real path: a .txt name that leads to a .wav is served.
  auto through_link = asset(root / "media" / "good.txt");
  ASSERT_TRUE(through_link);
  EXPECT_EQ(through_link->status, 200);
}

TEST_F(Served, CallsAreAnsweredOnceWithTheirCallbackNumbers) {
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"good","callback":11,"error":12,"x":1})", 200, R"({"callback":11,"ok":true,"payload":false})"},
      {R"({"cmd":"bad","callback":11,"error":12})", 200, R"({"callback":12,"ok":false,"payload":"bad"})"},
      {R"({"cmd":"later","callback":1,"error":2})", 200, R"({"callback":1,"ok":true,"payload":"late"})"},
      {R"({"cmd":"shell:window.show","callback":1,"error":2})", 200,
       R"({"callback":1,"ok":true,"payload":"window.show"})"},
      {R"({"callback":1})", 400, ""},
      {R"([1])", 400, ""},
      {R"({"cmd":"good","cmd":"bad"})", 400, ""},
  };
  for (const auto& c : cases) {
    auto r = ipc(c.body);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(r->body, c.reply) << c.body;
    }
  }
  EXPECT_EQ(calls.front(), R"(good@main {"x":1})");
  auto quick = ipc(R"({"cmd":"good"})", {{"X-TW-Window", "quick"}});
  EXPECT_EQ(calls.back(), "good@quick {}");
  auto none = ipc(R"({"cmd":"good"})", {{"X-TW-Window", "nowhere"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 400);
}

TEST_F(Served, EventsReachTheirWindowOrAll) {
  auto collect = [&](const std::string& window, std::size_t n) {
    return std::async(std::launch::async, [this, window, n] {
      std::string got;
      httplib::Client c("127.0.0.1", server->port());
      c.Get("/events?window=" + window, with_token({{"Host", host}}),
            [&](const char* data, std::size_t len) {
              got.append(data, len);
              return static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < n;
            });
      return got;
    });
  };
  auto main = collect("main", 2 + 4);   // opening comment, then two events of two lines each
  auto quick = collect("quick", 2 + 2);
  while (hub.subscribers("main") == 0 || hub.subscribers("quick") == 0) std::this_thread::yield();
  hub.emit("to-main", 1, std::string("main"));
  hub.emit("to-all", "x", std::nullopt);
  std::string m = main.get(), q = quick.get();
  EXPECT_EQ(m, ": open\n\ndata: {\"event\":\"to-main\",\"payload\":1}\n\ndata: {\"event\":\"to-all\",\"payload\":\"x\"}\n\n");
  EXPECT_EQ(q, ": open\n\ndata: {\"event\":\"to-all\",\"payload\":\"x\"}\n\n");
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
  auto reply = [&](bool ok, json::value v) { replies.push_back(fmt::format("{} {}", ok, json::write(v))); };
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
