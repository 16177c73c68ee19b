#include "shell/stdio.h"

#include "commands/dispatch.h"
#include "core/app.h"
#include "core/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <new>
#include <sys/uio.h>
#include <unistd.h>

namespace tw::shell {

namespace {

// The JSON-line channel. Every line goes out whole under the mutex, so replies and events from
// many threads never interleave within a line.
struct Channel {
  std::mutex mu;
  int fd = STDOUT_FILENO;
  bool claimed = false;
};
Channel& channel() {
  static Channel* c = new Channel();  // never destroyed: tasks may still reply at exit
  return *c;
}

// Writes bytes whole under the channel's lock; takes no memory.
void write_bytes(std::string_view s) {
  Channel& c = channel();
  std::lock_guard lk(c.mu);
  while (!s.empty()) {
    ssize_t w = ::write(c.fd, s.data(), s.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the reader has gone; nothing more can be said
    s.remove_prefix(static_cast<std::size_t>(w));
  }
}

void write_line(std::string line) {
  line += '\n';
  write_bytes(line);
}

// Writes the pieces one after the other as one line's bytes, whole, under the channel's lock.
void write_pieces(std::array<std::string_view, 3> pieces) {
  std::array<iovec, 3> iov{};
  for (std::size_t i = 0; i < pieces.size(); ++i) iov[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
  iovec* at = iov.data();
  int left = static_cast<int>(iov.size());
  Channel& c = channel();
  std::lock_guard lk(c.mu);
  while (left > 0) {
    if (at->iov_len == 0) {
      ++at, --left;
      continue;
    }
    ssize_t w = ::writev(c.fd, at, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the reader has gone
    for (auto n = static_cast<std::size_t>(w); n > 0;) {
      const std::size_t k = std::min(n, at->iov_len);
      at->iov_base = static_cast<char*>(at->iov_base) + k;
      at->iov_len -= k;
      n -= k;
      if (at->iov_len == 0) ++at, --left;
    }
  }
}

std::string reply_line(const json::value& id, bool ok, const cmd::Reply& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("id").val(id).key(ok ? "ok" : "err");
  r.write(w);
  w.end_object();
  return out;
}

// A reply's line. One given as text is written from where its maker keeps it, between the
// line's head and its end, without a copy.
void write_reply(const json::value& id, bool ok, const cmd::Reply& r) {
  const std::string* text = r.text();
  if (!text) return write_line(reply_line(id, ok, r));
  std::string head = R"({"id":)";
  {
    json::Writer w(head);
    w.val(id);
  }
  head += ok ? R"(,"ok":)" : R"(,"err":)";
  write_pieces({head, *text, "}\n"});
}

// The failure of a call whose reply could not be made for want of memory, written without
// taking any: the caller still gets its answer.
void write_out_of_memory(const json::value& id) {
  char buf[96];
  const char* tail = R"(,"err":"out of memory"})" "\n";
  char* end = buf;
  if (id.is_int64()) end = fmt::format_to_n(buf, 40, R"({{"id":{})", id.get_int64()).out;
  else if (id.is_uint64()) end = fmt::format_to_n(buf, 40, R"({{"id":{})", id.get_uint64()).out;
  else end = fmt::format_to_n(buf, 40, R"({{"id":null)").out;
  end = std::copy(tail, tail + std::strlen(tail), end);
  write_bytes(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

// Calls still running; at the end of input the transport waits for them.
struct InFlight {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t n = 0;
};

}  // namespace

void stdio_claim_stdout() {
  Channel& c = channel();
  std::lock_guard lk(c.mu);
  if (c.claimed) return;
  c.claimed = true;
  std::cout.flush();
  std::fflush(stdout);
  int fd = ::dup(STDOUT_FILENO);
  if (fd < 0) return;  // keep writing to stdout itself
  c.fd = fd;
  // What else prints to standard output (the log's echo) now goes to standard error.
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

namespace {

// One event line into `out`, its payload written by `payload` into the writer.
template <class Payload>
void event_line_into(std::string& out, std::string_view event, const std::optional<std::string>& window,
                     Payload&& payload) {
  json::Writer w(out);
  w.begin_object().key("event").str(event).key("payload");
  payload(w);
  w.key("window");
  if (window) w.str(*window);
  else w.null();
  w.end_object();
}

}  // namespace

void stdio_emit(std::string_view event, const json::value& payload,
                const std::optional<std::string>& window) {
  std::string out;
  event_line_into(out, event, window, [&](json::Writer& w) { w.val(payload); });
  write_line(std::move(out));
}

// The payload is written from where its maker keeps it, between the line's head and its end.
void stdio_emit_text(std::string_view event, std::string_view payload, const std::optional<std::string>& window) {
  std::string line;
  std::size_t at = 0;
  event_line_into(line, event, window, [&](json::Writer& w) {
    at = line.size();
    w.raw("");
  });
  line += '\n';
  const std::string_view l = line;
  write_pieces({l.substr(0, at), payload, l.substr(at)});
}

namespace {

// One request line: handed to the dispatcher, or answered here when it is not a request.
void take_line(const std::string& line, const std::shared_ptr<InFlight>& flight,
               const std::function<void(const json::object&)>& on_shell_event) {
  json::value id = nullptr;
  bool counted = false;
  try {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) {
      std::string why = parsed ? "not a JSON object" : parsed.error();
      write_line(reply_line(nullptr, false, json::value(fmt::format("invalid request: {}", why))));
      return;
    }
    const json::object& req = parsed->get_object();
    if (req.contains("shell")) {
      if (on_shell_event) on_shell_event(req);
      return;
    }
    if (req.contains("id")) id = req.at("id");
    const json::value* cmd = req.if_contains("cmd");
    if (cmd == nullptr || !cmd->is_string()) {
      write_line(reply_line(id, false, json::value("invalid request: `cmd` must be a string")));
      return;
    }
    json::value args = req.contains("args") ? req.at("args") : json::value(json::object());
    std::string window = "main";
    if (const json::value* w = req.if_contains("window"); w && w->is_string()) window = w->get_string();
    {
      std::lock_guard lk(flight->mu);
      ++flight->n;
      counted = true;
    }
    cmd::invoke(std::string_view(cmd->get_string()), std::move(args), std::move(window),
                [flight, id](bool ok, cmd::Reply r) {
                  try {
                    write_reply(id, ok, r);
                  } catch (const std::bad_alloc&) {
                    write_out_of_memory(id);
                  }
                  reply_sent();
                  std::lock_guard lk(flight->mu);
                  if (--flight->n == 0) flight->cv.notify_all();
                });
  } catch (const std::bad_alloc&) {
    // The call could not be taken in: it is answered, and the next line is read.
    if (counted) {
      std::lock_guard lk(flight->mu);
      if (--flight->n == 0) flight->cv.notify_all();
    }
    write_out_of_memory(id);
  }
}

}  // namespace

int run_stdio(const std::function<void(const json::object&)>& on_shell_event) {
  stdio_claim_stdout();
  // The requests are read through std::cin alone: no need to keep it in step with C stdio.
  std::ios::sync_with_stdio(false);
  auto flight = std::make_shared<InFlight>();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    take_line(line, flight, on_shell_event);
  }
  std::unique_lock lk(flight->mu);
  flight->cv.wait(lk, [&] { return flight->n == 0; });
  return 0;
}

}  // namespace tw::shell
