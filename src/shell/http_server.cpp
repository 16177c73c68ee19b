#include "shell/http_server.h"

#include "core/folders.h"
#include "core/log.h"
#include "platform/openssl_api.h"
#include "platform/platform.h"
#include "shell/asset_scope.h"
#include "shell/shell_config.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tw::shell {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kChunk = 64 * 1024;      // one piece of a file written
constexpr std::size_t kFirstRead = 4 * 1024;   // the read that ends an idle wait
constexpr std::size_t kDrainBytes = 1u << 20;  // read and dropped before a refused socket closes
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr auto kHandshakeTime = std::chrono::seconds(10);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 15];
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes (and "+" as a blank in a query); none for a broken escape.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (s[i] == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of `name` in a query text, decoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    auto eq = item.find('=');
    if (item.substr(0, eq) == name)
      return percent_decode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool is_html(std::string_view path) { return path.ends_with(".html") || path.ends_with(".htm"); }

// The page library's start values and its boot script (which takes the token out of the
// address), placed at the top of every HTML page.
std::string with_bootstrap(std::string html, std::string_view window) {
  json::object o;
  o["window"] = json::string(window);
  o["version"] = json::string(kAppVersion);
  o["sep"] = "/";
  std::string script = "<script>window.__TW__=" + json::write(o) +
                       ";</script><script src=\"/lib/boot.js\"></script>";
  std::string lower = html;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto head = lower.find("<head");
  std::size_t at = 0;
  if (head != std::string::npos) {
    auto close = lower.find('>', head);
    if (close != std::string::npos) at = close + 1;
  }
  html.insert(at, script);
  return html;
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
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// ---- the sockets ----

// Whether replies and events may still be handed to the sockets: false once the server stops,
// so a command that ends later touches nothing of it.
struct Life {
  std::mutex mu;
  bool open = true;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  virtual ~Conn() = default;
  // Closes the socket; from any thread.
  virtual void abort() = 0;
  std::atomic<bool> trusted{false};  // has shown the token (or a capability made from it)
  std::uint64_t serial = 0;          // age: lower is older
};

// The open sockets, by age.
class Registry {
 public:
  // Takes a new socket in. With `cap` open already, the oldest one without the token makes room;
  // false when every open socket has the token (the new one is not served).
  bool add(const std::shared_ptr<Conn>& c, std::size_t cap) {
    std::vector<std::shared_ptr<Conn>> seen;  // let go outside the lock: a last reference ends a socket
    std::shared_ptr<Conn> victim;
    {
      std::lock_guard lk(mu_);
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
    if (victim) victim->abort();
    return true;
  }

  // The socket `from` goes on as `to`, with its age, now trusted.
  void hand_over(const Conn* from, std::uint64_t serial, const std::shared_ptr<Conn>& to) {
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

  void remove(std::uint64_t serial, const Conn* who) {
    std::lock_guard lk(mu_);
    auto it = open_.find(serial);
    if (it != open_.end() && it->second.raw == who) open_.erase(it);
  }

  std::size_t size() const {
    std::lock_guard lk(mu_);
    return open_.size();
  }

 private:
  struct Entry {
    std::weak_ptr<Conn> conn;
    const Conn* raw;
  };
  mutable std::mutex mu_;
  std::map<std::uint64_t, Entry> open_;
  std::uint64_t next_ = 1;
};

// What every socket of one server shares. Sockets are destroyed with the I/O context, before
// the members declared above it.
struct ServerCore {
  ServerCore(PageAssets a, EventHub& h, ServerHooks k, std::string v, ServerLimits l)
      : assets(std::move(a)),
        hub(h),
        hooks(std::move(k)),
        vendor_origin(std::move(v)),
        limits(l),
        ioc(static_cast<int>(std::max<std::size_t>(1, l.io_threads))) {}

  PageAssets assets;
  EventHub& hub;
  ServerHooks hooks;
  std::string vendor_origin;
  ServerLimits limits;
  std::string token = make_token();
  int port = 0;
  std::string host;    // 127.0.0.1:PORT
  std::string origin;  // http://127.0.0.1:PORT
  std::string csp;
  std::shared_ptr<Life> life = std::make_shared<Life>();
  Registry registry;

  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::steady_timer retry{ioc};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  bool running = false;
  std::atomic<bool> told_accept_failure{false};

  template <class Fields>
  void common_headers(Fields& f) const {
    f.set(http::field::server, "tarnwick-corvel");
    f.set("Content-Security-Policy", csp);
    f.set(http::field::cache_control, "no-store");
    f.set("X-Content-Type-Options", "nosniff");
    f.set("Referrer-Policy", "no-referrer");
    f.set("Cross-Origin-Resource-Policy", "same-origin");
  }

  void accept_next();
};

// One page's socket after the upgrade.
class WsSession final : public Conn {
 public:
  WsSession(ServerCore& s, beast::tcp_stream stream, net::any_io_executor ex, std::string window)
      : s_(s), ws_(std::move(stream)), ex_(std::move(ex)), window_(std::move(window)) {}

  ~WsSession() override {
    if (sub_) s_.hub.unsubscribe(sub_);
    s_.registry.remove(serial, this);
  }

  // On the socket's strand.
  void start(http::request<http::string_body> req) {
    req_ = std::move(req);
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kHandshakeTime;
    t.idle_timeout = s_.limits.socket_idle;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(s_.limits.message_bytes);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& r) { r.set(http::field::server, "tarnwick-corvel"); }));
    // Subscribed before the handshake ends, so no event sent once the page sees the socket open
    // is missed; the messages wait until the handshake is done.
    std::weak_ptr<WsSession> weak = self();
    auto life = s_.life;
    sub_ = s_.hub.subscribe(window_, [weak, life](const std::shared_ptr<const std::string>& msg) {
      post_to(*life, weak, msg);
    });
    ws_.async_accept(req_, [me = self()](error_code ec) { me->on_accept(ec); });
  }

  void abort() override {
    net::post(ex_, [me = self()] { me->close(); });
  }

  // Any thread: hands one message to the page, unless the server has stopped. Messages that
  // come while the socket's strand has not yet taken the earlier ones go with them, so a burst
  // of replies wakes the strand once.
  static void post_to(Life& life, const std::weak_ptr<WsSession>& weak, std::shared_ptr<const std::string> msg) {
    std::lock_guard lk(life.mu);
    if (!life.open) return;
    auto me = weak.lock();
    if (!me) return;
    {
      std::lock_guard plk(me->handed_mu_);
      me->handed_.push_back(std::move(msg));
      if (me->handed_.size() > 1) return;  // already on its way to the strand
    }
    auto ex = me->ex_;
    net::post(ex, [me = std::move(me)] { me->take_handed(); });
  }

 private:
  std::shared_ptr<WsSession> self() { return std::static_pointer_cast<WsSession>(shared_from_this()); }

  void on_accept(error_code ec) {
    if (ec) return close();
    accepted_ = true;
    if (!out_.empty() && !writing_) write_next();
    read();
  }

  void read() {
    ws_.async_read(in_, [me = self()](error_code ec, std::size_t) {
      if (ec) return me->close();
      if (me->ws_.got_text()) me->on_message();
      me->in_.consume(me->in_.size());
      me->read();
    });
  }

  cmd::ReplyFn reply_fn(json::value ok_cb, json::value err_cb) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [weak = std::weak_ptr<WsSession>(self()), life = s_.life, ok_cb = std::move(ok_cb),
            err_cb = std::move(err_cb), once](bool ok, cmd::Reply r) {
      if (once->exchange(true)) return;  // answered once
      std::string out;
      if (const std::string* text = r.text()) out.reserve(text->size() + 64);  // placed as it is
      json::Writer w(out);
      w.begin_object().key("callback").val(ok ? ok_cb : err_cb).key("ok").boolean(ok).key("payload");
      r.write(w);
      w.end_object();
      post_to(*life, weak, std::make_shared<const std::string>(std::move(out)));
    };
  }

  void on_message() {
    auto data = in_.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return;  // nothing to answer to
    json::object msg = std::move(parsed->as_object());
    if (const json::value* ev = msg.if_contains("emit"); ev && ev->is_string()) {
      const json::value* payload = msg.if_contains("payload");
      s_.hub.emit(ev->get_string(), payload ? *payload : json::value(nullptr), std::nullopt);
      return;
    }
    json::value ok_cb = msg.contains("callback") ? msg["callback"] : json::value(nullptr);
    json::value err_cb = msg.contains("error") ? msg["error"] : json::value(nullptr);
    cmd::ReplyFn reply = reply_fn(std::move(ok_cb), std::move(err_cb));
    const json::value* cmd = msg.if_contains("cmd");
    if (!cmd || !cmd->is_string()) return reply(false, json::string("ipc: the call has no command name"));
    std::string name(cmd->get_string());
    msg.erase("cmd");
    msg.erase("callback");
    msg.erase("error");
    if (name.starts_with("shell:"))
      s_.hooks.shell_call(name.substr(6), std::move(msg), window_, std::move(reply));
    else
      s_.hooks.call(std::move(name), json::value(std::move(msg)), window_, std::move(reply));
  }

  void take_handed() {
    std::vector<std::shared_ptr<const std::string>> msgs;
    {
      std::lock_guard lk(handed_mu_);
      msgs.swap(handed_);
    }
    for (auto& m : msgs) queue(std::move(m));
  }

  void queue(std::shared_ptr<const std::string> msg) {
    if (closed_) return;
    if (out_bytes_ + msg->size() > s_.limits.queued_bytes) {
      log::line(fmt::format("shell: the page of {} does not read its socket; it is closed", window_));
      return close();
    }
    out_bytes_ += msg->size();
    out_.push_back(std::move(msg));
    if (accepted_ && !writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*out_.front()), [me = self()](error_code ec, std::size_t) {
      if (ec) return me->close();
      me->out_bytes_ -= me->out_.front()->size();
      me->out_.pop_front();
      if (me->out_.empty()) me->writing_ = false;
      else me->write_next();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (sub_) {
      s_.hub.unsubscribe(sub_);
      sub_ = 0;
    }
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  ServerCore& s_;
  websocket::stream<beast::tcp_stream> ws_;
  net::any_io_executor ex_;
  std::string window_;
  http::request<http::string_body> req_;
  beast::flat_buffer in_;
  std::mutex handed_mu_;
  std::vector<std::shared_ptr<const std::string>> handed_;  // from other threads, for the strand
  std::deque<std::shared_ptr<const std::string>> out_;
  std::size_t out_bytes_ = 0;
  bool accepted_ = false, writing_ = false, closed_ = false;
  std::uint64_t sub_ = 0;
};

// One connection while it speaks HTTP: requests one after the other, answered in order.
class HttpSession final : public Conn {
 public:
  HttpSession(ServerCore& s, tcp::socket sock)
      : s_(s), ex_(sock.get_executor()), stream_(std::move(sock)), buffer_(s.limits.header_bytes + kChunk) {}

  ~HttpSession() override { s_.registry.remove(serial, this); }

  void run() {
    net::dispatch(ex_, [me = self()] { me->next(); });
  }

  void abort() override {
    net::post(ex_, [me = self()] {
      if (!me->handed_) me->close_now();
    });
  }

 private:
  std::shared_ptr<HttpSession> self() { return std::static_pointer_cast<HttpSession>(shared_from_this()); }
  const ServerLimits& limits() const { return s_.limits; }

  // Waits for the next request: first for any byte (the idle limit), then for the whole
  // request (the head limit).
  void next() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().header_bytes));
    parser_->body_limit(limits().body_bytes);
    if (buffer_.size() > 0) return read();
    stream_.expires_after(limits().idle);
    stream_.async_read_some(buffer_.prepare(kFirstRead), [me = self()](error_code ec, std::size_t n) {
      if (ec) return me->close_now();
      me->buffer_.commit(n);
      me->read();
    });
  }

  void read() {
    stream_.expires_after(limits().head);
    http::async_read(stream_, buffer_, *parser_, [me = self()](error_code ec, std::size_t) { me->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large, true);
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, true);
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return refuse(http::status::bad_request, true);
    if (ec) return close_now();
    auto& req = parser_->get();
    if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) > limits().header_fields)
      return refuse(http::status::request_header_fields_too_large, true);
    keep_alive_ = req.keep_alive();
    head_ = req.method() == http::verb::head;
    handle(req);
  }

  void handle(http::request<http::string_body>& req) {
    // The exact Host (no other name, no rebinding), and no page of another origin.
    if (req[http::field::host] != s_.host) return refuse(http::status::forbidden);
    if (auto o = req.find(http::field::origin); o != req.end() && o->value() != s_.origin)
      return refuse(http::status::forbidden);
    if (auto f = req.find("Sec-Fetch-Site"); f != req.end() && f->value() != "same-origin" && f->value() != "none")
      return refuse(http::status::forbidden);

    std::string_view target = req.target();
    target = target.substr(0, target.find('#'));
    auto q = target.find('?');
    std::string_view raw_path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    if (websocket::is_upgrade(req)) return upgrade(raw_path, query);
    if (req.method() != http::verb::get && !head_) {
      auto res = make(http::status::method_not_allowed);
      res.set(http::field::allow, "GET, HEAD");
      return send(std::move(res));
    }
    auto path = percent_decode(raw_path, false);
    if (!path || path->empty() || path->front() != '/') return refuse(http::status::bad_request);
    if (*path == "/") {
      // The fragment (the token) stays with the address across the redirect.
      auto res = make(http::status::see_other);
      res.set(http::field::location, "/index.html");
      return send(std::move(res));
    }
    if (*path == "/ipc") {
      auto res = make(http::status::upgrade_required);
      res.set(http::field::upgrade, "websocket");
      return send(std::move(res));
    }
    if (path->starts_with("/asset/")) return asset(req, path->substr(7), query);
    page_file(path->substr(1), query);
  }

  void page_file(const std::string& rel, std::string_view query) {
    auto body = s_.assets.get(rel);
    if (!body) return refuse(http::status::not_found);
    auto res = make(http::status::ok);
    res.set(http::field::content_type, mime_type(rel));
    if (is_html(rel)) {
      std::string window = "main";
      if (const WindowDesc* w = window_for_page(rel)) window = w->label;
      else if (auto w = query_param(query, "window"); w && s_.hooks.has_window(*w)) window = *w;
      res.body() = with_bootstrap(std::move(*body), window);
    } else {
      res.body() = std::move(*body);
    }
    send(std::move(res));
  }

  void asset(const http::request<http::string_body>& req, const std::string& path, std::string_view query) {
    auto cap = query_param(query, "cap");
    if (!cap || !same_secret(*cap, asset_capability(s_.token, path))) return refuse(http::status::forbidden);
    trusted = true;
    auto real = resolve_asset(path);
    if (!real) return refuse(http::status::forbidden);
    std::error_code fec;
    std::uint64_t size = std::filesystem::file_size(*real, fec);
    auto file = std::make_unique<std::ifstream>(*real, std::ios::binary);
    if (fec || !*file) return refuse(http::status::not_found);

    RangeAnswer plan;
    if (auto r = req.find(http::field::range); r != req.end()) plan = plan_range(r->value(), size, limits().ranges);
    http::response<http::empty_body> res{http::status::ok, 11};
    s_.common_headers(res);
    res.set(http::field::accept_ranges, "bytes");
    res.keep_alive(keep_alive_);
    std::uint64_t first = 0, length = size;
    if (plan.kind == RangeAnswer::unsatisfiable) {
      res.result(http::status::range_not_satisfiable);
      res.set(http::field::content_range, fmt::format("bytes */{}", size));
      length = 0;
    } else {
      res.set(http::field::content_type, mime_type(real->string()));
      if (plan.kind == RangeAnswer::part) {
        res.result(http::status::partial_content);
        res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", plan.first, plan.last, size));
        first = plan.first;
        length = plan.last - plan.first + 1;
      }
    }
    res.content_length(length);
    if (!head_ && length > 0) {
      file->seekg(static_cast<std::streamoff>(first));
      file_ = std::move(file);
      left_ = length;
    }
    auto sp = std::make_shared<http::response<http::empty_body>>(std::move(res));
    stream_.expires_after(limits().write);
    http::async_write(stream_, *sp, [me = self(), sp](error_code ec, std::size_t) {
      if (ec) return me->close_now();
      me->file_piece();
    });
  }

  // Writes the file's bytes piece by piece; the socket's next request waits until the last.
  void file_piece() {
    if (left_ == 0 || !file_) {
      file_.reset();
      return after_write();
    }
    if (chunk_.empty()) chunk_.resize(kChunk);
    auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left_, kChunk));
    file_->read(chunk_.data(), want);
    auto got = static_cast<std::size_t>(file_->gcount());
    if (got == 0) return close_now();  // the file shrank under us
    left_ -= got;
    stream_.expires_after(limits().write);
    net::async_write(stream_, net::buffer(chunk_.data(), got), [me = self()](error_code ec, std::size_t) {
      if (ec) return me->close_now();
      me->file_piece();
    });
  }

  void upgrade(std::string_view raw_path, std::string_view query) {
    if (raw_path != "/ipc") return refuse(http::status::not_found);
    auto tok = query_param(query, "token");
    if (!tok || !same_secret(*tok, s_.token)) return refuse(http::status::forbidden);
    std::string window = query_param(query, "window").value_or("main");
    if (!s_.hooks.has_window(window)) return refuse(http::status::not_found);
    auto ws = std::make_shared<WsSession>(s_, std::move(stream_), ex_, std::move(window));
    handed_ = true;
    s_.registry.hand_over(this, serial, ws);
    ws->start(parser_->release());
  }

  http::response<http::string_body> make(http::status status) {
    http::response<http::string_body> res{status, 11};
    s_.common_headers(res);
    return res;
  }

  void refuse(http::status status, bool close = false) {
    auto res = make(status);
    res.set(http::field::content_type, "text/plain");
    send(std::move(res), close);
  }

  void send(http::response<http::string_body> res, bool close = false) {
    if (close) keep_alive_ = false;
    res.keep_alive(keep_alive_);
    res.prepare_payload();
    stream_.expires_after(limits().write);
    if (head_) {
      auto sp = std::make_shared<http::response<http::empty_body>>(res.base());
      http::async_write(stream_, *sp, [me = self(), sp](error_code ec, std::size_t) {
        if (ec) return me->close_now();
        me->after_write();
      });
      return;
    }
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    http::async_write(stream_, *sp, [me = self(), sp](error_code ec, std::size_t) {
      if (ec) return me->close_now();
      me->after_write();
    });
  }

  void after_write() {
    if (keep_alive_) return next();
    close_gently();
  }

  // Ends our side, then reads (and drops) what the peer still sends for a moment, so the answer
  // is not lost to a reset.
  void close_gently() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close_now();
    buffer_.clear();
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(kFirstRead), [me = self()](error_code ec, std::size_t n) {
      me->drained_ += n;
      if (ec || me->drained_ > kDrainBytes) return me->close_now();
      me->drain();
    });
  }

  void close_now() {
    if (handed_) return;
    error_code ec;
    stream_.socket().close(ec);
  }

  ServerCore& s_;
  net::any_io_executor ex_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true, head_ = false, handed_ = false;
  std::unique_ptr<std::ifstream> file_;
  std::uint64_t left_ = 0;
  std::vector<char> chunk_;
  std::size_t drained_ = 0;
};

