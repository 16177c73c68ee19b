// The page server: who may load what, the page's socket, the asset route, and the limits that
// hold against a local program that has no token.
#include "fixture.h"
#include "core/page_routes.h"
#include "core/tasks.h"
#include "shell/http_server.h"
#include "wire.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::shell;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {
// One thread that runs what is handed to it, in order.
class Worker {
 public:
  Worker() : t_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  void post(std::function<void()> f) {
    {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(f));
    }
    cv_.notify_all();
  }

 private:
  void loop() {
    for (;;) {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !q_.empty(); });
      if (q_.empty()) return;
      auto f = std::move(q_.front());
      q_.pop_front();
      lk.unlock();
      f();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
  std::thread t_;
};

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

// The status codes of the responses in a stream of them, in order.
std::vector<int> statuses(const std::string& stream) {
  std::vector<int> out;
  for (std::size_t at = stream.find("HTTP/1.1 "); at != std::string::npos; at = stream.find("HTTP/1.1 ", at + 1))
    out.push_back(std::stoi(stream.substr(at + 9, 3)));
  return out;
}
}  // namespace

class Served : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(root / "ui" / "lib");
    std::ofstream(root / "ui" / "index.html") << "<html><head><title>t</title></head><body></body></html>";
    std::ofstream(root / "ui" / "other.html") << "<html><head></head></html>";
    std::ofstream(root / "ui" / "lib" / "a.js") << "export const a = 1;";
    std::ofstream(root / "secret.txt") << "secret";
    start({});
  }
  void TearDown() override {
    server.reset();
    held.clear();
    TempHome::TearDown();
  }

  void start(ServerLimits limits) {
    server.reset();
    ServerHooks hooks;
    hooks.has_window = [](std::string_view l) { return l == "main" || l == "quick"; };
    hooks.call = [this](std::string name, json::value args, std::string window, cmd::ReplyFn reply) {
      std::unique_lock lk(mu);
      if (name == "keep") {
        // Kept until the test lets go of them all, on a pool's thread, as a command's queued
        // calls are let go of by the threads that run them.
        kept.push_back(std::move(args));
        lk.unlock();
        reply(true, json::value(true));
        return;
      }
      if (name == "sized") {
        // Many of them: a reply made on a pool's thread, the call not recorded.
        lk.unlock();
        const auto n = static_cast<std::size_t>(args.as_object().at("n").as_int64());
        apart.spawn([reply, n] { reply(true, json::string(std::string(n, 's'))); });
        return;
      }
      calls.push_back(name + "@" + window + " " + json::write(args));
      cv.notify_all();
      if (name == "later") {
        std::thread([reply] {
          std::this_thread::sleep_for(20ms);
          reply(true, "late");
        }).detach();
      } else if (name == "text") {
        lk.unlock();
        reply(true, cmd::Reply::json_text(R"([1, {"a" : 2.50}])"));  // spaced as no writer would
      } else if (name == "big") {
        // Made on a thread of the host's, as the hosts' main thread makes replies.
        lk.unlock();
        cv.notify_all();
        host_thread.post([this, reply, n = static_cast<std::size_t>(args.as_object().at("n").as_int64())] {
          reply(true, json::string(std::string(n, 'x')));
          std::lock_guard lk(mu);
          ++replied;
          cv.notify_all();
        });
      } else if (name == "big_apart") {
        // Made on a pool's thread, which stays idle afterwards, as the task pool's threads do.
        lk.unlock();
        const auto n = static_cast<std::size_t>(args.as_object().at("n").as_int64());
        apart.spawn([this, reply, n] {
          reply(true, json::string(std::string(n, 'y')));
          std::lock_guard lk(mu);
          ++replied;
          cv.notify_all();
        });
      } else if (name == "big_now") {
        // Made at once, on the socket's thread.
        lk.unlock();
        reply(true, json::string(std::string(static_cast<std::size_t>(args.as_object().at("n").as_int64()), 'z')));
      } else if (name == "hold") {
        held.emplace_back(args.as_object().at("n").as_int64(), std::move(reply));
        cv.notify_all();
      } else {
        lk.unlock();
        reply(name == "good", json::value(name == "good" ? json::value(false) : json::value("bad")));
      }
    };
    hooks.shell_call = [](std::string op, json::object, std::string, cmd::ReplyFn reply) {
      reply(true, json::string(op));
    };
    server = std::make_unique<HttpServer>(PageAssets(root / "ui"), hub, std::move(hooks), "https://v.example", limits);
    ASSERT_TRUE(server->start());
    host = fmt::format("127.0.0.1:{}", server->port());
  }

  httplib::Result get(const std::string& path, httplib::Headers h = {}) {
    httplib::Client c("127.0.0.1", server->port());
    if (!h.count("Host")) h.emplace("Host", host);
    return c.Get(path, h);
  }
  std::string socket_target(std::string_view window = "main") {
    return fmt::format("/ipc?window={}&token={}", window, server->token());
  }
  std::string asset_path(const fs::path& p) {
    return fmt::format("/asset/{}?cap={}", encode_component(p.string()), asset_capability(server->token(), p.string()));
  }
  // A page's socket, open.
  std::unique_ptr<wire::Ws> page(std::string_view window = "main") {
    auto ws = std::make_unique<wire::Ws>();
    EXPECT_EQ(ws->open(server->port(), socket_target(window)), 101);
    return ws;
  }
  std::string request_head(std::string_view path, std::string_view extra = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n{}\r\n", path, host, extra);
  }

  EventHub hub;
  Worker host_thread;
  std::unique_ptr<HttpServer> server;
  std::string host;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::size_t replied = 0;  // of "big"
  tw::tasks::Pool apart{8, std::chrono::minutes(5)};  // makes "big_apart", its threads kept
  std::vector<std::pair<std::int64_t, cmd::ReplyFn>> held;
  std::vector<json::value> kept;  // the arguments of "keep"
};

