/*
 * Supplies the steps of a small HTTP server on 127.0.0.1. listen yields the Address that
 * exact_host and same_origin compare requests with; a connection goes through read_head, then
 * read_body, and ends with close_gently. These three report through callbacks and keep references
 * to the stream, buffer and parser they are given, so the caller must keep those alive until the
 * callback runs. Registry tracks open connections under a mutex, and plan_range works on its
 * arguments alone.
 */
#include "core/loopback.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace tw::loopback {

namespace {

using boost::system::error_code;

constexpr std::size_t kFirstRead = 4 * 1024;   // the read that ends an idle wait
constexpr std::size_t kDrainBytes = 1u << 20;  // read and dropped before a refused connection closes
constexpr auto kDrainTime = std::chrono::seconds(1);

Read classify(const error_code& ec) {
  if (!ec) return Read::done;
  if (ec == http::error::header_limit) return Read::head_too_large;
  if (ec == http::error::body_limit) return Read::body_too_large;
  // The limit errors belong to this category too, so they must be tested first. What remains of it
  // is malformed HTTP, except the two errors that mean the peer stopped sending. Timeouts and
  // socket errors have other categories and end as closed.
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return Read::bad_request;
  return Read::closed;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests for overflow before it happens. With v at 1844674407370955161 a further digit 5 gives
    // exactly UINT64_MAX and passes; a 6 is refused.
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

void drain(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::shared_ptr<std::size_t> drained,
           std::function<void()> closed) {
  // The bytes read are never committed, so each pass reuses the same space. The timer is not
  // renewed either: the limit set in close_gently covers all passes together.
  buffer.clear();
  stream.async_read_some(buffer.prepare(kFirstRead), [&stream, &buffer, drained, closed = std::move(closed)](
                                                         error_code ec, std::size_t n) mutable {
    *drained += n;
    if (ec || *drained > kDrainBytes) {
      error_code e;
      stream.socket().close(e);
      return closed();
    }
    drain(stream, buffer, std::move(drained), std::move(closed));
  });
}

}  // namespace

bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  // Every byte is compared whatever came before, so the time tells nothing of where they differ.
  volatile unsigned char diff = 0;
  // The length check above keeps given[i] in range, and volatile keeps the compiler from ending
  // the loop early.
  for (std::size_t i = 0; i < secret.size(); ++i)
    diff = diff | static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

Address Address::of(std::uint16_t port) {
  Address a;
  a.port = port;
  a.host = "127.0.0.1:" + std::to_string(port);
  a.origin = "http://" + a.host;
  return a;
}

std::expected<Address, std::string> listen(tcp::acceptor& acceptor, std::uint16_t wanted) {
  const auto loopback = boost::asio::ip::make_address_v4("127.0.0.1");
  auto bind = [&](std::uint16_t port, error_code& ec) {
    // The second attempt finds the acceptor open from the first, and opening an open acceptor
    // fails. open then overwrites any error from close.
    if (acceptor.is_open()) acceptor.close(ec);
    tcp::endpoint at(loopback, port);
    acceptor.open(at.protocol(), ec);
    // Only lets a port whose old connections are still closing be bound again; on Linux it
    // never lets two listeners share a port.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
  };
  error_code ec;
  bind(wanted, ec);
  if (ec && wanted != 0) bind(0, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code e;
    acceptor.close(e);
    return std::unexpected(ec.message());
  }
  return Address::of(acceptor.local_endpoint().port());
}

bool exact_host(const http::fields& request, const Address& at) {
  // One Host, and the server's: a second one, whatever it names, could be the one a proxy or a
  // later reader takes.
  auto [first, end] = request.equal_range(http::field::host);
  return first != end && std::next(first) == end && first->value() == at.host;
}

bool same_origin(const http::fields& request, const Address& at) {
  // A missing header passes, since clients other than browsers need not send it. An Origin of
  // "null" is refused.
  if (auto o = request.find(http::field::origin); o != request.end() && o->value() != at.origin) return false;
  if (auto f = request.find("Sec-Fetch-Site"); f != request.end() && f->value() != "same-origin" && f->value() != "none")
    return false;
  return true;
}

http::status refusal(Read r) {
  switch (r) {
    case Read::head_too_large:
      return http::status::request_header_fields_too_large;
    case Read::body_too_large:
      return http::status::payload_too_large;
    case Read::bad_request:
      return http::status::bad_request;
    case Read::done:
    case Read::closed:
      break;
  }
  return http::status::unknown;
}

std::string_view reason_phrase(unsigned code) {
  // The registered status codes and their phrases; a code that is not registered (the
  // unofficial 444, 499, 599 …, the unused 418) has none.
  static constexpr std::pair<unsigned, std::string_view> kRegistered[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
      {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {421, "Misdirected Request"}, {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The binary search needs the table sorted by code. For 418 it stops at 421, so the code found
  // must still be compared.
  auto it = std::lower_bound(std::begin(kRegistered), std::end(kRegistered), code,
                             [](const auto& e, unsigned c) { return e.first < c; });
  return it != std::end(kRegistered) && it->first == code ? it->second : std::string_view();
}

void read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser, const HeadLimits& limits,
               std::function<void(Read)> done) {
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.header_bytes, UINT32_MAX)));
  // The limits are copied because the caller's object may be gone when the callbacks run. The
  // timer restarts here, so time spent idle does not count against the head.
  auto whole = [&stream, &buffer, &parser, fields = limits.header_fields, time = limits.head](std::function<void(Read)> done) {
    stream.expires_after(time);
    http::async_read_header(stream, buffer, parser, [&parser, fields, done = std::move(done)](error_code ec, std::size_t) {
      Read r = classify(ec);
      if (r == Read::done) {
        const auto& req = parser.get();
        if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) > fields) r = Read::head_too_large;
      }
      done(r);
    });
  };
  // Bytes left over from the previous request already begin the next one, so the idle wait is
  // skipped.
  if (buffer.size() > 0) return whole(std::move(done));
  stream.expires_after(limits.idle);
  stream.async_read_some(buffer.prepare(kFirstRead), [&buffer, whole, done = std::move(done)](error_code ec, std::size_t n) mutable {
    if (ec) return done(Read::closed);
    buffer.commit(n);
    whole(std::move(done));
  });
}

