// `cfhelper editor`: the loopback HTTP server of a job's edit session (Boost.Beast over
// Boost.Asio, one thread per connection; sessions have one client).
#include "editor.h"

#include "protocol.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace cfh::editor {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kBodyLimit = 32u << 20;
constexpr std::string_view kSecretHeader = "X-Corvel-Edit-Secret";

int usage_error(std::string_view what) {
  std::printf("ERR args %.*s\n", int(what.size()), what.data());
  std::fflush(stdout);
  std::fprintf(stderr, "cfhelper editor: %.*s\n", int(what.size()), what.data());
  return 2;
}

// Compares in time that does not depend on where the texts differ.
bool same_secret(std::string_view given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

struct Server {
  Job& job;
  std::string secret;
  std::string host;  // "127.0.0.1:<port>"

  Reply answer(const http::request<http::string_body>& req) {
    if (req[http::field::host] != host) return {403, json::object{{"error", "host"}}};
    if (!same_secret(req[kSecretHeader], secret)) return {403, json::object{{"error", "forbidden"}}};
    std::string_view path = req.target();
    bool get = req.method() == http::verb::get, post = req.method() == http::verb::post;
    std::optional<json::value> body;
    if (post && !req.body().empty()) {
      boost::system::error_code ec;
      body = json::parse(req.body(), ec);
      if (ec) return {400, json::object{{"error", "json"}}};
    }
    if (path == "/api/state" && get) return job.state();
    if (path == "/api/status" && get) return job.status();
    if (path == "/api/apply" && post) return body ? job.apply(*body) : Reply{400, json::object{{"error", "bad_body"}}};
    if (path == "/api/preview" && (get || post)) return job.preview(body ? &*body : nullptr);
    return {404, json::object{{"error", "not found"}}};
  }

  void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      const auto& req = parser.get();
      Reply r;
      try {
        r = answer(req);
      } catch (const std::exception& e) {
        r = {500, json::object{{"error", e.what()}}};
      }
      http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
      res.set(http::field::content_type, "application/json");
      res.keep_alive(req.keep_alive());
      res.body() = to_json(r.body);
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !res.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

}  // namespace

int editor_main(int argc, char** argv) {
  if (argc < 5) return usage_error("usage: cfhelper editor <job folder> <edit folder> <styles> <media | - | -open>");
  const char* env_secret = std::getenv("TS_CORVEL_EDIT_SECRET");
  std::string secret = env_secret ? env_secret : "";
  if (secret.empty()) return usage_error("no session secret in TS_CORVEL_EDIT_SECRET");
  fs::path job_dir = fs::absolute(argv[1]);
  fs::path dir = job_dir.parent_path();
  fs::path styles = argv[3];
  std::error_code ec;
  if (fs::is_regular_file(styles, ec)) styles = styles.parent_path();  // catalog.tsv names its folder
  std::string media = argv[4];
  if (media == "-" || media == "-open") media.clear();
  Job job(dir, styles, media);

  net::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code bec;
  tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(at.protocol(), bec);
  if (!bec) acceptor.bind(at, bec);
  if (!bec) acceptor.listen(net::socket_base::max_listen_connections, bec);
  if (bec) return usage_error("cannot listen: " + bec.message());
  unsigned short port = acceptor.local_endpoint().port();
  Server server{job, std::move(secret), "127.0.0.1:" + std::to_string(port)};
  std::fprintf(stderr, "cfhelper editor: serving %s on 127.0.0.1:%u\n", dir.c_str(), unsigned(port));
  std::printf("PORT %u\n", unsigned(port));
  std::fflush(stdout);

  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket, bec);
    if (bec) continue;
    std::thread([&server, s = std::move(socket)]() mutable { server.serve(std::move(s)); }).detach();
  }
}

}  // namespace cfh::editor