TEST_F(Served, PageFilesNeedTheExactHostAndNoOtherOrigin) {
  // A feature's route (the link preview's) comes after the same checks.
  std::atomic<int> routed{0};
  page_routes::serve("/route-test/", [&routed](page_routes::Request, std::shared_ptr<page_routes::Reply> out) {
    ++routed;
    out->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", [out](bool) { out->finish(); });
  });
  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/lib/a.js", {}, 200},
      {"other Host", "/lib/a.js", {{"Host", "localhost"}}, 403},
      {"Host of another port", "/lib/a.js", {{"Host", "127.0.0.1:1"}}, 403},
      {"a second Host after the right one", "/lib/a.js", {{"Host", host}, {"Host", "evil.example"}}, 403},
      {"the right Host twice", "/lib/a.js", {{"Host", host}, {"Host", host}}, 403},
      {"a feature's route", "/route-test/a", {}, 200},
      {"a feature's route, a second Host", "/route-test/a", {{"Host", host}, {"Host", "evil.example"}}, 403},
      {"other origin", "/lib/a.js", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"own origin", "/lib/a.js", {{"Origin", server->origin()}}, 200},
      {"cross-site fetch", "/lib/a.js", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site fetch", "/lib/a.js", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"typed address", "/lib/a.js", {{"Sec-Fetch-Site", "none"}}, 200},
      {"missing file", "/lib/none.js", {}, 404},
      {"leaving the root", "/lib/../../secret.txt", {}, 404},
      {"encoded dots", "/lib/%2e%2e/%2e%2e/secret.txt", {}, 404},
      {"broken escape", "/lib/%zz.js", {}, 400},
      {"the socket's address, not upgraded", "/ipc", {}, 426},
      {"the socket's address, not upgraded, with the run's token", "/ipc?window=main&token=" + server->token(), {}, 426},
      // A page of an earlier run asks with its token once its socket is refused.
      {"the socket's address, not upgraded, with another token", "/ipc?window=main&token=" + std::string(64, '0'), {}, 403},
      {"the socket's address, not upgraded, with an empty token", "/ipc?window=main&token=", {}, 403},
  };
  for (const auto& c : cases) {
    auto r = get(c.path, c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.name;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << c.name;
  }
  EXPECT_EQ(routed.load(), 1);
  httplib::Client c("127.0.0.1", server->port());
  auto post = c.Post("/ipc", {{"Host", host}}, "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

TEST_F(Served, TheSocketNeedsTheTokenTheHostAndNoOtherOrigin) {
  const std::string tok = server->token();
  const std::string cookie = fmt::format("tw_{}={}", server->port(), tok);
  struct Case {
    const char* name;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string host;
    int status;
  } cases[] = {
      {"no token", "/ipc?window=main", {}, "", 403},
      {"wrong token", "/ipc?window=main&token=" + std::string(64, '0'), {}, "", 403},
      {"short token", "/ipc?window=main&token=" + tok.substr(0, 10), {}, "", 403},
      {"token", socket_target(), {}, "", 101},
      {"token as a header only", "/ipc?window=main", {{"X-TW-Token", tok}}, "", 403},
      {"token as a cookie only", "/ipc?window=main", {{"Cookie", cookie}}, "", 403},
      {"other Host", socket_target(), {}, fmt::format("localhost:{}", server->port()), 403},
      {"other origin", socket_target(), {{"Origin", "http://127.0.0.1:1"}}, "", 403},
      {"own origin", socket_target(), {{"Origin", server->origin()}}, "", 101},
      {"cross-site", socket_target(), {{"Sec-Fetch-Site", "cross-site"}}, "", 403},
      {"no such window", socket_target("nowhere"), {}, "", 404},
      {"another address", "/other?token=" + tok, {}, "", 404},
  };
  for (const auto& c : cases) {
    wire::Ws ws;
    EXPECT_EQ(ws.open(server->port(), c.target, c.headers, c.host), c.status) << c.name;
  }
}

TEST_F(Served, PagesGetTheBootstrapAndHoldNoSecret) {
  auto page = get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr(R"(<head><script>window.__TW__={"window":"main","version":"1.0.27","sep":"/","vendor":"https://v.example"};</script><script src="/lib/boot.js"></script><title>)"));
  EXPECT_EQ(page->body.find(server->token()), std::string::npos);
  const std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_THAT(csp, HasSubstr(fmt::format("img-src 'self' data: blob: asset: {} https://v.example https://cdn.pixabay.com;",
                                         server->origin())));
  EXPECT_THAT(csp, HasSubstr(fmt::format("media-src 'self' blob: asset: {} https://v.example;", server->origin())));
  EXPECT_THAT(csp, HasSubstr(fmt::format("connect-src 'self' ipc: ws://{} asset: {} ", host, server->origin())));
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");

  struct Case {
    std::string path;
    std::string window;
  } windows[] = {{"/other.html?window=quick", "quick"}, {"/other.html?window=nowhere", "main"}, {"/other.html", "main"}};
  for (const auto& c : windows) {
    auto r = get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_THAT(r->body, HasSubstr(fmt::format(R"({{"window":"{}",)", c.window))) << c.path;
  }
  // The bare address leads to the main page; the browser keeps the fragment across it.
  auto bare = get("/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 303);
  EXPECT_EQ(bare->get_header_value("Location"), "/index.html");
  EXPECT_EQ(server->page_url("quick.html"), fmt::format("{}/quick.html#token={}", server->origin(), server->token()));
}

TEST_F(Served, AssetRouteByCapabilityAndRealPath) {
  fs::create_directories(root / "media");
  std::string bytes = "RIFF0123456789";
  std::ofstream(root / "media" / "a.wav") << bytes;
  std::ofstream(root / "media" / "b.wav") << bytes;
  fs::create_symlink(root / "secret.txt", root / "media" / "trick.wav");
  fs::create_symlink(root / "media" / "a.wav", root / "media" / "good.txt");
  auto whole = get(asset_path(root / "media" / "a.wav"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  const std::string a = "/asset/" + encode_component((root / "media" / "a.wav").string());
  const std::string cap_b = asset_capability(server->token(), (root / "media" / "b.wav").string());
  struct Case {
    const char* name;
    std::string path;
    int status;
  } refused[] = {
      {"no capability", a, 403},
      {"the capability of another path", a + "?cap=" + cap_b, 403},
      {"the token as capability", a + "?cap=" + server->token(), 403},
      {"outside the scope", asset_path(root / "secret.txt"), 403},
      {"a .wav name over a text file", asset_path(root / "media" / "trick.wav"), 403},
      {"missing", asset_path(root / "media" / "missing.wav"), 403},
      {"a folder", asset_path(root / "media"), 403},
      {"relative", asset_path("media/a.wav"), 403},
  };
  for (const auto& c : refused) {
    auto r = get(c.path);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
  }
  // Judged by the real path: a .txt name that leads to a .wav is served.
  auto through_link = get(asset_path(root / "media" / "good.txt"));
  ASSERT_TRUE(through_link);
  EXPECT_EQ(through_link->status, 200);
}

TEST_F(Served, RangesAreCheckedAndNeverSendMoreThanTheFile) {
  fs::create_directories(root / "media");
  const std::string bytes = "RIFF0123456789";  // 14 bytes
  std::ofstream(root / "media" / "a.wav") << bytes;
  std::string many = "bytes=0-0";
  for (int i = 1; i < 800; ++i) many += fmt::format(",{}-{}", i % 14, i % 14);
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"bytes=4-7", 206, "0123", "bytes 4-7/14"},
      {"bytes=-4", 206, "6789", "bytes 10-13/14"},
      {"bytes=10-", 206, "6789", "bytes 10-13/14"},
      {"bytes=0-100", 206, bytes, "bytes 0-13/14"},
      {"bytes=0-3, 2-7", 206, "RIFF0123", "bytes 0-7/14"},
      {"bytes=0-1,4-5", 200, bytes, ""},
      {"bytes=14-", 416, "", "bytes */14"},
      {"bytes=100-200", 416, "", "bytes */14"},
      {"bytes=-0", 416, "", "bytes */14"},
      {many, 416, "", "bytes */14"},
      {"bytes=5-2", 200, bytes, ""},
      {"bytes=x", 200, bytes, ""},
      {"items=0-1", 200, bytes, ""},
  };
  for (const auto& c : cases) {
    auto r = get(asset_path(root / "media" / "a.wav"), {{"Range", c.range}});
    ASSERT_TRUE(r) << c.range.substr(0, 40);
    EXPECT_EQ(r->status, c.status) << c.range.substr(0, 40);
    EXPECT_EQ(r->body, c.body) << c.range.substr(0, 40);
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << c.range.substr(0, 40);
  }
  // Eight ranges over a 1 MB file send it once, not eight times.
  std::ofstream(root / "media" / "big.wav") << std::string(1 << 20, 'x');
  std::string eight = "bytes=0-";
  for (int i = 1; i < 8; ++i) eight += ",0-";
  auto big = get(asset_path(root / "media" / "big.wav"), {{"Range", eight}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 206);
  EXPECT_EQ(big->body.size(), 1u << 20);

  httplib::Client c("127.0.0.1", server->port());
  auto head = c.Head(asset_path(root / "media" / "a.wav"), {{"Host", host}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "14");
  EXPECT_EQ(head->body, "");
}

TEST_F(Served, CallsAreAnsweredOnceWithTheirCallbackNumbers) {
  auto ws = page();
  struct Case {
    std::string message;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"good","callback":11,"error":12,"x":1})", R"({"callback":11,"ok":true,"payload":false})"},
      {R"({"cmd":"bad","callback":11,"error":12})", R"({"callback":12,"ok":false,"payload":"bad"})"},
      {R"({"cmd":"later","callback":1,"error":2})", R"({"callback":1,"ok":true,"payload":"late"})"},
      // A reply given as JSON text goes into the frame as it is, neither parsed nor rewritten.
      {R"({"cmd":"text","callback":3})", R"({"callback":3,"ok":true,"payload":[1, {"a" : 2.50}]})"},
      {R"({"cmd":"shell:window.show","callback":1,"error":2})", R"({"callback":1,"ok":true,"payload":"window.show"})"},
      {R"({"callback":1,"error":2})", R"({"callback":2,"ok":false,"payload":"ipc: the call has no command name"})"},
  };
  for (const auto& c : cases) {
    ws->send(c.message);
    EXPECT_EQ(ws->read(), c.reply) << c.message;
  }
  // Nothing to answer to: no reply, and the socket goes on.
  for (const char* m : {"[1]", "7"}) ws->send(m);
  ws->send(R"({"cmd":"good","callback":5,"error":6})");
  EXPECT_EQ(ws->read(), R"({"callback":5,"ok":true,"payload":false})");
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(calls.front(), R"(good@main {"x":1})");
  }
  auto quick = page("quick");
  quick->send(R"({"cmd":"good","callback":1})");
  EXPECT_EQ(quick->read(), R"({"callback":1,"ok":true,"payload":false})");
  std::lock_guard lk(mu);
  EXPECT_EQ(calls.back(), "good@quick {}");
}

// A message that is not JSON cannot be answered: the socket is closed with 1007, so the page
// fails the calls it sent (none is left waiting), and the page's next socket is served.
TEST_F(Served, AMessageThatIsNotJsonClosesTheSocketWith1007) {
  for (const char* m : {"not json", R"({"cmd":"good","cmd":"bad","error":3})", R"({"cmd":"good","s":"\ud800"})",
                        R"({"cmd":"good","callback":1)"}) {
    auto ws = page();
    ws->send(R"({"cmd":"hold","n":1,"callback":1})");
    ws->send(m);
    EXPECT_EQ(ws->read(), "") << m;
    EXPECT_EQ(ws->close_code(), 1007) << m;
    auto next = page();
    next->send(R"({"cmd":"good","callback":2})");
    EXPECT_EQ(next->read(), R"({"callback":2,"ok":true,"payload":false})") << m;
  }
  // The held calls' replies find their sockets gone.
  std::lock_guard lk(mu);
  for (auto& [n, reply] : held) reply(true, json::value(n));
  held.clear();
}

TEST_F(Served, AThousandCallsInFlightAreAnsweredByNumberInAnyOrder) {
  auto ws = page();
  constexpr int n = 1000;
  for (int i = 0; i < n; ++i) ws->send(fmt::format(R"({{"cmd":"hold","n":{},"callback":{},"error":{}}})", i, i, n + i));
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return held.size() == n; }));
  }
  // While all of them wait, another call is answered.
  ws->send(R"({"cmd":"good","callback":5000})");
  EXPECT_EQ(ws->read(), R"({"callback":5000,"ok":true,"payload":false})");
  // Answered from other threads, last first.
  std::vector<std::pair<std::int64_t, cmd::ReplyFn>> replies;
  {
    std::lock_guard lk(mu);
    replies.swap(held);
  }
  std::thread([&replies] {
    for (auto it = replies.rbegin(); it != replies.rend(); ++it) it->second(it->first % 2 == 0, json::value(it->first));
  }).join();
  for (int k = n - 1; k >= 0; --k) {
    auto r = json::parse(ws->read());
    ASSERT_TRUE(r && r->is_object());
    const auto& o = r->as_object();
    const std::int64_t i = o.at("payload").as_int64();
    EXPECT_EQ(i, k);
    EXPECT_EQ(o.at("callback").as_int64(), i % 2 == 0 ? i : n + i);
  }
}