// A request without a body is complete after its head, and done then runs before this function
// returns. The timer is left as read_head set it.
void read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser, std::function<void(Read)> done) {
  if (parser.is_done()) return done(Read::done);
  http::async_read(stream, buffer, parser, [done = std::move(done)](error_code ec, std::size_t) { done(classify(ec)); });
}

void close_gently(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::function<void()> closed) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) {
    stream.socket().close(ec);
    return closed();
  }
  stream.expires_after(kDrainTime);
  drain(stream, buffer, std::make_shared<std::size_t>(0), std::move(closed));
}

// ---- open connections ----

bool Registry::add(const std::shared_ptr<Conn>& c, std::size_t cap) {
  std::vector<std::shared_ptr<Conn>> seen;  // let go outside the lock: a last reference ends a connection
  std::shared_ptr<Conn> victim;
  {
    std::lock_guard lk(mu_);
    // The map is ordered by serial, so this walks from the oldest and stops once there is room.
    // With cap 3 and entries 1 trusted, 2 expired, 3 untrusted, entry 1 is passed over, 2 is
    // erased, and 3 stays open.
    for (auto it = open_.begin(); open_.size() >= cap && it != open_.end();) {
      auto p = it->second.conn.lock();
      if (!p) {
        it = open_.erase(it);
        continue;
      }
      if (!p->trusted) {
        victim = std::move(p);
        open_.erase(it);
        break;
      }
      seen.push_back(std::move(p));
      ++it;
    }
    if (open_.size() >= cap) return false;
    c->serial = next_++;
    open_.emplace(c->serial, Entry{c, c.get()});
  }
  // Called after the lock is released, so an abort that leads to remove can take mu_; the entry is
  // already gone by then.
  if (victim) victim->abort();
  return true;
}

