// `cfhelper editor`: the loopback HTTP server of a job's edit session (Boost.Beast over
// Boost.Asio, every connection served on one thread; sessions have one client). It is built from
// the program's loopback pieces: a request's head is read within limits and its Host and secret
// are checked before any of its body is read, and open connections are capped, the oldest one
// that has not shown the secret making room for a new one.
#include "editor.h"

#include "protocol.h"

#include "core/loopback.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace cfh::editor {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace loopback = tw::loopback;
using tcp = net::ip::tcp;
using boost::system::error_code;

// 32 MiB for one request body.
constexpr std::size_t kBodyLimit = 32u << 20;
constexpr std::size_t kConnections = 64;
constexpr auto kWriteTime = std::chrono::seconds(60);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr std::string_view kSecretHeader = "X-Corvel-Edit-Secret";

// The reason goes to stdout as an ERR line, where a successful start prints its PORT line, and to
// stderr for people. The result is the exit code.
int usage_error(std::string_view what) {
  std::printf("ERR args %.*s\n", int(what.size()), what.data());
  std::fflush(stdout);
  std::fprintf(stderr, "cfhelper editor: %.*s\n", int(what.size()), what.data());
  return 2;
}

// What all connections share: the job, the secret, the address and the registry of open
// connections. The handlers run on the one thread inside io.run(), so nothing here is locked. The
// context and the acceptor belong to editor_main.
struct Server {
  Server(Job& j, std::string s, loopback::Address a, net::io_context& i, tcp::acceptor& ac)
      : job(j), secret(std::move(s)), at(std::move(a)), io(i), acceptor(ac) {}

  Job& job;
  std::string secret;
  loopback::Address at;
  net::io_context& io;
  tcp::acceptor& acceptor;
  loopback::HeadLimits limits;
  loopback::Registry open;
  net::steady_timer retry{io};

  // Who may ask: the exact Host, then the session's secret, both from the head.
  std::optional<Reply> refused(const http::request<http::string_body>& req) const {
    if (!loopback::exact_host(req, at)) return Reply{403, json::object{{"error", "host"}}};
    if (!loopback::same_secret(req[kSecretHeader], secret)) return Reply{403, json::object{{"error", "forbidden"}}};
    return std::nullopt;
  }

  // Routes by exact target and method; a target with a query string matches nothing and gets 404.
  // Only a POST body is parsed. An empty one counts as no body, which apply refuses with 400 and
  // preview accepts as a null pointer.
  Reply answer(const http::request<http::string_body>& req) {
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

  void accept_next();
};

// One connection: requests one after the other, answered in order.
class Session final : public loopback::Conn {
 public:
  Session(Server& s, tcp::socket sock) : s_(s), stream_(std::move(sock)) {}
  ~Session() override { s_.open.remove(serial, this); }

  void run() {
    // Each pending operation holds a shared pointer to the session, which keeps it alive until its
    // handler has run.
    net::dispatch(stream_.get_executor(), [me = self()] { me->next(); });
  }

  // Posted rather than done at once, so the socket closes on its own executor and never in the
  // middle of the caller's work. Pending reads and writes then end with an error.
  void abort() override {
    net::post(stream_.get_executor(), [me = self()] {
      error_code ec;
      me->stream_.socket().close(ec);
    });
  }

 private:
  std::shared_ptr<Session> self() { return std::static_pointer_cast<Session>(shared_from_this()); }

  void next() {
    // A Beast parser reads one message only, so each request gets a new one. The buffer is kept,
    // since it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    loopback::read_head(stream_, buffer_, *parser_, s_.limits, [me = self()](loopback::Read r) { me->on_head(r); });
  }

  void on_head(loopback::Read r) {
    if (r == loopback::Read::closed) return close();
    if (r != loopback::Read::done) return refuse(r);
    const auto& req = parser_->get();
    // Copied before any answer is sent, because the reply has to match the request's HTTP version
    // and its wish to keep the connection.
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    // The unread body would otherwise be taken for the next request's head, so a refusal also ends
    // the connection.
    if (auto no = s_.refused(req)) {
      keep_alive_ = false;  // its body is never read
      return send(std::move(*no));
    }
    trusted = true;
    loopback::read_body(stream_, buffer_, *parser_, [me = self()](loopback::Read r) { me->on_body(r); });
  }

