#include "platform/memory.h"

#include <mimalloc.h>

#include <cstddef>
#include <new>

namespace tw::platform {

void give_back_free_memory() { mi_collect(true); }

}  // namespace tw::platform

// The allocator's own operator new ends the process when memory runs out; these throw
// std::bad_alloc as the language has it, so a body that cannot get its memory fails (the
// dispatcher answers with a failure) while the rest of the program goes on. The blocks still
// come from mimalloc, and its operator delete frees them.
void* operator new(std::size_t n) {
  if (void* p = mi_malloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = mi_malloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return mi_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return mi_malloc(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = mi_malloc_aligned(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = mi_malloc_aligned(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return mi_malloc_aligned(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return mi_malloc_aligned(n, static_cast<std::size_t>(a));
}
