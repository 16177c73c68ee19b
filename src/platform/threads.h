// Threads with a stack of a chosen size: the task pool's, which run many at once and need far
// less than the system's default (8 MiB of address space each).
#pragma once

#include <cstddef>
#include <functional>

namespace tw::platform {

// Starts `body` on a detached thread whose stack is `stack_bytes` (at least the system's
// least); false when the system refuses a thread now (the body is not run).
bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes);

}  // namespace tw::platform
