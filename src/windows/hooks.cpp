/*
 * Holds callbacks that other parts of the program install, so this subsystem can report usage,
 * quit and start the library check without depending on them. The quit and check bodies run on
 * detached threads, so the caller does not wait for them.
 */
#include "windows/hooks.h"

#include "core/app.h"
#include "core/log.h"
#include "core/slot.h"

#include <cstdio>
#include <thread>

namespace tw::windows {
namespace {

core::Slot<void(const std::string&, const std::string&)> g_usage;
core::Slot<void()> g_quit;
core::Slot<void()> g_named_copies;

// A thread the program cannot start is fatal: it would leave the program half quit.
void start_detached(std::function<void()> body, const char* what) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    log::panic(std::string("windows: cannot start the ") + what + " thread: " + e.what());
  }
}

}  // namespace

void set_usage_sink(std::function<void(const std::string&, const std::string&)> fn) { g_usage.set(std::move(fn)); }

void usage_event(const std::string& event, const std::string& value) { g_usage(event, value); }

void set_quit_body(std::function<void()> fn) { g_quit.set(std::move(fn)); }

void start_quit_thread() {
  auto body = g_quit.get();
  // With no quit body installed, the application is simply asked to exit with code 0.
  if (!body)
    body = [] {
      if (auto* a = app()) a->exit(0);
    };
  start_detached(std::move(body), "quit");
}

void set_named_copies_check(std::function<void()> fn) { g_named_copies.set(std::move(fn)); }

void start_named_copies_check() {
  // Without an installed check no thread is started.
  if (auto body = g_named_copies.get()) start_detached(std::move(body), "library check");
}

void print_line(std::string_view text) {
  std::string l(text);
  l += '\n';
  // Text and line feed go out in one write, and the flush lets a reader of a pipe see the line at
  // once.
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tw::windows
