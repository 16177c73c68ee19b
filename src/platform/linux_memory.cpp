#include "platform/memory.h"

#include <mimalloc.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>

namespace tw::platform {

namespace {

// mimalloc 2.0 decommits the pages a thread frees only after a delay, and only when that thread
// allocates from the same part of its memory again, which an idle thread never does; a forced
// collect does not run those decommits either. So while a give-back runs, the delay is off: what
// the give-back frees goes back to the system at once. (The delay is one setting for the process:
// frees of other threads in that moment go back at once too, which costs them nothing but time.)
std::mutex g_now_mu;
int g_now = 0;
long g_delay = 0;

class DecommitNow {
 public:
  DecommitNow() {
    std::lock_guard lk(g_now_mu);
    if (g_now++ == 0) {
      g_delay = mi_option_get(mi_option_decommit_delay);
      mi_option_set(mi_option_decommit_delay, 0);
    }
  }
  ~DecommitNow() {
    std::lock_guard lk(g_now_mu);
    if (--g_now == 0) mi_option_set(mi_option_decommit_delay, g_delay);
  }
  DecommitNow(const DecommitNow&) = delete;
  DecommitNow& operator=(const DecommitNow&) = delete;
};

}  // namespace

void give_back_free_memory(const std::function<void()>& let_go) {
  DecommitNow now;
  if (let_go) let_go();
  mi_collect(true);
}

// The blocks one thread has handed off and that are not let go of yet.
struct HandedOff::Count {
  std::mutex mu;
  std::condition_variable gone;
  std::size_t held = 0;
};

namespace {

// The longest an idle thread waits for what it handed off before it hands back anyway.
constexpr auto kHandedOffWait = std::chrono::seconds(1);

thread_local bool t_give_back = false;

const std::shared_ptr<HandedOff::Count>& handed_off_here() {
  thread_local const std::shared_ptr<HandedOff::Count> count = std::make_shared<HandedOff::Count>();
  return count;
}

}  // namespace

HandedOff::HandedOff() : count_(handed_off_here()) {
  std::lock_guard lk(count_->mu);
  ++count_->held;
}

HandedOff::~HandedOff() {
  std::lock_guard lk(count_->mu);
  if (--count_->held == 0) count_->gone.notify_all();
}

void give_back_when_idle() { t_give_back = true; }
bool give_back_due() { return t_give_back; }

void give_back_if_marked() {
  if (!t_give_back) return;
  t_give_back = false;
  {
    const auto& c = handed_off_here();
    std::unique_lock lk(c->mu);
    c->gone.wait_for(lk, kHandedOffWait, [&] { return c->held == 0; });
  }
  give_back_free_memory();
}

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
