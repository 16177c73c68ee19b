#include "windows/hooks.h"

#include "core/app.h"
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <thread>

namespace tw::windows {
namespace {

std::mutex g_mu;
std::function<void(const std::string&, const std::string&)> g_usage;
std::function<void()> g_quit;
std::function<void()> g_named_copies;

template <class F>
F get(const F& f) {
  std::lock_guard g(g_mu);
  return f;
}

// A thread the program cannot start is fatal: it would leave the program half quit.
void start_detached(std::function<void()> body, const char* what) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    log::panic(std::string("windows: cannot start the ") + what + " thread: " + e.what());
  }
}

}  // namespace

void set_usage_sink(std::function<void(const std::string&, const std::string&)> fn) {
  std::lock_guard g(g_mu);
  g_usage = std::move(fn);
}

void usage_event(const std::string& event, const std::string& value) {
  if (auto f = get(g_usage)) f(event, value);
}

void set_quit_body(std::function<void()> fn) {
  std::lock_guard g(g_mu);
  g_quit = std::move(fn);
}

void start_quit_thread() {
  auto body = get(g_quit);
  if (!body)
    body = [] {
      if (auto* a = app()) a->exit(0);
    };
  start_detached(std::move(body), "quit");
}

void set_named_copies_check(std::function<void()> fn) {
  std::lock_guard g(g_mu);
  g_named_copies = std::move(fn);
}

void start_named_copies_check() {
  if (auto body = get(g_named_copies)) start_detached(std::move(body), "library check");
}

void print_line(std::string_view text) {
  std::string l(text);
  l += '\n';
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tw::windows
