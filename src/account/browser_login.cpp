/*
 * Runs one browser sign-in on the calling thread: it listens on a loopback port, opens the connect
 * page with this attempt's state and challenge, then runs an io_context until a result is set. The
 * accepted connections and a repeating timer share one Waiting record, and the first result stored
 * there stops the context. A valid callback's code is traded for the login answer inside the
 * connection's handler, before the browser gets its redirect. Cancelling goes through a shared
 * generation counter that the timer polls, so the canceller needs no handle on the attempt.
 */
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
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace tw::account {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kPoll = 150ms;
constexpr std::size_t kMaxCode = 128;

// The whole reply the browser gets on the callback's connection; a failed write is ignored.
void write_http_reply(tcp::socket& s, std::string_view status) {
  // The status text may bring a header line with it: the redirect passes its Location this way,
  // and it lands ahead of Content-Length.
  std::string reply = fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n", status);
  boost::system::error_code ec;
  asio::write(s, asio::buffer(reply), ec);
  s.shutdown(tcp::socket::shutdown_send, ec);
  s.close(ec);
}

// The exchange of a valid callback's code for a login answer, stored.
std::expected<std::string, std::string> trade_code(const std::string& code, const std::string& verifier) {
  const std::string hwid = computer_id();
  auto body = post_login_form({{"bcode", code}, {"verifier", verifier}, {"hwid", hwid}, {"pc_info", computer_description()}});
  if (!body) return std::unexpected(body.error());
  return parse_login_answer(*body);
}

// The listener of one attempt: every connection's head is read at once, each within 3 s and
// 4 KiB, with at most kOpenConnections open (a new one pushes out the oldest), so connections that
// send nothing cannot hold up the browser's callback.
constexpr std::size_t kOpenConnections = 32;
constexpr loopback::HeadLimits kCallbackHead{.header_bytes = 4096, .header_fields = 100, .idle = 3000ms, .head = 3000ms};

using Outcome = std::expected<std::string, std::string>;

// What the handlers of one attempt share. All but the result are references to objects that
// browser_login owns, so the record must not be used after that call returns.
struct Waiting {
  asio::io_context& io;
  const loopback::Address& at;
  const std::string& state;
  const std::string& verifier;
  const std::string& base;
  loopback::Registry& open;
  std::optional<Outcome> result;

  // Keeps the first outcome if a second one arrives; stopping the context is what lets
  // wait_for_callback's run() return.
  void end(Outcome r) {
    if (!result) result = std::move(r);
    io.stop();
  }
};

class CallbackConn final : public loopback::Conn {
 public:
  CallbackConn(Waiting& w, tcp::socket s) : w_(w), open_(w.open), stream_(std::move(s)) { parser_.body_limit(0); }
  // May run after the attempt has ended, when the context lets go of what it still holds.
  ~CallbackConn() override { open_.remove(serial, this); }

  void abort() override {
    // The close runs later as a handler of its own, never inside the caller, and the captured
    // pointer keeps the connection alive until then.
    asio::post(stream_.get_executor(), [me = self()] {
      boost::system::error_code ec;
      me->stream_.socket().close(ec);
    });
  }

  void start() {
    // The pending read's handler holds a shared pointer to the connection, so it lives on after
    // the accept handler drops its own.
    loopback::read_head(stream_, buffer_, parser_, kCallbackHead, [me = self()](loopback::Read r) { me->on_head(r); });
  }

 private:
  std::shared_ptr<CallbackConn> self() { return std::static_pointer_cast<CallbackConn>(shared_from_this()); }

  // The host is checked before the target, and the state before the code is spent. A refused
  // request gets its reply and the attempt waits on; only a valid callback ends it, and it does so
  // even when the exchange then fails.
  void on_head(loopback::Read r) {
    if (r == loopback::Read::closed) return;  // the socket closes with the connection
    tcp::socket& s = stream_.socket();
    if (r != loopback::Read::done || !loopback::exact_host(parser_.get(), w_.at)) return write_http_reply(s, "400 Bad Request");
    Callback cb = parse_callback_target(parser_.get().target());
    if (!cb.is_callback) return write_http_reply(s, "404 Not Found");
    if (!callback_valid(cb, w_.state)) return write_http_reply(s, "400 Bad Request");
    // Runs on the context's only thread, so the cancel and deadline checks wait until the exchange
    // has returned.
    auto result = trade_code(cb.code, w_.verifier);
    write_http_reply(s, "302 Found\r\nLocation: " + vendor::connect_done_url(w_.base, result.has_value()));
    w_.end(std::move(result));
  }

  Waiting& w_;
  // Kept apart from w_ for the destructor: in browser_login the Waiting record is declared after
  // the context and so is destroyed before it, while the registry is declared first and is still
  // there when the context drops its last connections.
  loopback::Registry& open_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  loopback::Parser parser_;
};

// Serves the listener until a valid callback, a cancel (the generation moved) or the deadline.
Outcome wait_for_callback(Waiting& w, tcp::acceptor& acceptor, std::uint64_t generation,
                          std::chrono::steady_clock::time_point deadline) {
  // The handlers below capture this function's locals by reference. That holds because the context
  // is run only in the loop here; handlers left over at the end are destroyed without being
  // called.
  asio::steady_timer tick(w.io);
  std::function<void()> check = [&] {
    if (cmd::browser_login_generation.load() != generation) return w.end(std::unexpected(std::string("cancel")));
    if (std::chrono::steady_clock::now() > deadline) return w.end(std::unexpected(std::string("timeout")));
    // A cancel or a passed deadline is noticed at the next check, so normally up to 150 ms late.
    tick.expires_after(kPoll);
    tick.async_wait([&](boost::system::error_code ec) {
      if (!ec) check();
    });
  };
  std::function<void()> accept = [&] {
    acceptor.async_accept([&](boost::system::error_code ec, tcp::socket sock) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) return w.end(std::unexpected(ec.message()));
      auto c = std::make_shared<CallbackConn>(w, std::move(sock));
      if (w.open.add(c, kOpenConnections)) c->start();
      accept();
    });
  };
  // This first check may already set the result, for instance when a newer attempt began while the
  // page was being opened; the loop below is then skipped.
  check();
  accept();
  w.io.restart();
  while (!w.result) {
    w.io.run();
    w.io.restart();
  }
  return std::move(*w.result);
}

}  // namespace

