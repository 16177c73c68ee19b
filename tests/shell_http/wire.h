// Clients of the page server for the tests: a plain TCP connection that writes whatever bytes a
// test gives, and a WebSocket of a page.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace wire {

class Raw {
 public:
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  Raw(Raw&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

  bool ok() const { return fd_ >= 0; }

  // False once the peer has gone.
  bool send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What arrives until the peer closes, `limit` bytes have come or `wait` has passed.
  std::string read_all(std::chrono::milliseconds wait, std::size_t limit = SIZE_MAX) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + wait;
    char buf[65536];
    while (got.size() < limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Whether the peer closes the connection within `wait` (what it sends is dropped).
  bool closed_within(std::chrono::milliseconds wait) {
    read_all(wait);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// A page's socket, driven synchronously.
class Ws {
 public:
  // The system's receive buffer of the socket, when set before open (0: the system's own).
  int receive_buffer = 0;

  // The status of the upgrade: 101 when the socket is open.
  int open(int port, const std::string& target, std::map<std::string, std::string> headers = {},
           std::string host = {}) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;
    boost::system::error_code ec;
    if (receive_buffer > 0) {
      ws_.next_layer().open(tcp::v4(), ec);
      if (!ec) ws_.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer), ec);
      if (ec) return -1;
    }
    ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"),
                                           static_cast<unsigned short>(port)), ec);
    if (ec) return -1;
    ws_.next_layer().set_option(tcp::no_delay(true));
    // Never wait for ever in a test.
    timeval tv{10, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
      for (const auto& [k, v] : headers) r.set(k, v);
    }));
    websocket::response_type res;
    ws_.handshake(res, host.empty() ? "127.0.0.1:" + std::to_string(port) : host, target, ec);
    return static_cast<int>(res.result_int());
  }
  void send(std::string_view text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text.data(), text.size()));
  }
  // The status the server closed the socket with (after read() has come back empty).
  int close_code() const { return static_cast<int>(ws_.reason().code); }
  // The next message; empty once the socket has gone.
  std::string read() {
    boost::beast::flat_buffer b;
    boost::system::error_code ec;
    ws_.read(b, ec);
    if (ec) return {};
    return boost::beast::buffers_to_string(b.data());
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
};

// The resident size of this process, in bytes.
inline std::size_t resident_bytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Enough descriptors for `n` more sockets (both ends live in the test); false when the system
// allows fewer.
inline bool room_for_sockets(std::size_t n) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  rlim_t want = static_cast<rlim_t>(2 * n + 256);
  if (r.rlim_cur >= want) return true;
  if (r.rlim_max < want) return false;
  r.rlim_cur = want;
  return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

}  // namespace wire
