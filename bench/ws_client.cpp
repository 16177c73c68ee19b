// A page's socket driven from the command line, to time the program's command channel and
// the same traffic against bench_ws_echo. One line of figures on standard output.
//
//   bench_ws_client PORT TARGET seq N [--echo]      N round trips one after the other
//   bench_ws_client PORT TARGET flight N [--echo]   N calls written at once, then every reply
//   bench_ws_client PORT TARGET held N SECS FILE    dev_build every 20 ms while N resolve_bridge
//                                                   calls wait on a plugin that never answers
//                                                   (FILE: the resolve_bridge.json to keep fresh)
//   bench_ws_client PORT TARGET trickle N SECS      dev_build every 20 ms while N connections
//                                                   without the token send a header line a second
//
// TARGET is "/ipc?window=main&token=…" for the program, "/" for the echo server.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
  double median, p99, max;
};

Stats stats_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

double us_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

class Page {
 public:
  Page(int port, const std::string& target) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake(fmt::format("127.0.0.1:{}", port), target);
    ws_.text(true);
  }
  void send(const std::string& text) { ws_.write(net::buffer(text)); }
  std::string read() {
    buf_.clear();
    ws_.read(buf_);
    return beast::buffers_to_string(buf_.data());
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  beast::flat_buffer buf_;
};

std::string call(std::string_view cmd, std::uint64_t id, std::string_view args = "") {
  return fmt::format(R"({{"cmd":"{}","callback":{},"error":{}{}}})", cmd, id, id + 1, args);
}

// The callback number of a reply ({"callback":N,…}); 0 when there is none.
std::uint64_t callback_of(const std::string& reply) {
  auto at = reply.find("\"callback\":");
  return at == std::string::npos ? 0 : std::strtoull(reply.c_str() + at + 11, nullptr, 10);
}

int seq(Page& p, int n, bool echo) {
  std::vector<double> rtt;
  rtt.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < 200; ++i) {  // warm up
    p.send(call("dev_build", 2));
    p.read();
  }
  for (int i = 0; i < n; ++i) {
    const std::uint64_t id = 10 + 2 * static_cast<std::uint64_t>(i);
    auto t0 = Clock::now();
    p.send(call("dev_build", id));
    std::string r = p.read();
    rtt.push_back(us_since(t0));
    if (!echo && (callback_of(r) != id || r.find("\"ok\":true") == std::string::npos)) {
      std::cerr << "unexpected reply: " << r << "\n";
      return 1;
    }
  }
  auto s = stats_of(rtt);
  fmt::print("median_us {:.1f} p99_us {:.1f} max_us {:.1f}\n", s.median, s.p99, s.max);
  return 0;
}

int flight(Page& p, int n, bool echo) {
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) p.send(call("dev_build", 10 + 2 * static_cast<std::uint64_t>(i)));
  int answered = 0;
  for (int i = 0; i < n; ++i) {
    std::string r = p.read();
    if (echo || r.find("\"ok\":true") != std::string::npos) ++answered;
  }
  double total = us_since(t0);
  fmt::print("answered {} of {} total_ms {:.2f} per_call_us {:.1f}\n", answered, n, total / 1000, total / n);
  return answered == n ? 0 : 1;
}

// Times dev_build every 20 ms for `secs`; `on_other` takes every other reply that comes.
template <class F>
Stats time_dev_build(Page& p, int secs, F&& on_other) {
  std::vector<double> rtt;
  std::uint64_t id = 1'000'000;
  auto end = Clock::now() + std::chrono::seconds(secs);
  while (Clock::now() < end) {
    id += 2;
    auto t0 = Clock::now();
    p.send(call("dev_build", id));
    for (;;) {
      std::string r = p.read();
      if (callback_of(r) == id) break;
      on_other(r);
    }
    rtt.push_back(us_since(t0) / 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return stats_of(rtt);
}

// Accepts connections and never answers them.
struct Silent {
  net::io_context ioc;
  tcp::acceptor acc{ioc, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0)};
  std::mutex mu;
  std::vector<tcp::socket> held;
  std::thread t{[this] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(ioc);
      acc.accept(s, ec);
      if (ec) return;
      std::lock_guard lk(mu);
      held.push_back(std::move(s));
    }
  }};
  std::size_t count() {
    std::lock_guard lk(mu);
    return held.size();
  }
  ~Silent() {
    boost::system::error_code ec;
    acc.close(ec);
    ::shutdown(acc.native_handle(), SHUT_RDWR);
    t.detach();
  }
};

int held(Page& p, int n, int secs, const std::string& file) {
  Silent plugin;
  const int port = plugin.acc.local_endpoint().port();
  std::atomic<bool> done{false};
  auto write_info = [&] {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::ofstream(file + ".tmp") << fmt::format(R"({{"port":{},"token":"t","at":{}}})", port, now);
    std::rename((file + ".tmp").c_str(), file.c_str());
  };
  write_info();
  std::thread fresh([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      write_info();
    }
  });
  std::uint64_t next = 1;
  auto ask = [&] {
    p.send(call("resolve_bridge", next, R"(,"path":"/now")"));
    next += 2;
  };
  for (int i = 0; i < n; ++i) ask();
  auto wait_end = Clock::now() + std::chrono::seconds(5);
  while (plugin.count() < static_cast<std::size_t>(n) && Clock::now() < wait_end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t waiting = plugin.count();
  int reasked = 0;
  Stats s = time_dev_build(p, secs, [&](const std::string&) {
    ++reasked;  // one of the long calls ended (at its time limit): ask again, so n stay open
    ask();
  });
  done = true;
  fresh.join();
  fmt::print("held {} median_ms {:.3f} p99_ms {:.3f} max_ms {:.3f} reasked {}\n", waiting, s.median, s.p99, s.max, reasked);
  return waiting >= static_cast<std::size_t>(n) ? 0 : 1;
}

int trickle(Page& p, int port, int n, int secs) {
  net::io_context ioc;
  std::vector<tcp::socket> peers;
  for (int i = 0; i < n; ++i) {
    peers.emplace_back(ioc);
    boost::system::error_code ec;
    peers.back().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    net::write(peers.back(), net::buffer(std::string("GET /index.html HTTP/1.1\r\n")), ec);
  }
  std::atomic<bool> done{false};
  std::thread lines([&] {
    while (!done) {
      for (auto& s : peers) {
        boost::system::error_code ec;
        net::write(s, net::buffer(std::string("X-Slow: 1\r\n")), ec);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  Stats s = time_dev_build(p, secs, [](const std::string&) {});
  done = true;
  lines.join();
  fmt::print("tricklers {} median_ms {:.3f} p99_ms {:.3f} max_ms {:.3f}\n", n, s.median, s.p99, s.max);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: bench_ws_client PORT TARGET seq|flight|held|trickle N [...]\n";
    return 2;
  }
  try {
    const int port = std::stoi(argv[1]);
    const std::string target = argv[2], mode = argv[3];
    const int n = std::stoi(argv[4]);
    const bool echo = argc > 5 && std::string(argv[5]) == "--echo";
    Page p(port, target);
    if (mode == "seq") return seq(p, n, echo);
    if (mode == "flight") return flight(p, n, echo);
    if (mode == "held" && argc > 6) return held(p, n, std::stoi(argv[5]), argv[6]);
    if (mode == "trickle" && argc > 5) return trickle(p, port, n, std::stoi(argv[5]));
    std::cerr << "unknown mode or missing arguments\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "bench_ws_client: " << e.what() << "\n";
    return 1;
  }
}
