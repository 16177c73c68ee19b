// The loopback transport: serves the page, the asset route and one WebSocket per open page on
// 127.0.0.1, at the port of the last run when it is free (shell/page_port.h), else at a random one. Every request must name the exact Host 127.0.0.1:PORT; a request
// from another origin is refused. The page's own files hold no secret and are served without
// the run's token; the socket needs the token and each asset address a capability made from it.
//
//   GET /<file>                    the page's files; HTML pages get the page library's bootstrap
//   GET /asset/<path>?cap=C        a file of the user's within the asset scope, ranges served;
//                                  C = asset_capability(token, path)
//   GET /ipc?window=W&token=T      upgraded to the page's WebSocket:
//     page -> native  {"cmd":…,"callback":N,"error":M,…args}   a call (any number in flight)
//                     {"emit":…,"payload":P}                   a page event to every window
//     native -> page  {"callback":N|M,"ok":B,"payload":V}      the reply, in any order
//                     {"event":…,"payload":P}                  an event of the window
//     without the upgrade: 426, or 403 when T is not this run's token (a page left open over a
//     restart asks so once its socket is refused, and stops seeking one)
//
// A small fixed pool of I/O threads serves the sockets, each socket staying on the one it was
// given (what a socket holds is that thread's memory, handed back by it); replies of
// asynchronous commands are handed to the socket from whatever thread ends the command. Limits hold without a token: the
// size and count of header fields, time to the first byte and to the end of the request head,
// request bodies (chunked ones included), open sockets (the oldest without the token are dropped
// first), ranges. While what a socket owes its page (calls not yet answered, replies and events
// not yet written) is past a mark, the socket's further messages are not read, until enough has
// gone out. Replies and events a page has not read are held up to a limit per socket and one for
// all sockets together: over it, the socket that holds the most is closed and what it held is let
// go of and given back to the system.
#pragma once

#include "commands/dispatch.h"
#include "core/json.h"
#include "core/loopback.h"
#include "shell/events.h"
#include "shell/page_assets.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

struct ServerHooks {
  // A command of the page.
  std::function<void(std::string name, json::value args, std::string window, cmd::ReplyFn reply)> call;
  // One of the shell's own calls ("shell:…" names): window operations, the version.
  std::function<void(std::string op, json::object args, std::string window, cmd::ReplyFn reply)> shell_call;
  // Whether a window of this label exists.
  std::function<bool(std::string_view label)> has_window;
};

struct ServerLimits {
  std::size_t io_threads = 2;
  std::size_t header_bytes = 16 * 1024;  // the whole request head
  std::size_t header_fields = 100;
  std::uint64_t body_bytes = 64 * 1024;  // no route takes a body
  std::chrono::milliseconds idle{30'000};  // an open socket before its next request begins
  std::chrono::milliseconds head{10'000};  // a request, once begun, until its end
  std::chrono::milliseconds write{60'000};  // one piece of a response
  std::chrono::milliseconds socket_idle{60'000};  // a page's socket that answers no ping
  std::size_t connections = 256;  // open sockets at once
  std::size_t ranges = 8;  // byte ranges in one request
  std::size_t message_bytes = 64u << 20;  // one message of a page
  // Past this many bytes of calls not yet answered and of replies and events not yet written, a
  // page's socket is not read until they have gone out (a reply of any size still goes whole).
  std::size_t pending_mark = 8u << 20;
  std::size_t queued_bytes = 64u << 20;  // replies and events a page has not read yet
  std::size_t queued_total_bytes = 64u << 20;  // the same, of all pages together
};

class HttpServer {
 public:
  HttpServer(PageAssets assets, EventHub& hub, ServerHooks hooks, std::string vendor_origin,
             ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 at `wanted_port` when it is free, else at a random port, and serves on
  // threads of its own.
  std::expected<void, std::string> start(std::uint16_t wanted_port = 0);
  // Closes every socket and waits for the serving threads.
  void stop();

  int port() const;
  const std::string& token() const;
  std::string origin() const;  // http://127.0.0.1:PORT
  // The address that opens a page, the token in its fragment (never sent to a server):
  // http://127.0.0.1:PORT/index.html#token=T
  std::string page_url(std::string_view page = "index.html") const;
  // Sockets open now (pages, requests in progress, idle keep-alive connections).
  std::size_t open_sockets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes as 64 hexadecimal digits (loopback::make_secret); no random bytes end the run.
std::string make_token();

// The asset route's capability for one path: HMAC-SHA256 of the path's UTF-8 bytes under the
// token, as 64 lower-case hexadecimal digits. The page library computes the same.
std::string asset_capability(std::string_view token, std::string_view path);

// The asset route's ranges (one range, 416 rules) are the loopback pieces'.
using loopback::plan_range;
using loopback::RangeAnswer;

}  // namespace tw::shell