  void on_body(loopback::Read r) {
    if (r == loopback::Read::closed) return close();
    if (r != loopback::Read::done) return refuse(r);
    Reply reply;
    // An exception from the job becomes a 500 reply; left alone it would escape to the loop around
    // io.run() and the client would get no answer.
    try {
      reply = s_.answer(parser_->get());
    } catch (const std::exception& e) {
      reply = {500, json::object{{"error", e.what()}}};
    }
    send(std::move(reply));
  }

  // After a failed read it is unknown where the next request would start, so the connection is not
  // reused.
  void refuse(loopback::Read r) {
    keep_alive_ = false;
    const char* what = r == loopback::Read::body_too_large ? "body too large"
                       : r == loopback::Read::head_too_large ? "head too large"
                                                             : "bad request";
    send(Reply{static_cast<unsigned>(loopback::refusal(r)), json::object{{"error", what}}});
  }

  void send(Reply r) {
    // async_write keeps only a reference to the message, so the handler's copy of this pointer
    // must hold it until the write ends.
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), version_);
    res->set(http::field::content_type, "application/json");
    res->keep_alive(keep_alive_);
    res->body() = to_json(r.body);
    res->prepare_payload();
    // The deadline is set afresh for each reply; a client that stops reading ends the write with
    // an error and the session closes.
    stream_.expires_after(kWriteTime);
    http::async_write(stream_, *res, [me = self(), res](error_code ec, std::size_t) {
      if (ec) return me->close();
      if (me->keep_alive_) return me->next();
      loopback::close_gently(me->stream_, me->buffer_, [me] {});
    });
  }

  void close() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  Server& s_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<loopback::Parser> parser_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
};

// Keeps one accept pending and renews itself after each connection, or after the pause when
// accepting failed.
void Server::accept_next() {
  acceptor.async_accept(io, [this](error_code ec, tcp::socket sock) {
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](error_code e) {
        if (!e) accept_next();
      });
      return;
    }
    auto s = std::make_shared<Session>(*this, std::move(sock));
    // A connection the registry does not take is never run.
    if (open.add(s, kConnections)) s->run();
    accept_next();
  });
}

}  // namespace

int editor_main(int argc, char** argv) {
  if (argc < 5) return usage_error("usage: cfhelper editor <job folder> <edit folder> <styles> <media | - | -open>");
  const char* env_secret = std::getenv("TS_CORVEL_EDIT_SECRET");
  std::string secret = env_secret ? env_secret : "";
  if (secret.empty()) return usage_error("no session secret in TS_CORVEL_EDIT_SECRET");
  // Made absolute first, because a bare relative name has an empty parent path.
  fs::path job_dir = fs::absolute(argv[1]);
  fs::path dir = job_dir.parent_path();
  fs::path styles = argv[3];
  std::error_code ec;
  if (fs::is_regular_file(styles, ec)) styles = styles.parent_path();  // catalog.tsv names its folder
  std::string media = argv[4];
  // Both marks mean that no media file is given, and the job gets an empty name.
  if (media == "-" || media == "-open") media.clear();
  Job job(dir, styles, media);

  net::io_context io(1);
  tcp::acceptor acceptor(io);
  auto at = loopback::listen(acceptor);
  if (!at) return usage_error("cannot listen: " + at.error());
  Server server(job, std::move(secret), *at, io, acceptor);
  std::fprintf(stderr, "cfhelper editor: serving %s on 127.0.0.1:%u\n", dir.c_str(), unsigned(at->port));
  // Printed only once the socket is listening, so whoever reads the port can connect at once. The
  // flush is needed because stdout into a pipe is held back in a buffer.
  std::printf("PORT %u\n", unsigned(at->port));
  std::fflush(stdout);

  // Must come before run(), which returns at once when no work is pending.
  server.accept_next();
  // An exception thrown by a handler leaves run() but does not stop the context, so calling it
  // again carries on with the other connections.
  for (;;) {
    try {
      io.run();
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cfhelper editor: %s\n", e.what());
    }
  }
}

}  // namespace cfh::editor
