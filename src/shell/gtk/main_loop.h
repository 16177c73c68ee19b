// The GTK host's main thread: every GTK call runs there. Other threads hand work over with
// `post_main` (fire and forget) or `call_main` (wait for the answer, within a limit).
#pragma once

#include <glib-object.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string_view>

namespace tw::shell::gtk {

// A plain function (a lambda without captures, given with a leading +) as a signal handler.
template <class Fn>
GCallback to_cb(Fn* f) {
  return reinterpret_cast<GCallback>(f);
}

// A line of the host's trace: when $TW_GTK_TRACE names a file, what the host did (page calls
// by name and outcome, windows shown and hidden, window events) is appended there, one thing a
// line, for tests and diagnosis. Arguments and replies are never written.
void trace(std::string_view line);

// True on the thread that runs the GTK main loop.
bool on_main_thread();
// Marks the calling thread as the main thread (before the loop starts).
void claim_main_thread();

// Runs `task` on the main thread after what is queued there already.
void post_main(std::function<void()> task);

// Runs `fn` on the main thread and returns its result: at once when called there, else after
// the main loop has run it. Gives none when it has not run within `limit`, so a main thread
// that is itself waiting for the caller cannot hold it for good.
template <class T>
std::optional<T> call_main(std::function<T()> fn,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  if (on_main_thread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  post_main([fn = std::move(fn), done] { done->set_value(fn()); });
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace tw::shell::gtk
