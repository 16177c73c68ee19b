#include "core/http.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "support/files.h"
#include "support/isolated_home.h"

#include <fmt/format.h>
#include <httplib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace tw::http;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback server for one test: echoes what the client sent, redirects, sleeps, streams.
class LocalServer {
 public:
  // The routes are registered before the listening thread starts, so no request can arrive at a
  // half-filled table.
  LocalServer() {
    srv_.Get("/ua", [](const httplib::Request& r, httplib::Response& res) {
      res.set_content(r.get_header_value("User-Agent"), "text/plain");
    });
    // Answers with the client's own port. Two requests that get the same number came over the same
    // TCP connection, which is how the reuse test tells.
    srv_.Get("/port", [](const httplib::Request& r, httplib::Response& res) {
      res.set_content(std::to_string(r.remote_port), "text/plain");
    });
    // /hop/N redirects N more times, then answers "done".
    srv_.Get(R"(/hop/(\d+))", [](const httplib::Request& r, httplib::Response& res) {
      int n = std::stoi(r.matches[1]);
      if (n == 0) return res.set_content("done", "text/plain");
      res.set_redirect("/hop/" + std::to_string(n - 1));
    });
    // /away?to=URL redirects there.
    srv_.Get("/away", [](const httplib::Request& r, httplib::Response& res) {
      res.set_redirect(r.get_param_value("to"));
    });
    srv_.Get(R"(/sleep/(\d+))", [](const httplib::Request& r, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(r.matches[1])));
      res.set_content("late", "text/plain");
    });
    // Eight chunks, 100 ms apart.
    srv_.Get("/slow-stream", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t, httplib::DataSink& sink) {
                                         // One call of the provider writes the whole body, 8 times
                                         // 10 bytes over about 800 ms, and then ends it with
                                         // done().
                                         for (int i = 0; i < 8; ++i) {
                                           std::this_thread::sleep_for(100ms);
                                           sink.write("0123456789", 10);
                                         }
                                         sink.done();
                                         return true;
                                       });
    });
    // A body that never ends, in chunks of no declared length.
    srv_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        static const std::string block(64 << 10, ' ');
        while (sink.is_writable()) sink.write(block.data(), block.size());
        // The loop above ends once the client has gone, and false then breaks the transfer off.
        // Without the is_writable check the handler would never return, and stopping the server
        // would wait for it.
        return false;
      });
    });
    // A declared length of 4 GiB, of which only what the client reads is made.
    srv_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t(4) << 30, "text/plain", [](size_t, size_t n, httplib::DataSink& sink) {
        static const std::string block(64 << 10, 'x');
        // Each call hands over at most 64 KiB and is repeated by the server for the rest, so the 4
        // GiB never exist in memory.
        return sink.write(block.data(), std::min(n, block.size()));
      });
    });
    // /bytes/N answers N bytes.
    srv_.Get(R"(/bytes/(\d+))", [](const httplib::Request& r, httplib::Response& res) {
      res.set_content(std::string(std::stoul(r.matches[1]), 'b'), "text/plain");
    });
    // /again?to=PATH: a 307 to PATH, which keeps the method and the body.
    srv_.Post("/again", [](const httplib::Request& r, httplib::Response& res) {
      // A 307 is set by hand because set_redirect answers 302 by default, after which clients
      // commonly turn a POST into a GET without a body.
      res.status = 307;
      res.set_header("Location", r.get_param_value("to"));
    });
    srv_.Post("/echo", [](const httplib::Request& r, httplib::Response& res) {
      res.set_header("X-Method", r.method);
      // Body and content type come back in one text, so a single comparison shows that both
      // arrived.
      res.set_content(r.body + "|" + r.get_header_value("Content-Type"), "text/plain");
    });
    // As a proxy: the request line names the absolute address of the origin.
    srv_.set_error_handler([](const httplib::Request& r, httplib::Response& res) {
      // The handler also runs for paths that no route matches. On this server a mistyped path
      // therefore answers 200 with a "proxied" text, not 404.
      res.status = 200;
      res.set_content("proxied " + r.get_header_value("Host") + " " + r.target, "text/plain");
    });
    // A connection left idle by a client is given up after one second, which bounds how long
    // stopping the server can wait for it.
    srv_.set_keep_alive_timeout(1);
    // Binding comes before the thread, so the port the system picked is known to url() as soon as
    // the constructor returns.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() before the loop runs would be lost, and the join would never return.
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LocalServer() {
    // The stop makes listen_after_bind return, so the join can finish. Destroying the thread while
    // it is still joinable would end the whole test program.
    srv_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

// One server for the suite: a server's stop waits for the connections the clients keep open.
class HttpClients : public ::testing::Test {
 protected:
  // The pointer is valid only while tests of this suite run, so a test that needs the shared
  // server has to use this fixture.
  static void SetUpTestSuite() { server = new LocalServer; }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static LocalServer* server;
};
LocalServer* HttpClients::server = nullptr;

TEST_F(HttpClients, SettingsOfTheNamedClients) {
  struct Case {
    const char* name;
    Settings s;
    Settings want;
  };
  const Case cases[] = {
      {"build", build_http_client().settings(), {kUserAgent, 5s, 15s}},
      {"app", app_http_client().settings(), {kUserAgent, 6s, 40s}},
      // No overall limit for long streamed ranges, but a stall limit.
      {"browser", browser_http_client().settings(), {kBrowserUserAgent, 15s, 0s, false, 30s}},
  };
  for (const auto& c : cases) {
    // The first two cases give no idle_timeout, so they expect the default of Settings: those
    // clients set no stall limit of their own.
    EXPECT_EQ(c.s.user_agent, c.want.user_agent) << c.name;
    EXPECT_EQ(c.s.connect_timeout, c.want.connect_timeout) << c.name;
    EXPECT_EQ(c.s.timeout, c.want.timeout) << c.name;
    EXPECT_EQ(c.s.idle_timeout, c.want.idle_timeout) << c.name;
  }
  EXPECT_EQ(std::string_view(kBrowserUserAgent).size(), 107u);
  // Threads asking at once get the one client.
  std::vector<const Client*> seen(8);
  // Each thread writes only its own slot, and the vector does not grow meanwhile, so no lock is
  // needed. The joins must come before the slots are read.
  std::vector<std::thread> ts;
  for (auto& p : seen) ts.emplace_back([&p] { p = &browser_http_client(); });
  for (auto& t : ts) t.join();
  for (auto* p : seen) EXPECT_EQ(p, &browser_http_client());
}

// Reads the header as the server received it, where the test above looks only at the settings. The
// fallback client sends none, which the route returns as an empty text.
TEST_F(HttpClients, UserAgents) {
  auto& s = *server;
  struct Case {
    const char* name;
    Client c;
    std::string want;
  };
  const Case cases[] = {
      {"build", build_http_client(), kUserAgent},
      {"app", app_http_client(), kUserAgent},
      {"browser", browser_http_client(), kBrowserUserAgent},
      {"fallback", Client::fallback(30s), ""},
  };
  for (const auto& c : cases) {
    auto r = c.c.get(s.url("/ua"));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.want) << c.name;
  }
}