void ServerCore::accept_next() {
  acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket sock) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      if (!told_accept_failure.exchange(true))
        log::line(fmt::format("shell: the page server cannot take a connection: {}", ec.message()));
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](error_code e) {
        if (!e) accept_next();
      });
      return;
    }
    error_code e;
    sock.set_option(tcp::no_delay(true), e);
    auto s = std::make_shared<HttpSession>(*this, std::move(sock));
    if (registry.add(s, limits.connections)) s->run();
    accept_next();
  });
}

}  // namespace

std::string make_token() {
  unsigned char b[32];
  if (!platform::random_bytes(b, sizeof b)) log::panic("no random bytes for the page token");
  return hex(b, sizeof b);
}

std::string asset_capability(std::string_view token, std::string_view path) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
       reinterpret_cast<const unsigned char*>(path.data()), path.size(), mac, &n);
  return hex(mac, n);
}

RangeAnswer plan_range(std::string_view header, std::uint64_t size, std::size_t max_ranges) {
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
    if (got[i].first <= last.second + 1) last.second = std::max(last.second, got[i].second);
    else merged.push_back(got[i]);
  }
  if (merged.size() > 1) return whole;
  return RangeAnswer{RangeAnswer::part, merged.front().first, merged.front().second};
}

struct HttpServer::Impl : ServerCore {
  using ServerCore::ServerCore;
};

