#include "shell/page_port.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/loopback.h"
#include "core/store.h"
#include "platform/platform.h"
#include "platform/sysinfo.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

namespace tw::shell {

namespace {

struct PageServerFile {
  std::uint16_t port = 0;
};
BOOST_DESCRIBE_STRUCT(PageServerFile, (), (port))

// Only a convenience: a file that cannot be used is replaced by the next start.
constexpr store::DocRules<PageServerFile> document_rules(const PageServerFile*) {
  return {.unparsable = store::OnFault::remove, .unreadable = store::OnFault::ignore, .log_prefix = "shell: "};
}

store::Document<PageServerFile> port_doc(const std::filesystem::path& data_dir) {
  return store::Document<PageServerFile>(data_dir / "page_server.json");
}

constexpr unsigned kLowest = 20000;
constexpr int kFreshTries = 8;

// Whether there is room for a page's port below the ports the system hands out to outgoing
// connections, where no other program's connection can hold it at the next start.
bool room_below_ephemeral() { return platform::ephemeral_ports().first > kLowest + 1000; }

// Whether nothing listens at the port now (one whose last connections are closing counts as free).
bool port_free(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io);
  auto at = loopback::listen(probe, port);
  return at && at->port == port;
}

// A free port for a page whose port is kept from now on, below the ports the system hands out;
// 0 when none is found (the system then picks one).
std::uint16_t fresh_page_port() {
  if (!room_below_ephemeral()) return 0;
  const unsigned first = platform::ephemeral_ports().first;
  for (int i = 0; i < kFreshTries; ++i) {
    std::uint32_t n = 0;
    if (!platform::random_bytes(&n, sizeof n)) return 0;
    const auto port = static_cast<std::uint16_t>(kLowest + n % (first - kLowest));
    if (port_free(port)) return port;
  }
  return 0;
}

}  // namespace

std::uint16_t kept_page_port(const std::filesystem::path& data_dir) {
  auto f = port_doc(data_dir).load();
  return f ? f->port : 0;
}

std::expected<void, std::string> start_page_server(HttpServer& server,
                                                   const std::optional<std::filesystem::path>& data_dir) {
  const std::uint16_t kept = data_dir ? kept_page_port(*data_dir) : 0;
  std::uint16_t wanted = kept;
  // The kept port taken by another program: a fresh one below the system's range, as at the first
  // start, so the port kept from now on is one no outgoing connection can hold at the next start.
  if (data_dir && (kept == 0 || !port_free(kept))) wanted = fresh_page_port();
  if (auto r = server.start(wanted); !r) return r;
  const auto got = static_cast<std::uint16_t>(server.port());
  if (!data_dir || got == kept) return {};
  if (kept != 0) log::line(fmt::format("shell: the page's port {} is taken; the page is served at {}", kept, got));
  // A port of the system's picking lies among those outgoing connections get: it is kept only
  // when there is no room below them.
  if (got != wanted && room_below_ephemeral()) return {};
  // The folder is the user's alone, whoever makes it first.
  if (auto made = make_private_dir(*data_dir); !made) return {};
  if (auto saved = port_doc(*data_dir).save(PageServerFile{got}); !saved)
    log::line(fmt::format("shell: the page's port is not kept: {}", saved.error()));
  return {};
}

}  // namespace tw::shell