void Registry::hand_over(const Conn* from, std::uint64_t serial, const std::shared_ptr<Conn>& to) {
  // Set before the entry becomes visible, so add on another thread cannot choose the new
  // connection as its victim. If the old entry has been dropped meanwhile, the connection enters
  // with a new serial, without a check against the cap.
  to->trusted = true;
  std::lock_guard lk(mu_);
  auto it = open_.find(serial);
  if (it != open_.end() && it->second.raw == from) {
    to->serial = serial;
    it->second = Entry{to, to.get()};
  } else {
    to->serial = next_++;
    open_.emplace(to->serial, Entry{to, to.get()});
  }
}

// After a hand-over the serial belongs to the new connection; comparing the pointer keeps a late
// call by the old one from removing it. The pointer is only compared, never followed.
void Registry::remove(std::uint64_t serial, const Conn* who) {
  std::lock_guard lk(mu_);
  auto it = open_.find(serial);
  if (it != open_.end() && it->second.raw == who) open_.erase(it);
}

// Counts connections that have already ended until add or remove erases their entries.
std::size_t Registry::size() const {
  std::lock_guard lk(mu_);
  return open_.size();
}

// ---- ranges ----

RangeAnswer plan_range(std::string_view header, std::uint64_t size, std::size_t max_ranges) {
  // For a size of 1000, "bytes=-500" gives 500 to 999, "bytes=0-99,100-199" gives 0 to 199,
  // "bytes=0-0,-1" gives the whole file, and "bytes=1000-" is refused.
  const RangeAnswer whole{};
  const RangeAnswer refused{RangeAnswer::unsatisfiable};
  std::string_view h = trim(header);
  if (h.size() < 6) return whole;
  std::string unit(h.substr(0, 6));
  std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
  if (unit != "bytes=") return whole;
  h.remove_prefix(6);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
  std::size_t items = 0;
  for (;;) {
    auto comma = h.find(',');
    std::string_view item = trim(h.substr(0, comma));
    if (!item.empty()) {
      // Counted before the item is parsed, so one item too many is refused even if malformed.
      // Empty items between commas do not count.
      if (++items > max_ranges) return refused;
      auto dash = item.find('-');
      if (dash == std::string_view::npos) return whole;
      std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
      if (a.empty()) {
        auto n = decimal(b);
        if (!n) return whole;
        if (*n > 0 && size > 0) got.emplace_back(size - std::min(*n, size), size - 1);
      } else {
        auto f = decimal(a);
        if (!f) return whole;
        std::uint64_t l = UINT64_MAX;
        if (!b.empty()) {
          auto lv = decimal(b);
          if (!lv || *lv < *f) return whole;
          l = *lv;
        }
        // The comparison also rules out size 0, where size - 1 would wrap around.
        if (*f < size) got.emplace_back(*f, std::min(l, size - 1));
      }
    }
    if (comma == std::string_view::npos) break;
    h.remove_prefix(comma + 1);
  }
  if (items == 0) return whole;
  if (got.empty()) return refused;
  std::sort(got.begin(), got.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged{got.front()};
  for (std::size_t i = 1; i < got.size(); ++i) {
    auto& last = merged.back();
    // Sorting by start means only the last merged range can meet the next. The + 1 joins
    // neighbours such as 0-99 and 100-199, and max keeps 99 when 10-20 lies inside 0-99.
    if (got[i].first <= last.second + 1) last.second = std::max(last.second, got[i].second);
    else merged.push_back(got[i]);
  }
  if (merged.size() > 1) return whole;
  return RangeAnswer{RangeAnswer::part, merged.front().first, merged.front().second};
}

}  // namespace tw::loopback
