// Events from the native side to the pages: to one window or to all. Each open page of a window
// holds a subscription (the server-sent event stream); other transports add a sink.
#pragma once

#include "core/json.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

class EventHub {
 public:
  // One page's queue of event messages ({"event":…,"payload":…} as text).
  class Subscription {
   public:
    explicit Subscription(std::string window) : window_(std::move(window)) {}
    const std::string& window() const { return window_; }
    // The next message, waiting at most `wait`; none on time-out or once closed.
    std::optional<std::string> next(std::chrono::milliseconds wait);
    void close();
    bool closed() const;

   private:
    friend class EventHub;
    void push(const std::string& msg);
    std::string window_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
  };

  using Sink = std::function<void(std::string_view event, const json::value& payload,
                                  const std::optional<std::string>& window)>;

  std::shared_ptr<Subscription> subscribe(const std::string& window);
  void unsubscribe(const std::shared_ptr<Subscription>& s);
  // Called for every event besides the subscriptions (the stdio transport's lines).
  void set_sink(Sink sink);

  // window: none means every window.
  void emit(std::string_view event, const json::value& payload,
            const std::optional<std::string>& window);
  // Ends every subscription (the server is stopping).
  void close_all();
  std::size_t subscribers(const std::string& window) const;

  static std::string message(std::string_view event, const json::value& payload);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Subscription>> subs_;
  Sink sink_;
};

}  // namespace tw::shell