// /hop/10 takes ten redirects, so eleven requests in all. One more redirect is an error of its own
// kind; the last 302 is not handed to the caller as an answer.
TEST_F(HttpClients, TenRedirectsAreFollowedNotEleven) {
  auto& s = *server;
  auto ok = app_http_client().get(s.url("/hop/10"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "done");
  // The response carries the address that finally answered, not the one asked for.
  EXPECT_EQ(ok->url, s.url("/hop/0"));
  auto over = build_http_client().get(s.url("/hop/11"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Error::Kind::too_many_redirects);
}

TEST(RedirectRules, WhatARuleAllows) {
  struct Case {
    RedirectRule rule;
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {{true, {}}, "https://cdn.example.com/a", true},
      {{true, {}}, "http://cdn.example.com/a", false},
      {{true, {}}, "ftp://cdn.example.com/a", false},
      {{false, {}}, "http://cdn.example.com/a", true},
      {{true, {"CDN.example.com"}}, "https://cdn.EXAMPLE.com:8443/a?b#c", true},
      {{true, {"cdn.example.com"}}, "https://cdn.example.com.evil.net/a", false},
      {{true, {"cdn.example.com"}}, "https://user@evil.net/cdn.example.com", false},
      {{true, {"127.0.0.1"}}, "https://127.0.0.1:5000/x", true},
      {{true, {}}, "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule.allows(c.url), c.want) << c.url;
}

TEST_F(HttpClients, EveryRedirectHopIsCheckedAgainstTheRule) {
  auto& s = *server;
  auto with = [](RedirectRule r) {
    Settings st{kUserAgent, 2s, 10s};
    st.redirects = std::move(r);
    return *Client::build(st);
  };
  auto here = with({false, {"127.0.0.1"}}).get(s.url("/hop/3"));
  ASSERT_TRUE(here) << here.error().message;
  EXPECT_EQ(here->body, "done");
  // The first address is the caller's; the hops that follow are the rule's.
  const std::string away = "http://localhost:" + std::to_string(s.port()) + "/hop/0";
  for (auto [rule, url] : {std::pair{RedirectRule{false, {"127.0.0.1"}}, s.url("/away?to=" + away)},
                           std::pair{RedirectRule{true, {}}, s.url("/hop/1")}}) {
    auto r = with(rule).get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Error::Kind::redirect_refused) << url << ": " << r.error().message;
  }
  // The same hop succeeds without a rule, so the refusal above came from the rule and not from an
  // unreachable address.
  auto any = app_http_client().get(s.url("/away?to=" + away));
  ASSERT_TRUE(any) << any.error().message;
  EXPECT_EQ(any->body, "done");
}

// The vendor stand-in in its TLS mode: a certificate that only its own authority vouches for.
class TlsStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new tw::test::TempDir("tw-http-tls");
    auto py = tw::platform::find_program("python3");
    ASSERT_TRUE(py);
    tw::platform::Launch l;
    l.program = *py;
    l.args = {std::string(TW_SOURCE_DIR) + "/standins/vendor/server.py", "--port-file", (dir->root / "port").string(),
              "--tls", (dir->root / "tls").string(), "--tls-port-file", (dir->root / "tls.port").string(),
              "--scenario", (dir->root / "scenario.json").string()};
    auto p = tw::platform::Process::start(std::move(l));
    ASSERT_TRUE(p) << p.error();
    // The process is moved to the heap so that it outlives this function and serves every test of
    // the suite.
    proc = new tw::platform::Process(std::move(*p));
    for (int i = 0; i < 2400 && tw::test::get(dir->root / "port").empty(); ++i) std::this_thread::sleep_for(25ms);
    tls = "https://127.0.0.1:" + tw::test::get(dir->root / "tls.port");
    plain = "http://127.0.0.1:" + tw::test::get(dir->root / "port");
  }
  static void TearDownTestSuite() {
    // The process goes before the directory, since its port, certificate and scenario files lie
    // there.
    delete proc;
    delete dir;
    ::unsetenv("TW_CA_FILE");
  }
  // Runs even after a failed ASSERT has left the test early, so one test's certificate file does
  // not reach the next.
  void TearDown() override { ::unsetenv("TW_CA_FILE"); }
  static std::string ca() { return (dir->root / "tls" / "ca.pem").string(); }
  static inline tw::test::TempDir* dir = nullptr;
  static inline tw::platform::Process* proc = nullptr;
  static inline std::string tls, plain;
};

TEST_F(TlsStandIn, TheExtraAuthorityIsTrustedBesideTheSystems) {
  ::unsetenv("TW_CA_FILE");
  // The client is asked for again after each change of the variable, so every step runs with the
  // value set just before it.
  auto untrusted = build_http_client().get(tls + "/health");
  ASSERT_FALSE(untrusted);
  ::setenv("TW_CA_FILE", ca().c_str(), 1);
  // Both spellings must pass, so the certificate has to cover the address as well as the host
  // name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto r = build_http_client().get(fmt::format("https://{}:{}/health", host, tw::test::get(dir->root / "tls.port")));
    ASSERT_TRUE(r) << host << ": " << r.error().message;
    EXPECT_EQ(r->body, "{\"ok\":true}\n");
  }
  // A file that holds no certificate adds none and breaks nothing.
  tw::test::put(dir->root / "empty.pem", "nothing here\n");
  ::setenv("TW_CA_FILE", (dir->root / "empty.pem").c_str(), 1);
  // Plain http needs no certificate: this shows only that a client can still be made and used with
  // such a file.
  auto r = build_http_client().get(plain + "/health");
  ASSERT_TRUE(r) << r.error().message;
}

