// The loopback transport: serves the page, the asset route and the command channel on
// 127.0.0.1 at a random port. Every request must carry the run's token (a cookie set when the
// page is first opened with ?token=, or the X-TW-Token header) and a Host header naming
// 127.0.0.1 and the port; requests from any other origin are refused.
//
//   GET  /index.html?token=T   sets the cookie and sends the page to its address without the token
//   GET  /<file>               the page's files; HTML pages get the bootstrap for the page library
//   GET  /asset/<path>         a file of the user's within the asset scope, ranges served
//   GET  /events?window=main   server-sent events of that window
//   POST /ipc                  one call: {"cmd":…,"callback":N,"error":M,…args}; header X-TW-Window
#pragma once

#include "commands/dispatch.h"
#include "core/json.h"
#include "shell/events.h"
#include "shell/page_assets.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tw::shell {

struct ServerHooks {
  // A command of the page.
  std::function<void(std::string name, json::value args, std::string window, cmd::ReplyFn)> call;
  // One of the shell's own calls ("shell:…" names): window operations, the version.
  std::function<void(std::string op, json::object args, std::string window, cmd::ReplyFn)> shell_call;
  // Whether a window of this label exists.
  std::function<bool(std::string_view label)> has_window;
};

class HttpServer {
 public:
  HttpServer(PageAssets assets, EventHub& hub, ServerHooks hooks, std::string vendor_origin);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 at a random port and serves on threads of its own.
  std::expected<void, std::string> start();
  // Ends every stream and waits for the serving threads.
  void stop();

  int port() const;
  const std::string& token() const;
  std::string origin() const;  // http://127.0.0.1:PORT
  // The address that opens a page, with the token: http://127.0.0.1:PORT/index.html?token=T
  std::string page_url(std::string_view page = "index.html") const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes as 64 hexadecimal digits.
std::string make_token();

}  // namespace tw::shell
