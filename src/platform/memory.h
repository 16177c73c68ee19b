// The process's memory: what it has freed handed back to the system, and bytes kept apart from
// the allocator.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace tw::platform {

// Returns memory that was freed but is still kept by the allocator (the program's is mimalloc) to
// the system, so that a burst that has ended leaves the resident size as it was. Costs a pass over
// the allocator's free pages: for after a large release, not for a hot path.
void give_back_free_memory();

// Marks this thread as one that made and let go of much memory (a large message, copied apart):
// its next give_back_if_marked hands its free memory back. A pool thread does that as it goes
// idle, once what its task held is gone too.
void give_back_when_idle();
bool give_back_due();
void give_back_if_marked();

// Whole pages from the system for `bytes` (null when it gives none), and their return: memory
// that goes back the moment it is let go of, whichever thread lets go of it.
void* system_pages(std::size_t bytes);
void free_system_pages(void* at, std::size_t bytes);

// Bytes in memory of their own from the system, not from the allocator's pools: handed back to
// the system the moment they are let go of, whichever thread does it. The allocator keeps
// memory that one thread frees of another's until that other thread allocates again, so large
// messages made on one thread and dropped on another (a page's unread replies) go here.
class SystemBytes {
 public:
  // A copy of `bytes`; null when the system gives no memory.
  static std::unique_ptr<SystemBytes> copy_of(std::string_view bytes);
  ~SystemBytes();
  SystemBytes(const SystemBytes&) = delete;
  SystemBytes& operator=(const SystemBytes&) = delete;
  std::string_view view() const { return {static_cast<const char*>(at_), size_}; }

 private:
  SystemBytes(void* at, std::size_t size, std::size_t mapped) : at_(at), size_(size), mapped_(mapped) {}
  void* at_;
  std::size_t size_, mapped_;
};

}  // namespace tw::platform