TEST_F(Served, EventsReachTheirWindowOrAll) {
  auto main = page("main");
  auto quick = page("quick");
  // Subscribed as soon as the socket is open: nothing sent from then on is lost.
  EXPECT_EQ(hub.subscribers("main"), 1u);
  EXPECT_EQ(hub.subscribers("quick"), 1u);
  hub.emit("to-main", 1, std::string("main"));
  hub.emit("to-all", "x", std::nullopt);
  EXPECT_EQ(main->read(), R"({"event":"to-main","payload":1})");
  EXPECT_EQ(main->read(), R"({"event":"to-all","payload":"x"})");
  EXPECT_EQ(quick->read(), R"({"event":"to-all","payload":"x"})");
  // A page's own event goes to the pages of every window.
  quick->send(R"({"emit":"from-quick","payload":{"a":1}})");
  EXPECT_EQ(main->read(), R"({"event":"from-quick","payload":{"a":1}})");
  EXPECT_EQ(quick->read(), R"({"event":"from-quick","payload":{"a":1}})");
  main.reset();
  for (int i = 0; i < 2000 && hub.subscribers("main") > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hub.subscribers("main"), 0u);
}

TEST_F(Served, HeaderLinesAreRefusedWithoutGrowingMemory) {
  const std::size_t before = wire::resident_bytes();
  {
    wire::Raw c(server->port());
    std::string got;
    std::thread reader([&] { got = c.read_all(10s); });
    c.send(fmt::format("GET /index.html HTTP/1.1\r\nHost: {}\r\n", host));
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "X-Filler: 0123456789\r\n";
    for (int batch = 0; batch < 50 && c.send(lines); ++batch) {
    }
    reader.join();
    EXPECT_THAT(got, StartsWith("HTTP/1.1 431"));
  }
  EXPECT_LT(wire::resident_bytes(), before + (10u << 20));
  // Not too many bytes, but too many fields.
  wire::Raw c(server->port());
  std::string fields;
  for (int i = 0; i < 150; ++i) fields += fmt::format("X-{}: 1\r\n", i);
  c.send(request_head("/index.html", fields));
  EXPECT_THAT(c.read_all(5s), StartsWith("HTTP/1.1 431"));
}

