// Events from the native side to the pages: to one window or to all. Each open page of a window
// holds a subscription (its socket); other transports add a sink.
#pragma once

#include "core/json.h"
#include "shell/shared_text.h"

#include <cstdint>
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
  // Takes one event message ({"event":…,"payload":…} as text, made once for every page); called
  // on the emitting thread, so it only hands the text on.
  using Deliver = std::function<void(const SharedText& msg)>;
  using Sink = std::function<void(std::string_view event, const json::value& payload,
                                  const std::optional<std::string>& window)>;
  // The sink's form for a payload given as JSON text.
  using TextSink = std::function<void(std::string_view event, const std::string& payload,
                                      const std::optional<std::string>& window)>;

  // Returns the subscription's number, for unsubscribe.
  std::uint64_t subscribe(const std::string& window, Deliver deliver);
  void unsubscribe(std::uint64_t id);
  // Called for every event besides the subscriptions (the stdio transport's lines).
  void set_sink(Sink sink, TextSink text_sink = {});

  // window: none means every window.
  void emit(std::string_view event, const json::value& payload,
            const std::optional<std::string>& window);
  // The same with the payload's JSON text, framed as it is.
  void emit_text(std::string_view event, const std::shared_ptr<const std::string>& payload,
                 const std::optional<std::string>& window);
  // Drops every subscription (the server is stopping).
  void close_all();
  std::size_t subscribers(const std::string& window) const;

  static std::string message(std::string_view event, const json::value& payload);
  static std::string message_text(std::string_view event, std::string_view payload);

 private:
  struct Sub {
    std::uint64_t id;
    std::string window;
    Deliver deliver;
  };
  mutable std::mutex mu_;
  std::vector<Sub> subs_;
  std::uint64_t next_id_ = 1;
  Sink sink_;
  TextSink text_sink_;
  // The subscribers of the window (every one for none), and the sinks.
  std::vector<Deliver> receivers(const std::optional<std::string>& window, Sink* sink, TextSink* text_sink) const;
};

}  // namespace tw::shell
