// The helper engine host: the one long-lived engine process that AI search talks to.
//
// The engine is <data root>/helper/cfhelper/cfhelper, started as `cfhelper serve` on the first
// request (and on the first request after it ended), with its model files checked first. Each
// request is one JSON object a line on its standard input, with an "id" added; the engine
// answers each with an object that carries that id and "ok", in any order, and may write
// progress objects ({"ev":"progress","done":D,"total":T,…}) at any time, which go to every
// window as `sfx-ai-progress`. Its standard error is <data root>/corvel_helper.log, emptied at
// each start.
//
// Any number of threads may wait on requests at once; a request blocks its thread until its
// reply, its time-out or the end of the engine, so callers run it from the task pool or a thread
// of their own:
//
//   json::object req{{"cmd", "search"}, {"text", text}, {"limit", limit}, {"qx", nullptr}};
//   auto r = engine::helper_request(std::move(req), std::chrono::seconds(60));
//   if (!r) return std::unexpected(r.error());   // "timeout", "helper exited", "models", …
//   return json::value(std::move(*r));            // {"items":[…],"id":12,"ok":true}
//
// Errors: "modules" (module files were still being replaced after 120 s), "no LOCALAPPDATA" (no
// data root), "models" (a model file is missing and the engine had to start), "helper" (no
// executable, or the request could not be written), "helper: <system text>" (the start failed),
// "timeout", "helper exited" (the engine ended before it answered), and the engine's own "error"
// text of a reply whose "ok" is not true ("error" when it gives none).
#pragma once

#include "core/json.h"
#include "core/line_engine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw::engine {

namespace fs = std::filesystem;

// The whole reply object (with "id", "ok" and the command's own keys), or the error text.
using Reply = core::LineReply;

// <data root>/helper/cfhelper/cfhelper when that file exists.
std::optional<fs::path> helper_exe_path(const fs::path& data_root);
// The same under the program's data root.
std::optional<fs::path> helper_exe_path();

// The thread count handed to the engine and its numeric libraries for a machine with this many
// logical processors: 2 up to 11 (and when the count is unknown), then a quarter, at most 6.
unsigned helper_thread_count(unsigned logical_processors);

// The request line the host writes (core/line_engine.h).
using core::request_line;

// A core::LineEngine with the helper engine's launch, words and modules hold.
class Helper {
 public:
  struct Options {
    // Where the engine, its models and its log live; none: every request fails.
    std::optional<fs::path> data_root;
    // Each progress line of the engine, on the engine's reader thread; it must not block.
    std::function<void(const json::object&)> on_progress;
    // While set, requests wait before they go out (see stop.h); none: they never wait.
    const std::atomic<bool>* modules_changing = nullptr;
    std::chrono::milliseconds modules_poll{100};
    unsigned modules_polls = 1200;
  };

  explicit Helper(Options options);
  // Ends the engine, as stop() does.
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Sends one request and waits for its reply at most `timeout` after the line was written. A
  // reply that comes later is dropped; the engine keeps running.
  Reply request(json::object request, std::chrono::milliseconds timeout);

  // Ends the engine, if one runs, and waits until it has exited; the requests waiting on it get
  // "helper exited". The next request starts a new one.
  void stop();

  // Requests sent and not yet answered.
  std::size_t waiting() const;
  // The running engine's process id; none when no engine was started or it was stopped.
  std::optional<int> engine_pid() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The program's host: the data root of core/folders, progress to every window, held back by
// engine::modules_changing(). Made on first use and never destroyed.
Helper& helper();

// helper().request: what every engine client of the program calls.
inline Reply helper_request(json::object request, std::chrono::milliseconds timeout) {
  return helper().request(std::move(request), timeout);
}

}  // namespace tw::engine
