/*
 * Picks the road for each stock download and remembers, in auto, whether the CDN answers. A fetch
 * reads the setting under the footage lock and the remembered outcome under its own mutex, then
 * transfers with neither held. A decisive direct attempt goes back through note_direct_probe,
 * which steers later fetches.
 */
#include "footage/stock/route.h"

#include "core/log.h"
#include "footage/state.h"
#include "footage/stock/urls.h"

#include <mutex>

namespace tw::footage {

namespace {

std::mutex g_direct_mu;
std::optional<bool> g_direct;  // none: untried in this run

std::string current_route() {
  Guard g;
  return normalized_route(g->conf.stock_route);
}

}  // namespace

std::string normalized_route(std::string_view route) {
  return route == "direct" || route == "tarnwick" ? std::string(route) : std::string("auto");
}

std::optional<bool> stock_direct_state() {
  std::lock_guard lk(g_direct_mu);
  return g_direct;
}

// The mutex is released before publishing, because taking the footage lock with it held would
// reverse the lock order.
void note_direct_probe(bool works) {
  std::optional<bool> old;
  {
    std::lock_guard lk(g_direct_mu);
    old = g_direct;
    g_direct = works;
  }
  // An empty optional equals neither true nor false, so the first outcome is always published.
  if (old == works) return;
  log::line(std::string("footage: Pixabay напрямую — ") + (works ? "открывается" : "нет"));
  publish_footage_state();
}

std::expected<std::uint64_t, StockDlError> fetch_stock_by_route(const std::string& link, const fs::path& part,
                                                                const StockProgress& progress, std::uint64_t size) {
  const std::string route = current_route();
  const bool on_cdn = is_cdn_url(link);
  const auto direct = direct_stock_url(link);
  // A link without a CDN form takes the vendor's road even when the setting is "direct".
  if (!direct || route == "tarnwick") return download_stock_file(link, part, StockRoad::vendor, progress, size);
  if (on_cdn || route == "direct") return download_stock_file(*direct, part, StockRoad::direct, progress, size);
  if (stock_direct_state() == false) return download_stock_file(link, part, StockRoad::vendor, progress, size);
  auto r = download_stock_file(*direct, part, StockRoad::direct, progress, size);
  if (r) {
    note_direct_probe(true);
    return r;
  }
  log::line("footage: напрямую не вышло (" + r.error().message + ") — через Tarnwick");
  // A transfer that broke off after some bytes leaves the remembered outcome alone, since the CDN
  // did open.
  if (r.error().nothing_received) note_direct_probe(false);
  return download_stock_file(link, part, StockRoad::vendor, progress, size);
}

json::value set_stock_route(std::string_view route) {
  json::value snap;
  {
    Guard g;
    Conf next = g->conf;
    next.stock_route = normalized_route(route);
    // A footage.json that cannot be written is logged there; the route holds in memory.
    if (!save_footage_conf(*g, next)) g->conf = std::move(next);
    snap = snapshot_footage_state(*g);
  }
  emit_footage_state(snap);
  return snap;
}

}  // namespace tw::footage
