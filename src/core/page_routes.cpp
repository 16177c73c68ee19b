/*
 * Keeps one process-wide table of prefix handlers and the server's address under a single mutex;
 * lookups hand back copies, so a handler runs after the lock is released.
 */
#include "core/page_routes.h"

#include <map>
#include <mutex>

namespace tw::page_routes {

namespace {

struct Table {
  std::mutex mu;
  std::map<std::string, Handler, std::less<>> routes;
  std::string origin;
};

Table& table() {
  static Table* t = new Table;  // used by server threads until the process ends
  return *t;
}

}  // namespace

void serve(std::string prefix, Handler handler) {
  Table& t = table();
  std::lock_guard g(t.mu);
  t.routes[std::move(prefix)] = std::move(handler);
}

std::optional<Handler> handler_for(std::string_view target) {
  Table& t = table();
  std::lock_guard g(t.mu);
  // The map walks in byte order, so of overlapping prefixes the shorter wins: "/p/" answers
  // "/p/x/1" even when "/p/x/" is registered too.
  for (const auto& [prefix, h] : t.routes)
    if (target.starts_with(prefix)) return h;
  return std::nullopt;
}

void set_origin(std::string origin) {
  Table& t = table();
  std::lock_guard g(t.mu);
  t.origin = std::move(origin);
}

std::string origin() {
  Table& t = table();
  std::lock_guard g(t.mu);
  return t.origin;
}

}  // namespace tw::page_routes
