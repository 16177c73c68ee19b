#include "engine/stop.h"

#include "core/slot.h"
#include "engine/helper.h"

#include <array>

namespace tw::engine {

namespace {

constexpr std::size_t kSlots = static_cast<std::size_t>(StopSlot::link_mux) + 1;

std::array<core::Slot<void()>, kSlots> g_stop_hooks;

}  // namespace

void set_stop_hook(StopSlot slot, std::function<void()> hook) {
  g_stop_hooks[static_cast<std::size_t>(slot)].set(std::move(hook));
}

void stop_engines_for_modules() {
  helper().stop();
  // Each hook takes its own feature's locks; none is held here while it runs.
  for (const auto& hook : g_stop_hooks) hook();
}

std::atomic<bool>& modules_changing() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace tw::engine