TEST_F(Served, BodiesCountTowardsTheLimitChunkedOrNot) {
  {
    wire::Raw c(server->port());
    std::string got;
    std::thread reader([&] { got = c.read_all(10s, 4096); });
    c.send(fmt::format("POST /lib/a.js HTTP/1.1\r\nHost: {}\r\nTransfer-Encoding: chunked\r\n\r\n", host));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    std::size_t sent = 0;
    while (sent < (1u << 30) && c.send(chunk)) sent += 0x10000;
    reader.join();
    EXPECT_THAT(got, StartsWith("HTTP/1.1 413"));
    EXPECT_LT(sent, 64u << 20) << "the server kept reading a body it had refused";
  }
  wire::Raw c(server->port());
  c.send(request_head("/lib/a.js", "Content-Length: 1073741824\r\n"));
  EXPECT_THAT(c.read_all(5s), StartsWith("HTTP/1.1 413"));
}

TEST_F(Served, PipelinedRequestsAreAnsweredInOrder) {
  wire::Raw c(server->port());
  c.send(request_head("/lib/a.js") + request_head("/other.html") + request_head("/none.js", "Connection: close\r\n"));
  std::string got = c.read_all(5s);
  EXPECT_EQ(statuses(got), (std::vector<int>{200, 200, 404}));
  EXPECT_LT(got.find("export const a = 1;"), got.find("<html>"));
}

