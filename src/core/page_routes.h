// Routes of the page's own server that a feature answers (the link preview's "/p/…"): the
// feature registers a handler for a path prefix, and the page server hands it every request
// whose target begins with that prefix, after the server's own Host and Origin checks and
// within its limits (head size, times, open sockets). The handler writes the whole answer, head
// included, as raw bytes; the server writes them on its own I/O threads and closes the
// connection when the handler says the answer is complete. The shell consults this table, so
// it stays free of features.
//
//   page_routes::serve("/p/", [](page_routes::Request rq, std::shared_ptr<page_routes::Reply> out) {
//     out->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
//                [out](bool) { out->finish(); });
//   });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::page_routes {

struct Request {
  std::string method;                // as sent: "GET", "get", "POST" …
  std::string target;                // the raw target, query included
  std::optional<std::string> range;  // the last Range header's value
};

// One answer on its connection. Every call may come from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  // Writes bytes as they are; `done` runs once they are written (false: the peer has gone, the
  // write timed out, or the answer was already finished). One write at a time: the next waits
  // for the last one's `done`.
  virtual void write(std::string bytes, std::function<void(bool ok)> done) = 0;
  // The answer is complete: the connection is closed once what was written has gone out.
  virtual void finish() = 0;
  // The request showed the route's capability: the connection is not dropped first when the
  // server is full.
  virtual void trust() = 0;
  // Whether the connection is still there to write to.
  virtual bool open() const = 0;
};

using Handler = std::function<void(Request, std::shared_ptr<Reply>)>;

// Answers every request whose target begins with `prefix` (a later registration of the same
// prefix replaces the earlier one).
void serve(std::string prefix, Handler handler);
// The handler of a target, if any.
std::optional<Handler> handler_for(std::string_view target);

// The page server's address (http://127.0.0.1:PORT), set by the shell once it listens; empty
// before, and in runs without a page server.
void set_origin(std::string origin);
std::string origin();

}  // namespace tw::page_routes
