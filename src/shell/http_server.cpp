#include "shell/http_server.h"

#include "core/folders.h"
#include "core/log.h"
#include "shell/asset_scope.h"
#include "shell/shell_config.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace tw::shell {

namespace {

constexpr std::size_t kServerThreads = 96;
constexpr auto kEventKeepAlive = std::chrono::seconds(15);
constexpr auto kReplyPoll = std::chrono::milliseconds(250);

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> cookie_value(const httplib::Request& req, std::string_view name) {
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    const std::string all = req.get_header_value("Cookie", i);
    std::string_view rest = all;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      auto eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == name)
        return std::string(item.substr(eq + 1));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

bool is_html(std::string_view path) {
  return path.ends_with(".html") || path.ends_with(".htm");
}

// The page library's start values, placed at the top of every HTML page.
std::string with_bootstrap(std::string html, std::string_view window) {
  json::object o;
  o["window"] = json::string(window);
  o["version"] = json::string(kAppVersion);
  o["sep"] = "/";
  std::string script = "<script>window.__TW__=" + json::write(o) + ";</script>";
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

struct PendingReply {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> text;
};

}  // namespace

std::string make_token() {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) log::panic("no random bytes for the page token");
  std::string s;
  for (unsigned char c : b) s += fmt::format("{:02x}", c);
  return s;
}

struct HttpServer::Impl {
  PageAssets assets;
  EventHub& hub;
  ServerHooks hooks;
  std::string vendor_origin;
  std::string token = make_token();
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};

  Impl(PageAssets a, EventHub& h, ServerHooks k, std::string v)
      : assets(std::move(a)), hub(h), hooks(std::move(k)), vendor_origin(std::move(v)) {}

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
  std::string cookie_name() const { return fmt::format("tw_{}", port); }

  // Host, origin and token. Returns false with the refusal already in `res`.
  bool admit(const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&](int status) {
      res.status = status;
      res.set_content("", "text/plain");
      return false;
    };
    if (req.get_header_value("Host") != fmt::format("127.0.0.1:{}", port)) return refuse(403);
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin()) return refuse(403);
    if (req.has_header("Sec-Fetch-Site")) {
      auto site = req.get_header_value("Sec-Fetch-Site");
      if (site != "same-origin" && site != "none") return refuse(403);
    }
    if (auto c = cookie_value(req, cookie_name()); c && same_secret(*c, token)) return true;
    if (req.has_header("X-TW-Token") && same_secret(req.get_header_value("X-TW-Token"), token))
      return true;
    if (req.has_param("token") && same_secret(req.get_param_value("token"), token)) return true;
    return refuse(403);
  }

  void common_headers(httplib::Response& res) {
    res.set_header("Content-Security-Policy", content_security_policy(origin(), vendor_origin));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  }

  void page_file(const httplib::Request& req, httplib::Response& res, std::string rel) {
    // Opened with the token in the address: keep it in a cookie and drop it from the address.
    if (req.has_param("token") && is_html(rel)) {
      res.set_header("Set-Cookie",
                     fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name(), token));
      std::string loc = "/" + rel;
      if (req.has_param("window") && hooks.has_window(req.get_param_value("window")))
        loc += "?window=" + req.get_param_value("window");
      res.set_redirect(loc, 303);
      return;
    }
    auto body = assets.get(rel);
    if (!body) {
      res.status = 404;
      res.set_content("", "text/plain");
      return;
    }
    if (is_html(rel)) {
      std::string window = "main";
      if (const WindowDesc* s = window_for_page(rel)) window = s->label;
      else if (req.has_param("window") && hooks.has_window(req.get_param_value("window")))
        window = req.get_param_value("window");
      res.set_content(with_bootstrap(std::move(*body), window), mime_type(rel));
    } else {
      res.set_content(std::move(*body), mime_type(rel));
    }
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    auto real = resolve_asset(req.matches[1].str());
    if (!real) {
      res.status = 403;
      res.set_content("", "text/plain");
      return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(*real, ec);
    auto file = std::make_shared<std::ifstream>(*real, std::ios::binary);
    if (ec || !*file) {
      res.status = 404;
      res.set_content("", "text/plain");
      return;
    }
    res.set_header("Accept-Ranges", "bytes");
    res.set_content_provider(
        static_cast<std::size_t>(size), mime_type(real->string()),
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buf[64 * 1024];
          file->clear();
          file->seekg(static_cast<std::streamoff>(offset));
          while (length > 0) {
            std::size_t want = std::min(length, sizeof buf);
            file->read(buf, static_cast<std::streamsize>(want));
            auto got = static_cast<std::size_t>(file->gcount());
            if (got == 0) return false;
            if (!sink.write(buf, got)) return false;
            length -= got;
          }
          return true;
        });
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    std::string window = req.has_param("window") ? req.get_param_value("window") : "main";
    if (!hooks.has_window(window)) {
      res.status = 404;
      res.set_content("", "text/plain");
      return;
    }
    auto sub = hub.subscribe(window);
    auto first = std::make_shared<bool>(true);
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, first](std::size_t, httplib::DataSink& sink) {
          if (*first) {
            *first = false;
            static const std::string hello = ": open\n\n";
            return sink.write(hello.data(), hello.size());
          }
          auto m = sub->next(std::chrono::duration_cast<std::chrono::milliseconds>(kEventKeepAlive));
          if (stopping || sub->closed()) {
            sink.done();
            return true;
          }
          std::string chunk = m ? "data: " + *m + "\n\n" : std::string(": ping\n\n");
          return sink.write(chunk.data(), chunk.size());
        },
        [this, sub](bool) { hub.unsubscribe(sub); });
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    auto bad = [&](std::string_view why) {
      res.status = 400;
      res.set_content(std::string(why), "text/plain");
    };
    auto parsed = json::parse(req.body);
    if (!parsed || !parsed->is_object()) return bad("the call must be a JSON object");
    json::object msg = std::move(parsed->as_object());
    auto* cmd = msg.if_contains("cmd");
    if (!cmd || !cmd->is_string()) return bad("the call has no command name");
    std::string name(cmd->as_string());
    std::string window = req.has_header("X-TW-Window") ? req.get_header_value("X-TW-Window") : "main";
    if (!hooks.has_window(window)) return bad("no such window");
    json::value ok_cb = msg.contains("callback") ? msg["callback"] : json::value(nullptr);
    json::value err_cb = msg.contains("error") ? msg["error"] : json::value(nullptr);
    msg.erase("cmd");
    msg.erase("callback");
    msg.erase("error");

    auto pending = std::make_shared<PendingReply>();
    cmd::ReplyFn reply = [pending, ok_cb, err_cb](bool ok, json::value v) {
      json::object out;
      out["callback"] = ok ? ok_cb : err_cb;
      out["ok"] = ok;
      out["payload"] = std::move(v);
      std::string text = json::write(out);
      {
        std::lock_guard lk(pending->mu);
        if (pending->text) return;  // answered once
        pending->text = std::move(text);
      }
      pending->cv.notify_all();
    };
    if (name.starts_with("shell:"))
      hooks.shell_call(name.substr(6), std::move(msg), window, std::move(reply));
    else
      hooks.call(std::move(name), json::value(std::move(msg)), window, std::move(reply));

    res.set_chunked_content_provider(
        "application/json", [this, pending](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lk(pending->mu);
          pending->cv.wait_for(lk, kReplyPoll, [&] { return pending->text.has_value(); });
          if (pending->text) {
            std::string t = *pending->text;
            lk.unlock();
            if (!sink.write(t.data(), t.size())) return false;
            sink.done();
            return true;
          }
          if (stopping) {
            sink.done();
            return true;
          }
          // The page went away: stop waiting for the reply.
          return sink.is_writable();
        });
  }
};

