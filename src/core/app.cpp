#include "core/app.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tw {
namespace {
std::atomic<App*> g_app{nullptr};

struct FirstReply {
  std::atomic<bool> sent{false};
  std::mutex mu;
  std::condition_variable cv;
};
FirstReply& first_reply() {
  static FirstReply* f = new FirstReply;  // never destroyed: threads may wait at exit
  return *f;
}
}  // namespace

App* app() { return g_app.load(std::memory_order_acquire); }
void set_app(App* a) { g_app.store(a, std::memory_order_release); }

void reply_sent() {
  FirstReply& f = first_reply();
  if (f.sent.load(std::memory_order_acquire)) return;  // every later reply: one load
  {
    std::lock_guard lk(f.mu);
    f.sent.store(true, std::memory_order_release);
  }
  f.cv.notify_all();
}

bool wait_first_reply(std::chrono::milliseconds bound) {
  FirstReply& f = first_reply();
  std::unique_lock lk(f.mu);
  return f.cv.wait_for(lk, bound, [&] { return f.sent.load(std::memory_order_acquire); });
}

}  // namespace tw