TEST_F(Served, SlowHeadsAndIdleSocketsAreClosed) {
  ServerLimits l;
  l.idle = 200ms;
  l.head = 300ms;
  start(l);
  auto t0 = std::chrono::steady_clock::now();
  wire::Raw idle(server->port());
  EXPECT_TRUE(idle.closed_within(3s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

  t0 = std::chrono::steady_clock::now();
  wire::Raw slow(server->port());
  bool open = slow.send("GET /index.html HTTP/1.1\r\n");
  while (open && std::chrono::steady_clock::now() - t0 < 3s) {
    std::this_thread::sleep_for(50ms);
    open = slow.send("X-Slow: 1\r\n") && !slow.closed_within(1ms);
  }
  EXPECT_FALSE(open);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(Served, TheOldestSocketsWithoutTheTokenMakeRoom) {
  ServerLimits l;
  l.connections = 20;
  start(l);
  auto ws = page();
  std::vector<wire::Raw> idle;
  for (int i = 0; i < 40; ++i) idle.emplace_back(server->port());
  // The page and the 19 newest stay; the 21 oldest were dropped to make room.
  for (int i = 0; i < 21; ++i) EXPECT_TRUE(idle[i].closed_within(2s)) << i;
  EXPECT_FALSE(idle.back().closed_within(100ms));
  EXPECT_LE(server->open_sockets(), 20u);
  ws->send(R"({"cmd":"good","callback":1})");
  EXPECT_EQ(ws->read(), R"({"callback":1,"ok":true,"payload":false})");
  auto fresh = get("/lib/a.js");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
}

// A thousand sockets without the token, silent or sending their head a line at a time, leave the
// open page served and a new page able to open.
TEST_F(Served, AThousandSocketsWithoutTheTokenLeaveThePageServed) {
  constexpr std::size_t n = 1000;
  if (!wire::room_for_sockets(n + 50)) GTEST_SKIP() << "too few file descriptors for this test";
  for (bool trickle : {false, true}) {
    auto ws = page();
    std::vector<wire::Raw> peers;
    for (std::size_t i = 0; i < n; ++i) {
      peers.emplace_back(server->port());
      if (trickle) peers.back().send("GET /index.html HTTP/1.1\r\n");
    }
    std::atomic<bool> done{false};
    std::thread trickler([&] {
      while (trickle && !done) {
        for (auto& p : peers) p.send("X-Slow: 1\r\n");
        std::this_thread::sleep_for(200ms);
      }
    });
    for (int i = 0; i < 5; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      ws->send(R"({"cmd":"good","callback":1})");
      EXPECT_EQ(ws->read(), R"({"callback":1,"ok":true,"payload":false})");
      // A generous bound: bench/ measures the time itself.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << (trickle ? "trickling" : "idle");
      std::this_thread::sleep_for(100ms);
    }
    auto second = page("quick");
    second->send(R"({"cmd":"good","callback":2})");
    EXPECT_EQ(second->read(), R"({"callback":2,"ok":true,"payload":false})");
    EXPECT_LE(server->open_sockets(), ServerLimits{}.connections);
    done = true;
    trickler.join();
  }
}

// Pages that ask for large replies and read none: together they hold no more than the limit of
// all pages, the pages that hold the most are ended, the others are served, and the memory comes
// back.
TEST_F(Served, PagesThatReadNothingAreEndedBiggestFirstAndTheMemoryComesBack) {
  auto peak = [] {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
      if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0ull;
  };
  auto big = [](int n) { return fmt::format(R"({{"cmd":"big","n":{},"callback":1}})", n); };
  // The bounds only catch a hang: on a busy machine the host's thread makes the 1,200 replies
  // slowly, and the pages are ended as their replies pile up.
  auto settle = [&](std::size_t open) {
    for (int i = 0; i < 15000 && server->open_sockets() > open; ++i) std::this_thread::sleep_for(20ms);
    return server->open_sockets();
  };
  // The I/O threads free what a closed page held, and hand it back, after its socket is counted
  // gone: the resident size is waited for, with a bound.
  auto resident_within = [](std::size_t bound) {
    for (int i = 0; i < 6000 && wire::resident_bytes() >= bound; ++i) std::this_thread::sleep_for(20ms);
    return wire::resident_bytes();
  };
  const std::size_t rest = wire::resident_bytes(), rest_peak = peak();
  {
    // Twenty pages, each asking for 60 MB, under their own limit of 64 MB: at most one page's
    // worth is held, by the one page left.
    std::vector<std::unique_ptr<wire::Ws>> pages;
    for (int i = 0; i < 20; ++i) pages.push_back(page());
    for (auto& p : pages)
      for (int j = 0; j < 60; ++j) p->send(big(1 << 20));
    EXPECT_EQ(settle(1), 1u);
    auto fresh = page("quick");
    fresh->send(R"({"cmd":"good","callback":2})");
    EXPECT_EQ(fresh->read(), R"({"callback":2,"ok":true,"payload":false})");
    EXPECT_LT(peak(), rest_peak + (400u << 20)) << "twenty pages would hold 1.2 GB";
    // The page left may hold its whole 64 MB limit; the nineteen ended ones must have let go.
    EXPECT_LT(resident_within(rest + (128u << 20)), rest + (128u << 20));
  }
  EXPECT_EQ(settle(0), 0u);
  EXPECT_LT(resident_within(rest + (100u << 20)), rest + (100u << 20));

  // Over the limit, the page that holds the most is ended; the other keeps its reply.
  ServerLimits l;
  l.queued_total_bytes = 32u << 20;
  start(l);
  auto hog = page(), other = page("quick");
  hog->send(big(24 << 20));
  other->send(big(12 << 20));  // under the 16 MB a test client takes
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return replied >= 2; }));
  }
  EXPECT_EQ(other->read().size(), (12u << 20) + 37);
  EXPECT_EQ(hog->read(), "") << "the page that holds the most was not ended";
}