std::string random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  randombytes_buf(bytes.data(), n);
  return text::hex({reinterpret_cast<const unsigned char*>(bytes.data()), n});
}

std::string challenge_of(std::string_view verifier) {
  // Hashes the hexadecimal text, 64 characters for this program's verifier, and not the 32 random
  // bytes behind it.
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return text::hex(d);
}

Callback parse_callback_target(std::string_view target) {
  Callback cb;
  if (!target.starts_with("/cb?")) return cb;
  cb.is_callback = true;
  std::string_view q = target.substr(4);
  // Takes one piece up to each '&'. For "/cb?code=ab1&x&state=s9" the pieces are "code=ab1", "x",
  // which has no '=' and is skipped, and "state=s9"; other keys are ignored.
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
  // Because values are taken raw, a percent-encoded code such as "%41" fails here on its '%'.
  for (unsigned char c : cb.code)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return !cb.state.empty() && loopback::same_secret(cb.state, state);
}

std::expected<std::string, std::string> browser_login(const BrowserLoginSeams& seams) {
  // Starting an attempt also ends the one before it: if the counter stood at 4, this attempt is 5,
  // and a waiting attempt 4 sees the difference at its next check and ends with "cancel".
  const std::uint64_t generation = cmd::browser_login_generation.fetch_add(1) + 1;
  // Must come before the random state and verifier and the hash below, which rely on an
  // initialised library.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium cannot start"));
  loopback::Registry open;  // outlives the connections that the context still holds
  asio::io_context io;
  tcp::acceptor acceptor(io);
  auto at = loopback::listen(acceptor, 0);
  if (!at) return std::unexpected(at.error());
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(ec.message());

  const std::string state = random_hex(16), verifier = random_hex(32);
  const std::string base = vendor::base_url();
  // Only the check counts, the value is dropped: an address that cannot be formed ends the attempt
  // before a page is opened.
  if (auto ok = vendor::endpoint(vendor::kConnectPath); !ok) return std::unexpected(ok.error());
  const std::string page = vendor::connect_page_url(base, at->port, state, challenge_of(verifier));
  // Where no browser starts the user opens the address by hand; the attempt waits as it would.
  OpenerFailed failed = [generation, tell = seams.opener_failed](const std::string& url, const std::string& error) {
    // Everything is captured by value, so an opener that reports after browser_login has returned
    // touches none of its locals.
    if (tell && cmd::browser_login_generation.load() == generation) tell(url, error);
  };
  auto later = [failed, page](std::string error) {
    if (!error.empty()) failed(page, error);
  };
  auto opened = seams.open ? seams.open(page, failed) : platform::open_with_system(page, later);
  if (!opened) failed(page, opened.error());

  Waiting w{io, *at, state, verifier, base, open, std::nullopt};
  // The waiting time starts here, once the opener has returned, and not at the start of the call.
  return wait_for_callback(w, acceptor, generation, std::chrono::steady_clock::now() + seams.wait);
}

}  // namespace tw::account