TEST_F(TlsStandIn, AnHttpsOnlyRuleRefusesAHopToHttp) {
  ::setenv("TW_CA_FILE", ca().c_str(), 1);
  tw::test::put(dir->root / "scenario.json",
                R"({"routes":{"/go":{"status":302,"body":"","location":")" + plain + R"(/health"}}})");
  Settings st{kUserAgent, 2s, 10s};
  st.redirects = RedirectRule{true, {}};
  auto r = Client::build(st)->get(tls + "/go");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::redirect_refused) << r.error().message;
  tw::test::put(dir->root / "scenario.json",
                R"({"routes":{"/go":{"status":302,"body":"","location":"/health"}}})");
  auto same = Client::build(st)->get(tls + "/go");
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->body, "{\"ok\":true}\n");
}

TEST_F(HttpClients, WholeRequestTimeLimit) {
  auto& s = *server;
  auto quick = Client::build({kUserAgent, 1s, 300ms});
  ASSERT_TRUE(quick);
  auto r = quick->get(s.url("/sleep/1500"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().message;

  // A per-request limit replaces the client's.
  Request req;
  // The 400 ms are past the client's own 300 ms and well within the 5 s set below, so an answer
  // proves that the request's limit was the one in force.
  req.url = s.url("/sleep/400");
  req.timeout = 5s;
  auto late = quick->send(req);
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(late->body, "late");
}

TEST_F(HttpClients, StreamingWithoutOverallLimit) {
  auto& s = *server;
  Request req;
  req.url = s.url("/slow-stream");
  long status = 0;
  std::string got;
  // The head callback runs before the body's pieces, and true from either lets the transfer go on.
  // The comma expressions store the value and then return true. The bytes go to the receiver
  // alone, so the returned body stays empty.
  auto r = browser_http_client().stream(
      req, [&](const Response& head) { return status = head.status, true; },
      [&](std::string_view b) { return got.append(b), true; });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got.size(), 80u);
  EXPECT_TRUE(r->body.empty());

  // The receiver can stop a transfer.
  std::size_t chunks = 0;
  // The counter lets the first piece through (1 < 2) and refuses the second (2 < 2), and the
  // refusal comes back as an error rather than as a short success.
  auto stopped = browser_http_client().stream(
      req, [](const Response&) { return true; },
      [&](std::string_view) { return ++chunks < 2; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Error::Kind::aborted);
}

// A kept body has a bound, declared or not; the bound is the client's to set. A streamed body
// is the receiver's to count.
TEST_F(HttpClients, KeptBodiesAreBounded) {
  auto& s = *server;
  Settings small;
  small.max_body = 1000;
  auto bounded = Client::build(small);
  ASSERT_TRUE(bounded);
  struct Case {
    const char* name;
    const Client& c;
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"at the bound", *bounded, "/bytes/1000", true},
      {"one byte over", *bounded, "/bytes/1001", false},
      {"endless", app_http_client(), "/endless", false},
      {"declared 4 GiB", app_http_client(), "/huge", false},
      {"endless, no overall limit", browser_http_client(), "/endless", false},
  };
  // For the browser client the bound is the only thing that ends "/endless": it has no overall
  // limit, and its stall limit does not help while bytes keep coming.
  for (const auto& c : cases) {
    auto r = c.c.get(s.url(c.path));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().kind, Error::Kind::too_large) << c.name << ": " << r.error().message;
    }
  }
  Request req;
  req.url = s.url("/bytes/5000");
  std::size_t got = 0;
  // The same client with its bound of 1000 passes on all 5000 bytes, as nothing is kept.
  auto streamed = bounded->stream(req, [](const Response&) { return true; },
                                  [&](std::string_view b) { return got += b.size(), true; });
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(got, 5000u);
}

