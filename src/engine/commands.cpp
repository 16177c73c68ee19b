#include "engine/commands.h"

#include "commands/registry.h"
#include "engine/gpu.h"

namespace tw {

void register_engine_commands() {
  // Both are asynchronous: the tool runs on the task pool. Neither ever fails: no card, no tool
  // and a tool that hangs all give null.
  cmd::bind("gpu_info", [](const cmd::Args&) -> cmd::Result {
    auto card = engine::gpu_probe_cached();
    return card ? json::value(card->to_json()) : json::value(nullptr);
  });
  cmd::bind("gpu_free", [](const cmd::Args&) -> cmd::Result {
    auto gib = engine::probe_gpu_free();
    return gib ? json::value(*gib) : json::value(nullptr);
  });
}

}  // namespace tw