// Pages that read nothing and then go, their replies made on a pool's threads that stay there,
// idle: what the pages held goes back to the system, though the threads that made it do nothing
// more; for large replies and for the many smaller ones of a page's usual lists (a reply of
// 60 KB is a common size of the allocator's, which the idle threads would keep).
TEST_F(Served, TheMemoryOfPagesThatGoIsHandedBack) {
  struct Case {
    std::size_t bytes, calls;
  } cases[] = {{1000000, 16}, {60000, 256}};
  for (const Case& c : cases) {
    // Every page takes all its calls and keeps all its replies: none is ended before it goes.
    ServerLimits l;
    l.queued_total_bytes = 1u << 30;
    l.pending_mark = 1u << 30;
    start(l);
    const std::size_t rest = wire::resident_bytes();
    {
      std::lock_guard lk(mu);
      replied = 0;
    }
    {
      std::vector<std::unique_ptr<wire::Ws>> pages;
      for (int i = 0; i < 8; ++i) pages.push_back(page());
      const std::string ask = fmt::format(R"({{"cmd":"big_apart","n":{},"callback":1}})", c.bytes);
      for (auto& p : pages)
        for (std::size_t j = 0; j < c.calls; ++j) p->send(ask);
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, 120s, [&] { return replied >= 8 * c.calls; })) << c.bytes;
    }
    for (int i = 0; i < 1500 && server->open_sockets() > 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(server->open_sockets(), 0u);
    // Freed on the I/O threads once the sockets are counted gone: waited for, with a bound.
    std::size_t now = wire::resident_bytes();
    for (int i = 0; i < 500 && now >= rest + (64u << 20); ++i) {
      std::this_thread::sleep_for(20ms);
      now = wire::resident_bytes();
    }
    EXPECT_LT(now, rest + (64u << 20)) << "the pages held " << 8 * c.calls * c.bytes / 1000000 << " MB in replies of "
                                      << c.bytes << " bytes";
  }
}