HttpServer::HttpServer(PageAssets assets, EventHub& hub, ServerHooks hooks, std::string vendor_origin)
    : impl_(std::make_unique<Impl>(std::move(assets), hub, std::move(hooks), std::move(vendor_origin))) {}

HttpServer::~HttpServer() { stop(); }

std::expected<void, std::string> HttpServer::start() {
  Impl& m = *impl_;
  auto& srv = m.srv;
  srv.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  srv.set_payload_max_length(64u << 20);
  srv.set_keep_alive_max_count(1000);
  srv.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) {
    m.common_headers(res);
    return m.admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
  });
  srv.Get("/", [](const httplib::Request& req, httplib::Response& res) {
    std::string loc = "/index.html";
    if (req.has_param("token")) loc += "?token=" + req.get_param_value("token");
    res.set_redirect(loc, 303);
  });
  srv.Get("/events", [&m](const httplib::Request& req, httplib::Response& res) { m.events(req, res); });
  srv.Get(R"(/asset/(.+))", [&m](const httplib::Request& req, httplib::Response& res) { m.asset(req, res); });
  srv.Get(R"(/(.+))", [&m](const httplib::Request& req, httplib::Response& res) {
    m.page_file(req, res, req.matches[1].str());
  });
  srv.Post("/ipc", [&m](const httplib::Request& req, httplib::Response& res) { m.ipc(req, res); });

  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected("cannot bind a port on 127.0.0.1");
  m.port = port;
  m.thread = std::thread([&srv] { srv.listen_after_bind(); });
  return {};
}

void HttpServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->hub.close_all();
  impl_->srv.stop();
  impl_->thread.join();
}

int HttpServer::port() const { return impl_->port; }
const std::string& HttpServer::token() const { return impl_->token; }
std::string HttpServer::origin() const { return impl_->origin(); }
std::string HttpServer::page_url(std::string_view page) const {
  return fmt::format("{}/{}?token={}", impl_->origin(), page, impl_->token);
}

}  // namespace tw::shell
