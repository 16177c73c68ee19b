#include "shell/http_server.h"
#include "core/app.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/loopback.h"
#include "core/page_routes.h"
#include "platform/memory.h"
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
#include <boost/json/monotonic_resource.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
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
using loopback::Conn;
using loopback::same_secret;

constexpr std::size_t kChunk = 64 * 1024;      // one piece of a file written
constexpr std::size_t kGiveBackBytes = 1u << 20;  // a page's messages worth a give-back once they are gone
constexpr auto kGiveBackDelay = std::chrono::milliseconds(200);  // gathers the asks of a burst
constexpr auto kHandshakeTime = std::chrono::seconds(10);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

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
std::string with_bootstrap(std::string html, std::string_view window, std::string_view vendor) {
  json::object o;
  o["window"] = json::string(window);
  o["version"] = json::string(kAppVersion);
  o["sep"] = "/";
  // The vendor's address: the page takes pictures only from there (the emoji packs' sheets).
  o["vendor"] = json::string(vendor);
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

// ---- the sockets ----

// One thread of the server's I/O, with a context of its own: a socket stays on the thread it was
// given, so that what the thread took from the allocator for the socket can be handed back by
// that thread (the allocator hands a block back to the system only on the thread that took it,
// and only while that thread is at work or is asked to).
struct IoThread;

// Asks one I/O thread, from any thread, to hand what is free back to the system: once a
// megabyte's worth of its memory has been let go of, a moment later (however many ask meanwhile).
// Asks after the server has stopped do nothing.
class GiveBack : public std::enable_shared_from_this<GiveBack> {
 public:
  explicit GiveBack(IoThread* t) : thread_(t) {}
  // `freed` bytes of the thread's memory have been let go of (on any thread).
  void soon(std::size_t freed);
  void close() {
    std::lock_guard lk(mu_);
    thread_ = nullptr;
  }

 private:
  std::mutex mu_;
  IoThread* thread_;
  std::size_t freed_ = 0;
  bool due_ = false;
};

struct IoThread {
  net::io_context ioc{1};
  net::steady_timer give_back_timer{ioc};
  std::shared_ptr<GiveBack> give_back = std::make_shared<GiveBack>(this);
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread thread;
};

void GiveBack::soon(std::size_t freed) {
  std::lock_guard lk(mu_);
  freed_ += freed;
  if (!thread_ || due_ || freed_ < kGiveBackBytes) return;
  due_ = true;
  IoThread* t = thread_;
  net::post(t->ioc, [t, me = shared_from_this()] {
    t->give_back_timer.expires_after(kGiveBackDelay);
    t->give_back_timer.async_wait([me](error_code ec) {
      {
        std::lock_guard lk(me->mu_);
        me->due_ = false;
        me->freed_ = 0;
      }
      if (!ec) platform::give_back_free_memory();
    });
  });
}

// The memory one message of a page is read into, taken on the socket's thread in blocks that
// grow as the message needs. The call it carries is often let go of by the thread that ran it:
// once the message's last value (and the call's reply) is gone, the socket's thread is asked to
// hand back what is free. (What a command keeps of its arguments is copied out of it.)
class MessageMemory final : public boost::json::memory_resource {
 public:
  // `self` is told where it is (a shared resource is reached only through its storage).
  MessageMemory(std::size_t text_bytes, std::shared_ptr<GiveBack> owner, const MessageMemory** self)
      : blocks_(std::max<std::size_t>(2 * text_bytes, 1024), &counted_), owner_(std::move(owner)) {
    *self = this;
  }
  ~MessageMemory() override {
    blocks_.release();
    owner_->soon(counted_.bytes);
  }
  // What the message holds of memory.
  std::size_t bytes() const { return counted_.bytes; }

 private:
  // The allocator's memory, counted.
  class Counted final : public boost::json::memory_resource {
   public:
    std::size_t bytes = 0;

   private:
    void* do_allocate(std::size_t n, std::size_t align) override {
      bytes += n;
      return ::operator new(n, std::align_val_t(align));
    }
    // Unsized: the blocks' resource gives back another size than it took.
    void do_deallocate(void* p, std::size_t, std::size_t align) override { ::operator delete(p, std::align_val_t(align)); }
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
  };

  void* do_allocate(std::size_t n, std::size_t align) override { return blocks_.allocate(n, align); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  Counted counted_;
  boost::json::monotonic_resource blocks_;
  std::shared_ptr<GiveBack> owner_;
};

// Whether replies and events may still be handed to the sockets: false once the server stops,
// so a command that ends later touches nothing of it.
struct Life {
  std::mutex mu;
  bool open = true;
};

class WsSession;

// The replies and events that the pages have not read yet, counted over every socket, so that
// many pages that read nothing cannot hold more than one limit together. Over the limit, the
// socket that holds the most is ended; its bytes stop counting at once.
class Backlog {
 public:
  void join(const std::shared_ptr<WsSession>& s, const WsSession* raw) {
    std::lock_guard lk(mu_);
    held_.emplace(raw, Entry{s, 0});
  }
  // A socket's queue is gone (or written): its bytes no longer count.
  void leave(const WsSession* s) {
    std::lock_guard lk(mu_);
    if (auto it = held_.find(s); it != held_.end()) {
      total_ -= it->second.bytes;
      held_.erase(it);
    }
  }
  void written(const WsSession* s, std::size_t n) {
    std::lock_guard lk(mu_);
    if (auto it = held_.find(s); it != held_.end()) {
      it->second.bytes -= n;
      total_ -= n;
    }
  }
  // Counts `n` more bytes for `s`; the socket to end when the total is now over `cap`.
  std::shared_ptr<WsSession> queued(const WsSession* s, std::size_t n, std::size_t cap) {
    std::lock_guard lk(mu_);
    auto it = held_.find(s);
    if (it == held_.end()) return nullptr;
    it->second.bytes += n;
    total_ += n;
    if (total_ <= cap) return nullptr;
    auto most = std::max_element(held_.begin(), held_.end(),
                                 [](const auto& a, const auto& b) { return a.second.bytes < b.second.bytes; });
    auto victim = most->second.conn.lock();
    total_ -= most->second.bytes;
    held_.erase(most);
    return victim;
  }

 private:
  struct Entry {
    std::weak_ptr<WsSession> conn;
    std::size_t bytes = 0;
  };
  std::mutex mu_;
  std::map<const WsSession*, Entry> held_;
  std::size_t total_ = 0;
};

// What every socket of one server shares. Sockets are destroyed with their threads' I/O
// contexts, before the members declared above them.
struct ServerCore {
  ServerCore(PageAssets a, EventHub& h, ServerHooks k, std::string v, ServerLimits l)
      : assets(std::move(a)),
        hub(h),
        hooks(std::move(k)),
        vendor_origin(std::move(v)),
        limits(l),
        io(make_io(l.io_threads)) {}

  static std::vector<std::unique_ptr<IoThread>> make_io(std::size_t n) {
    std::vector<std::unique_ptr<IoThread>> io;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, n); ++i) io.push_back(std::make_unique<IoThread>());
    return io;
  }

  PageAssets assets;
  EventHub& hub;
  ServerHooks hooks;
  std::string vendor_origin;
  ServerLimits limits;
  std::string token = make_token();
  loopback::Address at;
  std::string csp;
  std::shared_ptr<Life> life = std::make_shared<Life>();
  loopback::Registry registry;
  Backlog backlog;

  std::vector<std::unique_ptr<IoThread>> io;
  std::size_t next_io = 0;  // the thread the next connection is given (on the acceptor's thread)
  tcp::acceptor acceptor{io.front()->ioc};
  net::steady_timer retry{io.front()->ioc};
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
  WsSession(ServerCore& s, beast::tcp_stream stream, net::any_io_executor ex, std::shared_ptr<GiveBack> give_back,
            std::string window)
      : s_(s),
        ws_(std::move(stream)),
        ex_(std::move(ex)),
        give_back_(std::move(give_back)),
        window_(std::move(window)) {}

  ~WsSession() override {
    if (sub_) s_.hub.unsubscribe(sub_);
    s_.backlog.leave(this);
    s_.registry.remove(serial, this);
  }

  // On the socket's strand.
  void start(http::request<http::string_body> req) {
    req_ = std::move(req);
    s_.backlog.join(self(), this);
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(timeouts());
    ws_.read_message_max(s_.limits.message_bytes);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& r) { r.set(http::field::server, "tarnwick-corvel"); }));
    // Subscribed before the handshake ends, so no event sent once the page sees the socket open
    // is missed; the messages wait until the handshake is done.
    std::weak_ptr<WsSession> weak = self();
    auto life = s_.life;
    sub_ = s_.hub.subscribe(window_, [weak, life](const SharedText& msg) { post_to(*life, weak, Frame{{}, msg, {}}); });
    ws_.async_accept(req_, [me = self()](error_code ec) { me->on_accept(ec); });
  }

  void abort() override {
    net::post(ex_, [me = self()] { me->close(); });
  }

  // Any thread: hands one message to the page, unless the server has stopped. Messages that
  // come while the socket's strand has not yet taken the earlier ones go with them, so a burst
  // of replies wakes the strand once.
  static void post_to(Life& life, const std::weak_ptr<WsSession>& weak, Frame msg) {
    {
      std::lock_guard lk(life.mu);
      if (!life.open) return;
      auto me = weak.lock();
      if (me && !me->ended_) {
        {
          std::lock_guard plk(me->handed_mu_);
          me->owed_ += msg.size();
          me->handed_.push_back(std::move(msg));
          if (me->handed_.size() > 1) return;  // already on its way to the strand
        }
        auto ex = me->ex_;
        net::post(ex, [me = std::move(me)] { me->take_handed(); });
        return;
      }
    }
    // The page has gone: what it would never read is let go of here, by the thread that made it.
  }

 private:
  std::shared_ptr<WsSession> self() { return std::static_pointer_cast<WsSession>(shared_from_this()); }

  // A socket that answers no ping for a while is closed; while the socket is not read (past the
  // mark), its pongs cannot be seen, so no ping is sent meanwhile.
  websocket::stream_base::timeout timeouts(bool reading = true) const {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kHandshakeTime;
    t.idle_timeout = reading ? s_.limits.socket_idle : websocket::stream_base::none();
    t.keep_alive_pings = reading;
    return t;
  }

  void on_accept(error_code ec) {
    if (ec) return close();
    accepted_ = true;
    if (!out_.empty() && !writing_) write_next();
    read();
  }

  // Takes the page's next message, unless what the socket owes the page is past the mark: then
  // the socket is read again once enough of it has gone out (resume).
  void read() {
    if (past_mark()) {
      paused_ = true;
      ws_.set_option(timeouts(false));
      // Nothing else may hold the socket meanwhile.
      paused_wait_.expires_at(net::steady_timer::time_point::max());
      paused_wait_.async_wait([me = self()](error_code) {});
      return;
    }
    ws_.async_read(in_, [me = self()](error_code ec, std::size_t) {
      if (ec) return me->close();
      if (me->ws_.got_text()) me->on_message();
      me->in_.consume(me->in_.size());
      if (me->in_.capacity() > kGiveBackBytes) me->in_.shrink_to_fit();
      if (!me->closing_) me->read();
    });
  }

  // The calls taken and not answered yet, the replies and events not yet written: past the mark,
  // the page's further messages wait (its calls already taken still answer, and a reply of any
  // size goes out whole).
  bool past_mark() const { return owed_.load() + out_bytes_ > s_.limits.pending_mark; }

  void resume() {
    if (!paused_ || closing_ || closed_ || past_mark()) return;
    paused_ = false;
    paused_wait_.cancel();
    ws_.set_option(timeouts());
    read();
  }

  // A message that is not JSON cannot be answered, and its sender would wait for ever: the socket
  // is closed with 1007, so the page fails the calls it sent on it (and opens a new one).
  void refuse_message() {
    log::line(fmt::format("shell: a message of the page of {} is not JSON; its socket is closed", window_));
    closing_ = true;
    ended_ = true;
    s_.backlog.leave(this);
    drop_unsent();
    ws_.async_close(websocket::close_reason(websocket::close_code::bad_payload),
                    [me = self()](error_code) { me->close(); });
  }

  // One call taken from the page: its bytes count against the mark until it is answered, or its
  // reply is let go of unanswered. It holds the memory the call was read into, so that the
  // socket's thread is asked to hand it back once the call is over, on whichever thread it ends.
  struct Call {
    Call(std::weak_ptr<WsSession> s, std::shared_ptr<Life> l, std::size_t n, boost::json::storage_ptr m)
        : socket(std::move(s)), life(std::move(l)), bytes(n), memory(std::move(m)) {}
    ~Call() {
      if (answered) return;
      std::lock_guard lk(life->mu);
      if (!life->open) return;
      if (auto me = socket.lock()) {
        me->owed_ -= bytes;
        net::post(me->ex_, [me] { me->resume(); });
      }
    }
    std::weak_ptr<WsSession> socket;
    std::shared_ptr<Life> life;
    std::size_t bytes;
    boost::json::storage_ptr memory;
    std::atomic<bool> answered{false};
  };

  cmd::ReplyFn reply_fn(json::value ok_cb, json::value err_cb, std::shared_ptr<Call> call) {
    return [weak = std::weak_ptr<WsSession>(self()), life = s_.life, ok_cb = std::move(ok_cb),
            err_cb = std::move(err_cb), call = std::move(call)](bool ok, cmd::Reply r) {
      if (call->answered.exchange(true)) return;  // answered once
      // The call's bytes stop counting once its reply is handed over (which counts instead).
      auto settle = [&] {
        std::lock_guard lk(life->mu);
        if (auto me = life->open ? weak.lock() : nullptr) me->owed_ -= call->bytes;
      };
      std::string out;
      json::Writer w(out);
      w.begin_object().key("callback").val(ok ? ok_cb : err_cb).key("ok").boolean(ok).key("payload");
      if (r.text()) {
        // Sent from where its maker keeps it, between the frame's head and its end.
        post_to(*life, weak, Frame{std::move(out), SharedText::kept(r.shared_text()), "}"});
      } else {
        r.write(w);
        w.end_object();
        post_to(*life, weak, Frame{{}, SharedText::made(std::move(out)), {}});
      }
      settle();
      reply_sent();
    };
  }

  void on_message() {
    auto data = in_.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    const MessageMemory* read_into = nullptr;
    boost::json::storage_ptr memory = boost::json::make_shared_resource<MessageMemory>(text.size(), give_back_, &read_into);
    auto parsed = json::parse(text, {}, memory);
    if (!parsed) return refuse_message();
    if (!parsed->is_object()) return;  // nothing to answer to
    json::object msg = std::move(parsed->as_object());
    if (const json::value* ev = msg.if_contains("emit"); ev && ev->is_string()) {
      const json::value* payload = msg.if_contains("payload");
      s_.hub.emit(ev->get_string(), payload ? *payload : json::value(nullptr), std::nullopt);
      return;
    }
    json::value ok_cb = msg.contains("callback") ? json::value(msg["callback"], {}) : json::value(nullptr);
    json::value err_cb = msg.contains("error") ? json::value(msg["error"], {}) : json::value(nullptr);
    // Counted as what it holds of memory, and its text for what is copied out of it.
    const std::size_t bytes = text.size() + read_into->bytes();
    owed_ += bytes;
    cmd::ReplyFn reply = reply_fn(std::move(ok_cb), std::move(err_cb),
                                  std::make_shared<Call>(self(), s_.life, bytes, std::move(memory)));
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
    std::vector<Frame> msgs;
    {
      std::lock_guard lk(handed_mu_);
      msgs.swap(handed_);
    }
    for (auto& m : msgs) {
      owed_ -= m.size();
      queue(std::move(m));
    }
    resume();
  }

  void queue(Frame msg) {
    if (closed_ || closing_) return;
    if (out_bytes_ + msg.size() > s_.limits.queued_bytes) {
      log::line(fmt::format("shell: the page of {} does not read its socket; it is closed", window_));
      return close();
    }
    // What waits here is memory of this thread's, which this thread hands back when it is gone.
    msg.take_here();
    const std::size_t n = msg.size();
    out_bytes_ += n;
    out_.push_back(std::move(msg));
    if (auto most = s_.backlog.queued(this, n, s_.limits.queued_total_bytes)) {
      log::line(fmt::format("shell: the pages have too many replies unread; the page of {}, which holds the most, is closed",
                            most->window_));
      if (most.get() == this) return close();
      most->abort();
    }
    if (accepted_ && !writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    const Frame& f = out_.front();
    const std::array<net::const_buffer, 3> pieces{net::buffer(f.head), net::buffer(f.body.view().data(), f.body.size()),
                                                  net::buffer(f.tail)};
    ws_.async_write(pieces, [me = self()](error_code ec, std::size_t) {
      me->writing_ = false;
      if (ec) return me->close();
      const std::size_t n = me->out_.front().size();
      me->out_bytes_ -= n;
      me->out_.pop_front();
      me->s_.backlog.written(me.get(), n);
      me->give_back_->soon(n);
      if (!me->out_.empty() && !me->closing_) me->write_next();
      me->resume();
    });
  }

  // Ends the socket and lets go of what it had not sent (the piece being written stays until its
  // write ends).
  void close() {
    if (!closed_) {
      closed_ = true;
      ended_ = true;
      if (sub_) {
        s_.hub.unsubscribe(sub_);
        sub_ = 0;
      }
      s_.backlog.leave(this);
      paused_wait_.cancel();
      error_code ec;
      beast::get_lowest_layer(ws_).socket().close(ec);
    }
    drop_unsent();
  }

  void drop_unsent() {
    {
      std::lock_guard lk(handed_mu_);
      for (const auto& m : handed_) owed_ -= m.size();
      handed_.clear();
      handed_.shrink_to_fit();
    }
    std::size_t dropped = 0;
    auto drop = [&] {
      while (out_.size() > (writing_ ? 1u : 0u)) {
        dropped += out_.back().size();
        out_.pop_back();
      }
    };
    // What waits here is this thread's memory: much of it goes back to the system at once.
    if (out_bytes_ >= kGiveBackBytes) platform::give_back_free_memory(drop);
    else drop();
    out_bytes_ -= dropped;
  }

  ServerCore& s_;
  websocket::stream<beast::tcp_stream> ws_;
  net::any_io_executor ex_;
  std::shared_ptr<GiveBack> give_back_;  // of this socket's thread
  std::string window_;
  http::request<http::string_body> req_;
  beast::flat_buffer in_;
  std::mutex handed_mu_;
  std::vector<Frame> handed_;  // from other threads, for the strand
  std::deque<Frame> out_;
  std::size_t out_bytes_ = 0;
  // Calls taken and not answered, and messages handed over and not yet queued (any thread).
  std::atomic<std::size_t> owed_{0};
  bool paused_ = false;  // past the mark: no read waits on the socket
  net::steady_timer paused_wait_{ex_};  // holds the socket while paused
  bool accepted_ = false, writing_ = false, closed_ = false;
  bool closing_ = false;  // the close handshake has begun: nothing more is read or written
  std::atomic<bool> ended_{false};  // closed_, for the threads that hand messages over
  std::uint64_t sub_ = 0;
};