// Pages that send large calls and go: the calls, read on the socket's thread and let go of later
// by the threads that ran them, go back to the system though the socket's thread is idle by then.
TEST_F(Served, TheMemoryOfCallsThatOutliveTheirPageIsHandedBack) {
  const std::size_t rest = wire::resident_bytes();
  // 12,000 short paths: 60 KB of text, some 200 KB once read.
  std::string ask = R"({"cmd":"keep","callback":1,"paths":[)";
  for (int i = 0; i < 12000; ++i) ask += i ? R"(,"/x")" : R"("/x")";
  ask += "]}";
  constexpr std::size_t kCalls = 8 * 64;
  {
    std::vector<std::unique_ptr<wire::Ws>> pages;
    for (int i = 0; i < 8; ++i) pages.push_back(page());
    for (auto& p : pages)
      for (std::size_t j = 0; j < kCalls / 8; ++j) p->send(ask);
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard lk(mu);
        if (kept.size() == kCalls) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::lock_guard lk(mu);
    ASSERT_EQ(kept.size(), kCalls);
  }
  for (int i = 0; i < 1500 && server->open_sockets() > 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server->open_sockets(), 0u);
  std::promise<void> gone;
  apart.spawn([this, &gone] {
    std::vector<json::value> calls_held;
    {
      std::lock_guard lk(mu);
      calls_held.swap(kept);
    }
    calls_held.clear();
    gone.set_value();
  });
  gone.get_future().wait();
  // Waited for with a bound: the resident size a moment after the last of them went.
  std::size_t now = wire::resident_bytes();
  for (int i = 0; i < 500 && now >= rest + (32u << 20); ++i) {
    std::this_thread::sleep_for(20ms);
    now = wire::resident_bytes();
  }
  EXPECT_LT(now, rest + (32u << 20)) << "the calls held some 100 MB";
}