HttpServer::HttpServer(PageAssets assets, EventHub& hub, ServerHooks hooks, std::string vendor_origin,
                       ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(assets), hub, std::move(hooks), std::move(vendor_origin), limits)) {}

HttpServer::~HttpServer() { stop(); }

std::expected<void, std::string> HttpServer::start() {
  Impl& m = *impl_;
  error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  m.acceptor.open(ep.protocol(), ec);
  if (!ec) m.acceptor.bind(ep, ec);
  if (!ec) m.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1: {}", ec.message()));
  m.port = m.acceptor.local_endpoint().port();
  m.host = fmt::format("127.0.0.1:{}", m.port);
  m.origin = fmt::format("http://{}", m.host);
  m.csp = content_security_policy(m.origin, m.vendor_origin);
  m.work.emplace(m.ioc.get_executor());
  m.accept_next();
  m.running = true;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, m.limits.io_threads); ++i)
    m.threads.emplace_back([&m] {
      for (;;) {
        try {
          m.ioc.run();
          return;
        } catch (const std::exception& e) {
          log::report_panic("shell: page server", e.what());
        }
      }
    });
  return {};
}

void HttpServer::stop() {
  if (!impl_ || !impl_->running) return;
  Impl& m = *impl_;
  m.running = false;
  {
    std::lock_guard lk(m.life->mu);
    m.life->open = false;
  }
  m.hub.close_all();
  m.work.reset();
  m.ioc.stop();
  for (auto& t : m.threads) t.join();
  m.threads.clear();
}

int HttpServer::port() const { return impl_->port; }
const std::string& HttpServer::token() const { return impl_->token; }
std::string HttpServer::origin() const { return impl_->origin; }
std::string HttpServer::page_url(std::string_view page) const {
  return fmt::format("{}/{}#token={}", impl_->origin, page, impl_->token);
}
std::size_t HttpServer::open_sockets() const { return impl_->registry.size(); }

}  // namespace tw::shell
