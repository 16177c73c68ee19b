#include "account/browser_login.h"

#include "account/signin.h"
#include "account/token.h"
#include "account/vendor_post.h"
#include "commands/flags.h"
#include "core/loopback.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vendor.h"
#include "platform/platform.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <optional>
#include <thread>

namespace tw::account {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kPoll = 150ms;
constexpr std::size_t kMaxCode = 128;

// The whole reply the browser gets on the callback's connection; a failed write is ignored.
void write_http_reply(tcp::socket& s, std::string_view status) {
  std::string reply = fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n", status);
  boost::system::error_code ec;
  asio::write(s, asio::buffer(reply), ec);
  s.shutdown(tcp::socket::shutdown_send, ec);
  s.close(ec);
}

// The request's head, read within 3 s and 4 KiB; none when nothing usable came.
struct Request {
  loopback::Read read = loopback::Read::closed;
  std::string target;
  bool host_ok = false;
};

Request read_request(asio::io_context& io, tcp::socket sock, const loopback::Address& at, tcp::socket& keep) {
  boost::beast::tcp_stream stream(std::move(sock));
  boost::beast::flat_buffer buffer;
  loopback::Parser parser;
  parser.body_limit(0);
  loopback::HeadLimits limits{.header_bytes = 4096, .header_fields = 100, .idle = 3000ms, .head = 3000ms};
  Request r;
  loopback::read_head(stream, buffer, parser, limits, [&](loopback::Read done) { r.read = done; });
  io.restart();
  io.run();
  if (r.read == loopback::Read::done) {
    r.target = std::string(parser.get().target());
    r.host_ok = loopback::exact_host(parser.get(), at);
  }
  keep = std::move(stream.release_socket());
  return r;
}

// The exchange of a valid callback's code for a login answer, stored.
std::expected<std::string, std::string> trade_code(const std::string& code, const std::string& verifier) {
  const std::string hwid = computer_id();
  auto body = post_login_form({{"bcode", code}, {"verifier", verifier}, {"hwid", hwid}, {"pc_info", computer_description()}});
  if (!body) return std::unexpected(body.error());
  return parse_login_answer(*body);
}

}  // namespace

std::string random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  randombytes_buf(bytes.data(), n);
  return text::hex({reinterpret_cast<const unsigned char*>(bytes.data()), n});
}

std::string challenge_of(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return text::hex(d);
}

Callback parse_callback_target(std::string_view target) {
  Callback cb;
  if (!target.starts_with("/cb?")) return cb;
  cb.is_callback = true;
  std::string_view q = target.substr(4);
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view piece = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = piece.substr(0, eq), value = piece.substr(eq + 1);
    if (key == "code") cb.code = value;
    else if (key == "state") cb.state = value;
  }
  return cb;
}

bool callback_valid(const Callback& cb, std::string_view state) {
  if (!cb.is_callback || cb.code.empty() || cb.code.size() > kMaxCode) return false;
  for (unsigned char c : cb.code)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return !cb.state.empty() && loopback::same_secret(cb.state, state);
}

std::expected<std::string, std::string> browser_login(const BrowserLoginSeams& seams) {
  const std::uint64_t generation = cmd::browser_login_generation.fetch_add(1) + 1;
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium cannot start"));
  asio::io_context io;
  tcp::acceptor acceptor(io);
  auto at = loopback::listen(acceptor, 0);
  if (!at) return std::unexpected(at.error());
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(ec.message());

  const std::string state = random_hex(16), verifier = random_hex(32);
  const std::string base = vendor::base_url();
  if (auto ok = vendor::endpoint(vendor::kConnectPath); !ok) return std::unexpected(ok.error());
  const std::string page = vendor::connect_page_url(base, at->port, state, challenge_of(verifier));
  // Where no browser starts the user opens the address by hand; the attempt waits as it would.
  OpenerFailed failed = [generation, tell = seams.opener_failed](const std::string& url, const std::string& error) {
    if (tell && cmd::browser_login_generation.load() == generation) tell(url, error);
  };
  auto later = [failed, page](std::string error) {
    if (!error.empty()) failed(page, error);
  };
  auto opened = seams.open ? seams.open(page, failed) : platform::open_with_system(page, later);
  if (!opened) failed(page, opened.error());

  const auto deadline = std::chrono::steady_clock::now() + seams.wait;
  for (;;) {
    if (cmd::browser_login_generation.load() != generation) return std::unexpected(std::string("cancel"));
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("timeout"));
    tcp::socket sock(io);
    acceptor.accept(sock, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    if (ec) return std::unexpected(ec.message());
    tcp::socket conn(io);
    Request req = read_request(io, std::move(sock), *at, conn);
    if (req.read == loopback::Read::closed) {
      conn.close(ec);
      continue;
    }
    if (req.read != loopback::Read::done || !req.host_ok) {
      write_http_reply(conn, "400 Bad Request");
      continue;
    }
    Callback cb = parse_callback_target(req.target);
    if (!cb.is_callback) {
      write_http_reply(conn, "404 Not Found");
      continue;
    }
    if (!callback_valid(cb, state)) {
      write_http_reply(conn, "400 Bad Request");
      continue;
    }
    auto result = trade_code(cb.code, verifier);
    write_http_reply(conn, "302 Found\r\nLocation: " + vendor::connect_done_url(base, result.has_value()));
    return result;
  }
}

}  // namespace tw::account
