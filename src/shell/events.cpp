#include "shell/events.h"

#include <algorithm>

namespace tw::shell {

std::optional<std::string> EventHub::Subscription::next(std::chrono::milliseconds wait) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, wait, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty() || closed_) return std::nullopt;
  std::string m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

void EventHub::Subscription::push(const std::string& msg) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    queue_.push_back(msg);
  }
  cv_.notify_one();
}

void EventHub::Subscription::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventHub::Subscription::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe(const std::string& window) {
  auto s = std::make_shared<Subscription>(window);
  std::lock_guard lk(mu_);
  subs_.push_back(s);
  return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& s) {
  s->close();
  std::lock_guard lk(mu_);
  std::erase(subs_, s);
}

void EventHub::set_sink(Sink sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

std::string EventHub::message(std::string_view event, const json::value& payload) {
  json::object o;
  o["event"] = json::string(event);
  o["payload"] = payload;
  return json::write(o);
}

void EventHub::emit(std::string_view event, const json::value& payload,
                    const std::optional<std::string>& window) {
  std::string msg = message(event, payload);
  Sink sink;
  {
    std::lock_guard lk(mu_);
    for (auto& s : subs_)
      if (!window || s->window() == *window) s->push(msg);
    sink = sink_;
  }
  if (sink) sink(event, payload, window);
}

void EventHub::close_all() {
  std::lock_guard lk(mu_);
  for (auto& s : subs_) s->close();
  subs_.clear();
}

std::size_t EventHub::subscribers(const std::string& window) const {
  std::lock_guard lk(mu_);
  return static_cast<std::size_t>(
      std::count_if(subs_.begin(), subs_.end(), [&](auto& s) { return s->window() == window; }));
}

}  // namespace tw::shell