TEST_F(HttpClients, PostBodyAndHeaders) {
  auto& s = *server;
  Request req;
  req.method = "POST";
  req.url = s.url("/echo");
  req.body = R"({"a":1})";
  req.headers = {{"Content-Type", "application/json"}};
  auto r = build_http_client().send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, R"({"a":1}|application/json)");
  // The server sent "X-Method": the lookup ignores case, and a header that is not there gives an
  // empty result instead of an empty text.
  EXPECT_EQ(r->header("x-method"), "POST");
  EXPECT_FALSE(r->header("x-missing"));
}

// One port for three separate clients means one connection for all, so the open connections have
// to outlive the client that made them. The server drops an idle one after a second, so the
// requests must follow each other closely.
TEST_F(HttpClients, ConnectionsAreReusedAcrossClients) {
  auto& s = *server;
  std::set<std::string> ports;
  for (int i = 0; i < 3; ++i) {
    auto r = build_http_client().get(s.url("/port"));  // a new client every time
    ASSERT_TRUE(r);
    ports.insert(r->body);
  }
  EXPECT_EQ(ports.size(), 1u);
}

// The process's open local sockets (the library's pairs that wake its wait for a transfer).
std::set<std::string> local_sockets() {
  // Descriptors of every kind of socket read "socket:[inode]" in /proc/self/fd, TCP ones too. The
  // inodes listed in /proc/net/unix pick out the local ones, so the connections to the server are
  // not counted.
  std::set<std::string> unix_inodes, out;
  std::ifstream net("/proc/net/unix");
  std::string line;
  // The first line holds the column titles.
  std::getline(net, line);
  while (std::getline(net, line)) {
    std::istringstream fields(line);
    std::string f;
    // The inode is the seventh column, and f keeps the last field read. An eighth, the path, is
    // there only for named sockets.
    for (int i = 0; i < 7 && fields >> f; ++i) {}
    unix_inodes.insert(f);
  }
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor that has closed since the listing gives an empty text here instead of an
    // exception, and the test below skips it.
    const std::string to = fs::read_symlink(e.path(), ec).string();
    // The prefix has 8 characters and the closing bracket one more: "socket:[12345]" is 14 long,
    // so 5 characters from position 8 give "12345".
    if (to.starts_with("socket:[") && unix_inodes.contains(to.substr(8, to.size() - 9))) out.insert(to);
  }
  return out;
}

