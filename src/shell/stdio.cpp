#include "shell/stdio.h"

#include "commands/dispatch.h"
#include "core/log.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <iostream>
#include <mutex>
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

void write_line(std::string line) {
  line += '\n';
  Channel& c = channel();
  std::lock_guard lk(c.mu);
  std::string_view s = line;
  while (!s.empty()) {
    ssize_t w = ::write(c.fd, s.data(), s.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the reader has gone; nothing more can be said
    s.remove_prefix(static_cast<std::size_t>(w));
  }
}

// A reply given as text goes into the line as it is.
std::string reply_line(const json::value& id, bool ok, const cmd::Reply& r) {
  std::string out;
  if (const std::string* text = r.text()) out.reserve(text->size() + 64);
  json::Writer w(out);
  w.begin_object().key("id").val(id).key(ok ? "ok" : "err");
  r.write(w);
  w.end_object();
  return out;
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

// One event line, its payload written by `payload` into the writer.
template <class Payload>
void event_line(std::string_view event, const std::optional<std::string>& window, std::size_t size_hint,
                Payload&& payload) {
  std::string out;
  out.reserve(size_hint + event.size() + 48);
  json::Writer w(out);
  w.begin_object().key("event").str(event).key("payload");
  payload(w);
  w.key("window");
  if (window) w.str(*window);
  else w.null();
  w.end_object();
  write_line(std::move(out));
}

}  // namespace

void stdio_emit(std::string_view event, const json::value& payload,
                const std::optional<std::string>& window) {
  event_line(event, window, 0, [&](json::Writer& w) { w.val(payload); });
}

void stdio_emit_text(std::string_view event, std::string_view payload, const std::optional<std::string>& window) {
  event_line(event, window, payload.size(), [&](json::Writer& w) { w.raw(payload); });
}

int run_stdio(const std::function<void(const json::object&)>& on_shell_event) {
  stdio_claim_stdout();
  // The requests are read through std::cin alone: no need to keep it in step with C stdio.
  std::ios::sync_with_stdio(false);
  auto flight = std::make_shared<InFlight>();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) {
      std::string why = parsed ? "not a JSON object" : parsed.error();
      write_line(reply_line(nullptr, false, json::value(fmt::format("invalid request: {}", why))));
      continue;
    }
    const json::object& req = parsed->get_object();
    if (req.contains("shell")) {
      if (on_shell_event) on_shell_event(req);
      continue;
    }
    json::value id = req.contains("id") ? req.at("id") : json::value(nullptr);
    const json::value* cmd = req.if_contains("cmd");
    if (cmd == nullptr || !cmd->is_string()) {
      write_line(reply_line(id, false, json::value("invalid request: `cmd` must be a string")));
      continue;
    }
    json::value args = req.contains("args") ? req.at("args") : json::value(json::object());
    std::string window = "main";
    if (const json::value* w = req.if_contains("window"); w && w->is_string()) window = w->get_string();
    {
      std::lock_guard lk(flight->mu);
      ++flight->n;
    }
    cmd::invoke(std::string_view(cmd->get_string()), std::move(args), std::move(window),
                [flight, id = std::move(id)](bool ok, cmd::Reply r) {
                  write_line(reply_line(id, ok, r));
                  std::lock_guard lk(flight->mu);
                  if (--flight->n == 0) flight->cv.notify_all();
                });
  }
  std::unique_lock lk(flight->mu);
  flight->cv.wait(lk, [&] { return flight->n == 0; });
  return 0;
}

}  // namespace tw::shell
