// The client of a long-lived engine process spoken to in JSON lines: the helper engine, the music
// service and every later engine of that kind. The caller gives how a run starts and its rules;
// the client does ids, runs, time-outs, late replies and stops.
//
// A run is one engine process, numbered from 1. It starts on the first request that finds none
// (and on the first after it ended). Each request is one JSON object a line on the engine's
// standard input with an "id" added (in place when the caller gave one, else last); the engine
// answers with an object that carries that id, in any order, and may write progress objects
// ({"ev":"progress",…}) at any time. A reply nobody waits for any more (its request timed out),
// or one for a request written to another run, is dropped. When a run ends, only the requests
// written to it fail; a request that cannot be written ends its run.
//
//   core::LineEngine::Options o;
//   o.launch = []() -> std::expected<platform::Launch, std::string> {
//     platform::Launch l;                  // program, arguments, environment, folder, error file
//     l.program = engine; l.args = {"serve"};
//     l.err = platform::Output::to_file(log_path, /*append=*/false);
//     return l;                            // or the request's error: "not_installed"
//   };
//   o.on_progress = [](json::object line) { emit(std::move(line)); };
//   o.words = {.exited = "exited", .write_failed = "engine", .start_failed = "engine: "};
//   core::LineEngine engine(std::move(o));
//   auto r = engine.request({{"cmd", "probe"}}, std::chrono::seconds(60));
//   if (!r) return r.error();              // "timeout", the caller's words, the engine's "error"
//
// Any number of threads may wait at once; a request blocks its thread until its reply, its
// time-out or the end of its run. Callbacks run on the run's reader thread and must not block
// (nor send requests and wait for them).
//
// Locks: the engine lock (the running process and its input) and the pending lock (id → waiting
// caller); the engine lock is taken first where both are held. The reader takes only the
// pending lock.
#pragma once

#include "core/json.h"
#include "platform/process.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw::core {

// The whole reply object (with "id", "ok" and the command's own keys), or the error text.
using LineReply = std::expected<json::object, std::string>;

// The request line: the request's keys in their order, then "id" (set in place when the request
// has one), compact, non-ASCII characters as they are, and a line feed.
std::string request_line(json::object request, std::uint64_t id);

class LineEngine {
 public:
  // A progress line, whole.
  using Progress = std::function<void(json::object line)>;

  // The engine's own words: the errors the requests get and the lines written to the log. An
  // empty log text is not logged.
  struct Words {
    std::string exited = "exited";  // the run ended before it answered
    std::string write_failed;       // the request could not be written (its run is ended)
    std::string start_failed;       // put before the system's text when the process cannot start
    std::string timeout = "timeout";
    std::string held = "held";      // the hold flag stayed set past its budget
    std::string log_started, log_ended;
    std::string log_bad_utf8;       // a line that is not UTF-8 came
    std::string log_skipped;        // put before a line that fits no form (the first ones only)
    std::string log_skipped_more;   // after those: no more are logged for this run
  };

  // What a line that is not UTF-8 does: ends its run (whose answers can no longer be trusted,
  // and whose waiting requests fail), or is skipped.
  enum class BadUtf8 { end_run, skip };

  struct Options {
    // Made at each start. The client adds the input pipe, the reading of the output and the end
    // of the run; the rest (program, arguments, environment, folder, standard error, priority)
    // is the caller's. Its error is the request's error as it stands.
    std::function<std::expected<platform::Launch, std::string>()> launch;
    // Progress lines that no request of its own takes (see Call).
    Progress on_progress;
    // While set, requests wait before they go out, polling at most `hold_polls` times for the
    // whole request; then they fail with words.held. None: they never wait.
    const std::atomic<bool>* hold = nullptr;
    std::chrono::milliseconds hold_poll{100};
    unsigned hold_polls = 1200;
    BadUtf8 bad_utf8 = BadUtf8::end_run;
    Words words;
  };

  // One request's own rules.
  struct Call {
    // From the moment its line was written; a reply that comes later is dropped.
    std::chrono::milliseconds timeout;
    // Progress lines that carry this request's id, instead of Options::on_progress.
    Progress on_progress;
  };

  explicit LineEngine(Options options);
  // Ends the engine, as stop() does.
  ~LineEngine();
  LineEngine(const LineEngine&) = delete;
  LineEngine& operator=(const LineEngine&) = delete;

  // Sends one request and waits for its reply. The reply object when its "ok" is true; else its
  // "error" text ("error" when it gives none), or one of the words.
  LineReply request(json::object request, Call call);
  LineReply request(json::object request, std::chrono::milliseconds timeout) {
    return this->request(std::move(request), Call{timeout, {}});
  }

  // Ends the engine's process group, if one runs, and waits until it has exited; the requests
  // waiting on it get words.exited. The next request starts a new run.
  void stop();

  // Requests written and not yet answered.
  std::size_t waiting() const;
  // The running engine's process id; none when none was started or it was stopped.
  std::optional<int> pid() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::core
