#include "engine/stop.h"

#include "engine/helper.h"

#include <array>
#include <mutex>

namespace tw::engine {

namespace {

constexpr std::size_t kSlots = static_cast<std::size_t>(StopSlot::link_mux) + 1;

struct Hooks {
  std::mutex mu;
  std::array<std::function<void()>, kSlots> slot;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

}  // namespace

void set_stop_hook(StopSlot slot, std::function<void()> hook) {
  Hooks& h = hooks();
  std::lock_guard lk(h.mu);
  h.slot[static_cast<std::size_t>(slot)] = std::move(hook);
}

void stop_engines_for_modules() {
  helper().stop();
  for (std::size_t i = 0; i < kSlots; ++i) {
    std::function<void()> hook;
    {
      Hooks& h = hooks();
      std::lock_guard lk(h.mu);
      hook = h.slot[i];
    }
    // Each hook takes its own feature's locks; none is held here while it runs.
    if (hook) hook();
  }
}

std::atomic<bool>& modules_changing() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace tw::engine