// One connection while it speaks HTTP: requests one after the other, answered in order.
class HttpSession final : public Conn {
 public:
  HttpSession(ServerCore& s, tcp::socket sock, std::shared_ptr<GiveBack> give_back)
      : s_(s),
        ex_(sock.get_executor()),
        give_back_(std::move(give_back)),
        stream_(std::move(sock)),
        buffer_(s.limits.header_bytes + kChunk) {}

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
  // request, its body included (the head limit).
  void next() {
    parser_.emplace();
    parser_->body_limit(limits().body_bytes);
    loopback::HeadLimits l{limits().header_bytes, limits().header_fields, limits().idle, limits().head};
    loopback::read_head(stream_, buffer_, *parser_, l, [me = self()](loopback::Read r) {
      if (r != loopback::Read::done) return me->on_read(r);
      loopback::read_body(me->stream_, me->buffer_, *me->parser_, [me](loopback::Read r) { me->on_read(r); });
    });
  }

  void on_read(loopback::Read r) {
    if (r == loopback::Read::closed) return close_now();
    if (r != loopback::Read::done) return refuse(loopback::refusal(r), true);
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    head_ = req.method() == http::verb::head;
    handle(req);
  }

  void handle(http::request<http::string_body>& req) {
    // The exact Host (no other name, no rebinding), and no page of another origin.
    if (!loopback::exact_host(req, s_.at) || !loopback::same_origin(req, s_.at)) return refuse(http::status::forbidden);

    std::string_view target = req.target();
    target = target.substr(0, target.find('#'));
    auto q = target.find('?');
    std::string_view raw_path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    // A feature's route answers by itself, whatever the method (its own rules come first).
    if (auto route = page_routes::handler_for(req.target())) return routed(*route, req);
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
      // A page whose socket cannot open asks here with its token: a token of another run (the
      // program was started again under it) is refused as its upgrade is, so the page stops
      // seeking a socket; a drop or a busy server leaves it trying.
      if (auto tok = query_param(query, "token"); tok && !same_secret(*tok, s_.token)) return refuse(http::status::forbidden);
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
      res.body() = with_bootstrap(std::move(*body), window, s_.vendor_origin);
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

  // The answer of a feature's route, written on this socket's strand; the socket reads no
  // further request and closes when the route has finished.
  class RouteReply final : public page_routes::Reply {
   public:
    explicit RouteReply(std::shared_ptr<HttpSession> s) : s_(std::move(s)) {}
    ~RouteReply() override { finish(); }
    void write(std::string bytes, std::function<void(bool)> done) override {
      net::post(s_->ex_, [me = s_, sp = std::make_shared<std::string>(std::move(bytes)), done = std::move(done)]() mutable {
        if (me->route_closed_) return done(false);
        me->stream_.expires_after(me->limits().write);
        net::async_write(me->stream_, net::buffer(*sp), [me, sp, done = std::move(done)](error_code ec, std::size_t) {
          if (ec) me->close_now();
          done(!ec);
        });
      });
    }
    void finish() override {
      if (finished_.exchange(true)) return;
      net::post(s_->ex_, [me = s_] {
        if (me->route_closed_.exchange(true)) return;
        // The watch's read ends first; it closes the connection then.
        if (me->watching_) {
          me->finishing_ = true;
          error_code ec;
          me->stream_.socket().cancel(ec);
          return;
        }
        me->close_gently();
      });
    }
    void trust() override { s_->trusted = true; }
    bool open() const override { return !s_->route_closed_; }

   private:
    std::shared_ptr<HttpSession> s_;
    std::atomic<bool> finished_{false};
  };

  void routed(const page_routes::Handler& handler, const http::request<http::string_body>& req) {
    page_routes::Request rq;
    rq.method = std::string(req.method_string());
    rq.target = std::string(req.target());
    for (const auto& f : req)
      if (beast::iequals(f.name_string(), "range")) rq.range = std::string(f.value());
    // The route may wait for its answer longer than a request head may take: each write has its
    // own limit instead.
    stream_.expires_never();
    handler(std::move(rq), std::make_shared<RouteReply>(self()));
    watch_close();
  }

  // While a route works on its answer (an upstream that is slow to answer, a long body), the
  // socket is read for the peer's close, so the route learns at once (open() turns false) that
  // nobody waits any more. Bytes the peer sends meanwhile are dropped, up to a head's worth.
  void watch_close() {
    if (route_closed_) return;
    if (watch_buf_.empty()) watch_buf_.resize(1024);
    watching_ = true;
    stream_.async_read_some(net::buffer(watch_buf_), [me = self()](error_code ec, std::size_t n) {
      me->watching_ = false;
      if (me->finishing_) return me->close_gently();
      if (ec) return me->close_now();
      me->watched_ += n;
      if (me->watched_ > me->limits().header_bytes) return me->close_now();
      me->watch_close();
    });
  }

  void upgrade(std::string_view raw_path, std::string_view query) {
    if (raw_path != "/ipc") return refuse(http::status::not_found);
    auto tok = query_param(query, "token");
    if (!tok || !same_secret(*tok, s_.token)) return refuse(http::status::forbidden);
    std::string window = query_param(query, "window").value_or("main");
    if (!s_.hooks.has_window(window)) return refuse(http::status::not_found);
    auto ws = std::make_shared<WsSession>(s_, std::move(stream_), ex_, give_back_, std::move(window));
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

  void close_gently() {
    loopback::close_gently(stream_, buffer_, [me = self()] {});
  }

  void close_now() {
    if (handed_) return;
    route_closed_ = true;
    error_code ec;
    stream_.socket().close(ec);
  }

  ServerCore& s_;
  net::any_io_executor ex_;
  std::shared_ptr<GiveBack> give_back_;  // of this connection's thread
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true, head_ = false, handed_ = false;
  std::atomic<bool> route_closed_{false};  // a route's answer can no longer be written
  bool watching_ = false, finishing_ = false;  // the peer's close is watched; the route finished meanwhile
  std::vector<char> watch_buf_;
  std::size_t watched_ = 0;
  std::unique_ptr<std::ifstream> file_;
  std::uint64_t left_ = 0;
  std::vector<char> chunk_;
};

void ServerCore::accept_next() {
  IoThread& to = *io[next_io];
  next_io = (next_io + 1) % io.size();
  acceptor.async_accept(net::make_strand(to.ioc), [this, &to](error_code ec, tcp::socket sock) {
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
    auto s = std::make_shared<HttpSession>(*this, std::move(sock), to.give_back);
    if (registry.add(s, limits.connections)) s->run();
    accept_next();
  });
}

}  // namespace

std::string make_token() {
  auto t = loopback::make_secret();
  if (!t) log::panic("no random bytes for the page token");
  return std::move(*t);
}

std::string asset_capability(std::string_view token, std::string_view path) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
       reinterpret_cast<const unsigned char*>(path.data()), path.size(), mac, &n);
  return hex(mac, n);
}

