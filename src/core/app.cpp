#include "core/app.h"

#include <atomic>

namespace tw {
namespace {
std::atomic<App*> g_app{nullptr};
}
App* app() { return g_app.load(std::memory_order_acquire); }
void set_app(App* a) { g_app.store(a, std::memory_order_release); }
}  // namespace tw