// The mappings of this process, counted.
std::size_t mappings() {
  std::ifstream f("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(f, line);) ++n;
  return n;
}

// A page that reads every reply, its calls and replies of some kilobytes: what they were made in
// goes back to the allocator, and the process's mappings stay as they were.
TEST_F(Served, ManyLargeCallsLeaveTheMappingsAsTheyWere) {
  auto ws = page();
  // 6 KB of call, 60 KB of reply made on a pool's thread.
  const std::string ask = fmt::format(R"({{"cmd":"sized","n":60000,"callback":1,"pad":"{}"}})", std::string(6000, 'p'));
  auto run = [&](int n) {
    constexpr int kInFlight = 16;
    int sent = 0;
    for (; sent < std::min(n, kInFlight); ++sent) ws->send(ask);
    for (int got = 0; got < n; ++got) {
      ASSERT_EQ(ws->read().size(), 60037u);
      if (sent < n) {
        ws->send(ask);
        ++sent;
      }
    }
  };
  run(200);  // the pool's threads and the socket's buffers are made
  const std::size_t before = mappings();
  run(20000);
  EXPECT_LE(mappings(), before + 200) << "before: " << before;
}

// What a socket owes its page (calls not yet answered, replies not yet written) is bounded: past
// the mark, the page's further messages are not read, a reply of any size still goes whole, and
// once the page has read enough the socket is read again.
TEST_F(Served, APageIsNotReadWhileWhatItIsOwedIsPastTheMark) {
  ServerLimits l;
  l.pending_mark = 1u << 20;
  l.socket_idle = 1s;  // shorter than the wait: a socket not read is not closed for its silence
  start(l);
  auto ws = std::make_unique<wire::Ws>();
  ws->receive_buffer = 4096;  // little in the system's buffers: the replies wait in the server
  ASSERT_EQ(ws->open(server->port(), socket_target()), 101);
  // 40 MB of replies, the first of 4 MB, then a quick call.
  constexpr int kBig = 40;
  for (int i = 0; i < kBig; ++i)
    ws->send(fmt::format(R"({{"cmd":"big_now","n":{},"callback":{}}})", i == 0 ? 4 << 20 : 1 << 20, i));
  ws->send(R"({"cmd":"good","callback":99})");
  auto taken = [&](std::string_view name) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(name); });
  };
  {
    // The quick call is never taken while the page reads nothing (a bound only for a server that
    // reads on).
    std::unique_lock lk(mu);
    EXPECT_FALSE(cv.wait_for(lk, 3s, [&] { return taken("good@") > 0; })) << "the socket was read on";
    EXPECT_LT(taken("big_now@"), kBig);
  }
  // The page reads: every reply comes whole, and the quick call is answered after them.
  for (int i = 0; i < kBig; ++i) {
    const std::size_t n = i == 0 ? 4u << 20 : 1u << 20;
    ASSERT_EQ(ws->read().size(), n + 37 + (i >= 10 ? 1 : 0)) << i;
  }
  EXPECT_EQ(ws->read(), R"({"callback":99,"ok":true,"payload":false})");
}

TEST(PlanRange, EmptyFilesAndLargeNumbers) {
  EXPECT_EQ(plan_range("bytes=0-", 0, 8).kind, RangeAnswer::unsatisfiable);
  EXPECT_EQ(plan_range("bytes=-5", 0, 8).kind, RangeAnswer::unsatisfiable);
  EXPECT_EQ(plan_range("bytes=99999999999999999999-", 10, 8).kind, RangeAnswer::whole);
  auto r = plan_range("bytes=2-18446744073709551615", 10, 8);
  EXPECT_EQ(r.kind, RangeAnswer::part);
  EXPECT_EQ(r.first, 2u);
  EXPECT_EQ(r.last, 9u);
}
