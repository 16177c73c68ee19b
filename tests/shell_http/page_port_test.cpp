// The page's port from run to run: the last one is taken again when it is free, so the page's
// origin, and the settings the page keeps under it, stay the same.
#include "fixture.h"
#include "platform/sysinfo.h"
#include "shell/page_port.h"
#include "wire.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::shell;
using namespace std::chrono_literals;

namespace {

class PagePort : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(root / "ui");
    std::ofstream(root / "ui" / "index.html") << "<html><head></head></html>";
    data = root / "data" / "app";
  }
  std::unique_ptr<HttpServer> server() {
    ServerHooks hooks;
    hooks.has_window = [](std::string_view l) { return l == "main"; };
    return std::make_unique<HttpServer>(PageAssets(root / "ui"), hub, std::move(hooks), "https://v.example");
  }
  EventHub hub;
  fs::path data;
};

TEST_F(PagePort, TheLastPortIsTakenAgainWhileItIsFree) {
  int first = 0;
  {
    auto s = server();
    ASSERT_TRUE(start_page_server(*s, data));
    first = s->port();
    EXPECT_EQ(kept_page_port(data), first);
    // Outside the ports outgoing connections get, so no other program's connection holds it at
    // the next start.
    EXPECT_LT(first, platform::ephemeral_ports().first);
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    // A connection the server ends itself when it stops, so its side is still closing at the
    // next start.
    wire::Raw c(first);
    c.send(fmt::format("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", first));
    ASSERT_TRUE(c.read_all(5s, 1).starts_with("H"));
    s.reset();
    EXPECT_TRUE(c.closed_within(5s));
  }
  {
    auto s = server();
    ASSERT_TRUE(start_page_server(*s, data));
    EXPECT_EQ(s->port(), first) << "a port whose last connections are closing was not taken again";
    EXPECT_EQ(s->origin(), fmt::format("http://127.0.0.1:{}", first));
  }
  // Another program listens there: another port, below the system's range again, kept from then
  // on.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(first)});
  int second = 0;
  {
    auto s = server();
    ASSERT_TRUE(start_page_server(*s, data));
    second = s->port();
    EXPECT_NE(second, first);
    EXPECT_LT(second, platform::ephemeral_ports().first) << "the port the system gave was kept";
    EXPECT_EQ(kept_page_port(data), second);
  }
  // A kept file that is no record: a fresh port below the system's range, kept in its place.
  std::ofstream(data / "page_server.json") << "{\"port\":";
  {
    auto s = server();
    ASSERT_TRUE(start_page_server(*s, data));
    EXPECT_LT(s->port(), platform::ephemeral_ports().first);
    EXPECT_EQ(kept_page_port(data), s->port());
  }
  // Without a data folder, nothing is kept.
  auto s = server();
  ASSERT_TRUE(start_page_server(*s, std::nullopt));
  EXPECT_GT(s->port(), 0);
}

}  // namespace
