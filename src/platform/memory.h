// The process's memory: what it has freed handed back to the system.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tw::platform {

// Returns memory that was freed but is still kept by the allocator (the program's is mimalloc) to
// the system, so that a burst that has ended leaves the resident size as it was; `let_go`, when
// given, is run first, and what it frees goes back too. Costs a pass over this thread's pages of
// the allocator: for after a large release, not for a hot path. The allocator hands back only
// what this thread took, and what other threads freed of it.
void give_back_free_memory(const std::function<void()>& let_go = {});

// Marks this thread as one that made and let go of much memory (a large message): its next
// give_back_if_marked hands its free memory back. A pool thread does that as it goes idle, once
// what its task held is gone too (and what it handed off, HandedOff).
void give_back_when_idle();
bool give_back_due();
void give_back_if_marked();

// A block this thread made and handed to another thread to let go of (a large reply that a
// page's socket copies into its own memory): while one is held, the thread's give_back_if_marked
// waits for it, a moment at most, since what another thread frees of this thread's memory goes
// back only when this thread hands back after it. Let go of on any thread.
class HandedOff {
 public:
  HandedOff();
  ~HandedOff();
  HandedOff(const HandedOff&) = delete;
  HandedOff& operator=(const HandedOff&) = delete;
  struct Count;

 private:
  std::shared_ptr<Count> count_;
};

}  // namespace tw::platform