// Requests one after another, as the usage flushes send them, set up no new transfer of the
// library's each time: the pair of sockets that wakes its wait is the one the first request made.
TEST_F(HttpClients, RequestsOneAfterAnotherMakeNoNewSocketPair) {
  auto& s = *server;
  const std::set<std::string> before = local_sockets();
  std::optional<std::set<std::string>> first;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(build_http_client().get(s.url("/port")));
    std::set<std::string> now = local_sockets();
    // Sockets that were open before the loop are taken out, so only those the requests added are
    // compared.
    for (const auto& b : before) now.erase(b);
    // The first round sets the measure for the rest. It must not be empty, or the later rounds
    // would compare nothing with nothing and pass.
    if (!first) {
      EXPECT_FALSE(now.empty()) << "the first request's pair is gone";
      first = now;
    }
    EXPECT_EQ(now, *first) << "request " << i;
  }
}

TEST_F(HttpClients, ProxyFromEitherCaseAndNoProxy) {
  auto& origin = *server;
  LocalServer proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("HTTP_PROXY", proxy_url.c_str(), 1);
  // Names under .invalid never resolve, so an answer can come only through the proxy.
  auto r = build_http_client().get("http://video.invalid/clip");
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto direct = build_http_client().get(origin.url("/ua"));
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("NO_PROXY");
  // The checks wait until both variables are removed. An ASSERT leaves the test at once, and later
  // tests would then be sent to a proxy that no longer runs.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "proxied video.invalid http://video.invalid/clip");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->body, kUserAgent);
}