struct HttpServer::Impl : ServerCore {
  using ServerCore::ServerCore;
};

HttpServer::HttpServer(PageAssets assets, EventHub& hub, ServerHooks hooks, std::string vendor_origin,
                       ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(assets), hub, std::move(hooks), std::move(vendor_origin), limits)) {}

HttpServer::~HttpServer() { stop(); }

std::expected<void, std::string> HttpServer::start(std::uint16_t wanted_port) {
  Impl& m = *impl_;
  auto at = loopback::listen(m.acceptor, wanted_port);
  if (!at) return std::unexpected(fmt::format("cannot listen on 127.0.0.1: {}", at.error()));
  m.at = std::move(*at);
  page_routes::set_origin(m.at.origin);
  m.csp = content_security_policy(m.at.origin, m.vendor_origin);
  m.running = true;
  m.accept_next();
  for (auto& t : m.io) {
    t->work.emplace(t->ioc.get_executor());
    t->thread = std::thread([&ioc = t->ioc] {
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          log::report_panic("shell: page server", e.what());
        }
      }
    });
  }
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
  for (auto& t : m.io) {
    t->give_back->close();
    t->work.reset();
    t->ioc.stop();
  }
  for (auto& t : m.io)
    if (t->thread.joinable()) t->thread.join();
}

int HttpServer::port() const { return impl_->at.port; }
const std::string& HttpServer::token() const { return impl_->token; }
std::string HttpServer::origin() const { return impl_->at.origin; }
std::string HttpServer::page_url(std::string_view page) const {
  return fmt::format("{}/{}#token={}", impl_->at.origin, page, impl_->token);
}
std::size_t HttpServer::open_sockets() const { return impl_->registry.size(); }

}  // namespace tw::shell
