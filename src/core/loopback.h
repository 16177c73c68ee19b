// What every local server of the program (and of its engines) is built from: a listener on
// 127.0.0.1, the per-run secret and its constant-time compare, the exact Host check, a request
// head read within limits before anything else of the request is looked at, a cap on open
// connections that drops the oldest one that has not shown the secret, and the planning of a
// Range header. The page server uses them, and so does any listener of its own (the browser's
// sign-in callback) or of an engine (the subtitle engine's edit server).
//
//   loopback::Address at = *loopback::listen(acceptor, 0);      // 127.0.0.1, a free port
//   loopback::read_head(stream, buffer, parser, limits, [](loopback::Head h) { ... });
//   if (!loopback::exact_host(parser.get(), at)) ... 403
//   if (!loopback::same_secret(parser.get()["X-Secret"], secret)) ... 403, before any body
//
// It depends on Boost.Beast, Boost.Asio and OpenSSL's random bytes only, so an engine built
// apart from the program can take it as it is.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::loopback {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// ---- secrets ----

// 32 random bytes as 64 lower-case hexadecimal digits: a run's token, a session's secret. An
// error when the system gives no random bytes.
std::expected<std::string, std::string> make_secret();

// Whether two secrets are the same, in a time that does not tell where they differ.
bool same_secret(std::string_view given, std::string_view secret);

// ---- the address ----

struct Address {
  std::uint16_t port = 0;
  std::string host;    // 127.0.0.1:PORT, the one Host a request may name
  std::string origin;  // http://127.0.0.1:PORT

  static Address of(std::uint16_t port);
};

// Opens, binds and listens on 127.0.0.1. `wanted` 0: a port of the system's choosing; another
// port is taken when it is free, else one of the system's choosing. A port that the last run
// left with connections still closing counts as free.
std::expected<Address, std::string> listen(tcp::acceptor& acceptor, std::uint16_t wanted = 0);

// Whether the request names exactly the server's Host, once (no other name, no DNS rebinding,
// no second Host header).
bool exact_host(const http::fields& request, const Address& at);
// Whether no page of another origin sent the request: an Origin, when given, is the server's,
// and a Sec-Fetch-Site, when given, is "same-origin" or "none" (an address the user typed).
bool same_origin(const http::fields& request, const Address& at);

// ---- reading a request ----

using Parser = http::request_parser<http::string_body>;

struct HeadLimits {
  std::size_t header_bytes = 16 * 1024;  // the whole request head
  std::size_t header_fields = 100;
  std::chrono::milliseconds idle{30'000};  // an open connection before its next request begins
  std::chrono::milliseconds head{10'000};  // a request, once begun, until its end (body included)
};

// How a read of a request ended.
enum class Read {
  done,
  closed,           // the peer went, the time ran out, or the socket broke: nothing to answer
  head_too_large,   // 431: too many bytes or fields in the head
  body_too_large,   // 413
  bad_request,      // 400: not HTTP
};

// The status that answers a read that failed; none for `done` and `closed`.
http::status refusal(Read r);

// The registered reason phrase of a status code ("Partial Content"); empty for a code that is not
// registered (599, 444, 499).
std::string_view reason_phrase(unsigned code);

// Reads the next request's head into `parser` (made fresh by the caller, with its body limit):
// first any byte within `idle`, then the whole head within `head` of it. The stream's timer
// keeps running, so a body read next (read_body) ends within the same limit. `buffer` keeps
// what came after the head; its bytes count as the first byte.
void read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser, const HeadLimits& limits,
               std::function<void(Read)> done);

// Reads the rest of the request whose head `parser` holds, within its body limit.
void read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser, std::function<void(Read)> done);

// Ends our side of a connection whose last answer has been written, then reads and drops what
// the peer still sends (at most 1 MB, for at most 1 s) before closing, so the answer is not
// lost to a reset and a refused body is never read to its end.
void close_gently(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::function<void()> closed);

// ---- open connections ----

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  virtual ~Conn() = default;
  // Closes the socket; from any thread.
  virtual void abort() = 0;
  std::atomic<bool> trusted{false};  // has shown the secret (or a capability made from it)
  std::uint64_t serial = 0;          // age: lower is older
};

// The open connections of one server, by age.
class Registry {
 public:
  // Takes a new connection in. With `cap` open already, the oldest one without the secret makes
  // room; false when every open connection has the secret (the new one is not served).
  bool add(const std::shared_ptr<Conn>& c, std::size_t cap);
  // The connection `from` goes on as `to` (an upgraded socket), with its age, now trusted.
  void hand_over(const Conn* from, std::uint64_t serial, const std::shared_ptr<Conn>& to);
  void remove(std::uint64_t serial, const Conn* who);
  std::size_t size() const;

 private:
  struct Entry {
    std::weak_ptr<Conn> conn;
    const Conn* raw;
  };
  mutable std::mutex mu_;
  std::map<std::uint64_t, Entry> open_;
  std::uint64_t next_ = 1;
};

// ---- ranges ----

// The answer to a Range header for a file of `size` bytes.
struct RangeAnswer {
  enum Kind { whole, part, unsatisfiable } kind = whole;
  std::uint64_t first = 0, last = 0;  // inclusive, for a part
};
// One range is served: ranges that overlap or touch are merged; several that stay apart get the
// whole file (never more bytes than the file); more than `max_ranges`, or none within the file:
// unsatisfiable (416). A header that is not a valid byte-range set is ignored (the whole file).
RangeAnswer plan_range(std::string_view header, std::uint64_t size, std::size_t max_ranges);

}  // namespace tw::loopback
