#include "platform/memory.h"

#include <mimalloc.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace tw::platform {

void give_back_free_memory() { mi_collect(true); }

namespace {
thread_local bool t_give_back = false;
}

void give_back_when_idle() { t_give_back = true; }
bool give_back_due() { return t_give_back; }

void give_back_if_marked() {
  if (!t_give_back) return;
  t_give_back = false;
  mi_collect(true);
}

void* system_pages(std::size_t bytes) {
  void* at = ::mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

void free_system_pages(void* at, std::size_t bytes) { ::munmap(at, bytes == 0 ? 1 : bytes); }

std::unique_ptr<SystemBytes> SystemBytes::copy_of(std::string_view bytes) {
  const std::size_t mapped = bytes.empty() ? 1 : bytes.size();
  void* at = system_pages(mapped);
  if (!at) return nullptr;
  std::memcpy(at, bytes.data(), bytes.size());
  std::unique_ptr<SystemBytes> out(new (std::nothrow) SystemBytes(at, bytes.size(), mapped));
  if (!out) free_system_pages(at, mapped);
  return out;
}

SystemBytes::~SystemBytes() { free_system_pages(at_, mapped_); }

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
