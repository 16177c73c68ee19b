#include "platform/threads.h"

#include <algorithm>
#include <memory>
#include <new>
#include <pthread.h>

namespace tw::platform {

bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  std::unique_ptr<std::function<void()>> held;
  try {
    held = std::make_unique<std::function<void()>>(std::move(body));
  } catch (const std::bad_alloc&) {
    return false;
  }
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN));
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  const int rc = ::pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
        (*fn)();
        return nullptr;
      },
      held.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  held.release();  // the thread owns it now
  return true;
}

}  // namespace tw::platform
