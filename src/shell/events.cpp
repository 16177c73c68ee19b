/*
 * Hands each event to the pages subscribed to its window and to a sink set beside them. Both emit
 * forms go through receivers, which copies the matching callbacks and the sinks under the mutex;
 * they then build one shared message and call the copies with the mutex released. The mutex guards
 * the subscription list, the id counter and the sinks.
 */
#include "shell/events.h"

#include <algorithm>

namespace tw::shell {

std::uint64_t EventHub::subscribe(const std::string& window, Deliver deliver) {
  std::lock_guard lk(mu_);
  std::uint64_t id = next_id_++;
  subs_.push_back(Sub{id, window, std::move(deliver)});
  return id;
}

// An emit that copied its receivers before this took the lock can still call the removed callback
// afterwards, so what a callback captures must stay usable until that emit ends.
void EventHub::unsubscribe(std::uint64_t id) {
  std::lock_guard lk(mu_);
  std::erase_if(subs_, [id](const Sub& s) { return s.id == id; });
}

void EventHub::set_sink(Sink sink, TextSink text_sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
  text_sink_ = std::move(text_sink);
}

std::string EventHub::message(std::string_view event, const json::value& payload) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("event").str(event).key("payload").val(payload).end_object();
  return out;
}

std::string EventHub::message_text(std::string_view event, std::string_view payload) {
  std::string out;
  // The framing around name and payload takes 23 characters, so 24 spares a reallocation unless
  // the name needs escaping.
  out.reserve(payload.size() + event.size() + 24);
  json::Writer w(out);
  w.begin_object().key("event").str(event).key("payload").raw(payload).end_object();
  return out;
}

std::vector<EventHub::Deliver> EventHub::receivers(const std::optional<std::string>& window, Sink* sink,
                                                   TextSink* text_sink) const {
  std::vector<Deliver> to;
  std::lock_guard lk(mu_);
  for (const auto& s : subs_)
    if (!window || s.window == *window) to.push_back(s.deliver);
  if (sink) *sink = sink_;
  if (text_sink) *text_sink = text_sink_;
  return to;
}

void EventHub::emit(std::string_view event, const json::value& payload,
                    const std::optional<std::string>& window) {
  Sink sink;
  auto to = receivers(window, &sink, nullptr);
  // Outside the lock: a delivery may (un)subscribe. The message is written only for a page
  // that takes it.
  if (!to.empty()) {
    const SharedText msg = SharedText::made(message(event, payload));
    for (const auto& d : to) d(msg);
  }
  if (sink) sink(event, payload, window);
}

void EventHub::emit_text(std::string_view event, const std::shared_ptr<const std::string>& payload,
                         const std::optional<std::string>& window) {
  Sink sink;
  TextSink text_sink;
  auto to = receivers(window, &sink, &text_sink);
  if (!to.empty()) {
    const SharedText msg = SharedText::made(message_text(event, *payload));
    for (const auto& d : to) d(msg);
  }
  // The text sink goes first, so an event reaches one sink and not both, and the payload is parsed
  // only for the plain sink.
  if (text_sink) {
    text_sink(event, *payload, window);
  } else if (sink) {
    auto v = json::parse(*payload);
    // Text that does not parse reaches the sink as null, while the pages got it unchanged.
    sink(event, v ? *v : json::value(nullptr), window);
  }
}

// The sinks stay set, so later emits still reach them.
void EventHub::close_all() {
  std::lock_guard lk(mu_);
  subs_.clear();
}

std::size_t EventHub::subscribers(const std::string& window) const {
  std::lock_guard lk(mu_);
  return static_cast<std::size_t>(
      std::count_if(subs_.begin(), subs_.end(), [&](const Sub& s) { return s.window == window; }));
}

}  // namespace tw::shell