// A server that answers the first request of its first connection, then reads the second one
// whole and closes that connection without an answer; every later connection is answered.
class DroppingServer {
 public:
  // Connections are numbered from 0 in the order they were accepted, so an entry tells whether a
  // request came over the reused connection or a new one.
  struct Seen {
    int conn;
    std::string method, body;
  };
  // The address is zeroed, so port 0 asks the system for a free one and getsockname reads it back
  // for url(). The socket listens before the thread starts, so an early client waits in the queue
  // instead of being refused.
  DroppingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DroppingServer() {
    // Both waiting loops of the thread look at this flag every 50 ms, so the join returns soon.
    // The listening socket is closed only after it, because the thread still polls it until then.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/post"; }
  std::vector<Seen> seen() {
    // The server's thread may be adding an entry at this moment, so a copy is handed out under the
    // lock.
    std::lock_guard g(mu_);
    return seen_;
  }

 private:
  // Serves one connection at a time until the peer closes it, so a second connection opened
  // meanwhile waits in the queue.
  void serve() {
    for (int conn = 0; !stop_;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // Lives as long as the connection: bytes that arrive past the end of one request are the
      // start of the next.
      std::string buf;
      for (int n = 0;; ++n) {
        auto req = read_request(c, buf);
        if (!req) break;
        {
          std::lock_guard g(mu_);
          // Noted before the decision to drop, so the request that gets no answer is counted as
          // well.
          seen_.push_back({conn, req->first, req->second});
        }
        if (conn == 0 && n == 1) break;  // read whole, never answered
        const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and end the
        // test program.
        if (::send(c, ok.data(), ok.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ok.size())) break;
      }
      ::close(c);
      ++conn;
    }
  }
  // The method and the body of the next request; none once the peer has gone.
  std::optional<std::pair<std::string, std::string>> read_request(int c, std::string& buf) {
    // Appends what has arrived, waiting in steps of 50 ms for at most 10 s. False covers a stop,
    // the time running out, an error and a closed peer alike, since recv gives 0 for the last.
    auto more = [&] {
      pollfd p{c, POLLIN, 0};
      int ready = 0;
      for (int waited = 0; !stop_ && waited < 10'000 && ready == 0; waited += 50) ready = ::poll(&p, 1, 50);
      if (ready <= 0) return false;
      char chunk[4096];
      ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return std::nullopt;
    std::string head = buf.substr(0, end);
    // Stays 0 when neither spelling of the header is found, so such a request is taken to have no
    // body.
    std::size_t length = 0;
    for (std::string_view name : {"Content-Length: ", "content-length: "})
      if (auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + name.size()));
    // The 4 is the blank line after the head. With a head of 100 bytes and a body of 5, the
    // request is whole at 109 bytes.
    while (buf.size() < end + 4 + length)
      if (!more()) return std::nullopt;
    std::string method = head.substr(0, head.find(' '));
    std::string body = buf.substr(end + 4, length);
    // Removes just this request and leaves any bytes of the next in place.
    buf.erase(0, end + 4 + length);
    return std::pair{method, body};
  }

  int fd_ = -1, port_ = 0;
  // Set by the destructor and read by the server's thread without the lock, hence atomic.
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// A request on a reused connection that closes without an answer: the library may send it again
// on a new connection, except a POST (or PATCH), which the peer may have acted on.
TEST(Resending, APostIsNeverSentTwiceWhenAReusedConnectionDrops) {
  struct Case {
    const char* method;
    bool sent_again;
  } cases[] = {{"POST", false}, {"PATCH", false}, {"PUT", true}};
  for (const auto& c : cases) {
    // A new server for each method starts the connection count at 0 again, so every method meets
    // the drop.
    DroppingServer server;
    const Client client = *Client::build({.user_agent = kUserAgent, .timeout = 10s, .direct = true});
    Request first;
    first.method = "POST";
    first.url = server.url();
    first.body = "first";
    // This answer leaves connection 0 open for reuse. The next request becomes the second on it,
    // the one that is read and dropped.
    ASSERT_TRUE(client.send(first)) << c.method;
    Request second = first;
    second.method = c.method;
    second.body = fmt::format("{} once", c.method);
    auto r = client.send(second);
    // A request is noted before it is answered or dropped, so once send has returned the list
    // holds every copy the client sent for it.
    auto seen = server.seen();
    const std::size_t copies = std::count_if(seen.begin(), seen.end(), [&](const auto& s) { return s.body == second.body; });
    ASSERT_FALSE(seen.empty()) << c.method;
    EXPECT_EQ(seen.front().conn, 0) << c.method;
    // The PUT arrives on connection 0 and again on connection 1, which answers it. The POST and
    // the PATCH arrive once, and the caller gets the error and has to decide for itself.
    EXPECT_EQ(copies, c.sent_again ? 2u : 1u) << c.method;
    EXPECT_EQ(r.has_value(), c.sent_again) << c.method;
  }
}

// An answer that asks for the body again (a redirect that keeps the method) gets it.
TEST_F(HttpClients, APostFollowsARedirectThatKeepsItsMethod) {
  auto& s = *server;
  Request req;
  req.method = "POST";
  req.url = s.url("/again?to=/echo");
  req.body = "body";
  req.headers = {{"Content-Type", "text/plain"}};
  auto r = build_http_client().send(req);
  ASSERT_TRUE(r) << r.error().message;
  // The client has to send the body from its start a second time, along with its content type, to
  // the new address.
  EXPECT_EQ(r->body, "body|text/plain");
}

TEST_F(HttpClients, RefusedAddressIsAConnectError) {
  int port;
  {
    // Once this server is gone nothing listens on its port, so the port is one that was valid a
    // moment ago and now refuses connections.
    LocalServer s;
    port = s.port();
  }
  auto r = build_http_client().get("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::connect);
}

TEST(SessionTexts, SessionIdIsStableHex) {
  const std::string& a = session_id();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Compares addresses: each call returns the same string object, so a reference to it can be
  // kept.
  EXPECT_EQ(&a, &session_id());
  EXPECT_EQ(a, session_id());
}

TEST(SessionTexts, VersionText) {
  const char* osr = "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
  struct Case {
    const char* release;
    const char* os_release;
    const char* want;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", osr, "6.1.0"},
      {"10.0.26100", "", "10.0.26100"},
      {"5.15.153.1-microsoft-standard-WSL2", "", "5.15.153"},
      {"6.8", osr, "Debian GNU/Linux 12 (bookworm) (6.8)"},
      {"", "NAME=Arch\nVERSION_ID=rolling\n", "Arch rolling"},
      {"weird", "PRETTY_NAME='A very long distribution name that goes on'\n",
       "A very long distribution name that goes "},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw::platform::version_text_from(c.release, c.os_release), c.want) << c.release;
  // The client's text is the platform's for the machine the test runs on, so only their equality
  // and a text that is not empty can be checked.
  EXPECT_EQ(os_version_text(), tw::platform::system_version_text());
  EXPECT_FALSE(os_version_text().empty());
}

}  // namespace
