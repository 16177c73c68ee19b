/*
 * Hands closures from other threads to the GTK main loop as one-shot GLib sources, and appends
 * trace lines to a file under a lock.
 */
#include "shell/gtk/main_loop.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tw::shell::gtk {

namespace {
// Holds no thread's id until claimed, so before that `on_main_thread` is false everywhere and
// `call_main` queues and waits.
std::atomic<std::thread::id> g_main_id{};

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  // Removing the source makes GLib call `free_task`, which deletes the closure with its captures.
  return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }
void claim_main_thread() { g_main_id.store(std::this_thread::get_id()); }

void trace(std::string_view line) {
  // Read once, at the first call; later changes to the variable have no effect.
  static const char* path = std::getenv("TW_GTK_TRACE");
  if (!path || !*path) return;
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (std::FILE* f = std::fopen(path, "a")) {
    std::string l(line);
    l += '\n';
    std::fwrite(l.data(), 1, l.size(), f);
    std::fclose(f);
  }
}

void post_main(std::function<void()> task) {
  // Default priority, in order of posting: after the events already queued.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

}  // namespace tw::shell::gtk
