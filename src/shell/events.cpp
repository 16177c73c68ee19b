#include "shell/events.h"

#include <algorithm>

namespace tw::shell {

std::uint64_t EventHub::subscribe(const std::string& window, Deliver deliver) {
  std::lock_guard lk(mu_);
  std::uint64_t id = next_id_++;
  subs_.push_back(Sub{id, window, std::move(deliver)});
  return id;
}

void EventHub::unsubscribe(std::uint64_t id) {
  std::lock_guard lk(mu_);
  std::erase_if(subs_, [id](const Sub& s) { return s.id == id; });
}

void EventHub::set_sink(Sink sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

std::string EventHub::message(std::string_view event, const json::value& payload) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("event").str(event).key("payload").val(payload).end_object();
  return out;
}

void EventHub::emit(std::string_view event, const json::value& payload,
                    const std::optional<std::string>& window) {
  const SharedText msg = SharedText::made(message(event, payload));
  std::vector<Deliver> to;
  Sink sink;
  {
    std::lock_guard lk(mu_);
    for (const auto& s : subs_)
      if (!window || s.window == *window) to.push_back(s.deliver);
    sink = sink_;
  }
  // Outside the lock: a delivery may (un)subscribe.
  for (const auto& d : to) d(msg);
  if (sink) sink(event, payload, window);
}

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
