// The road a stock file takes: the setting stock_route of footage.json ("direct", "tarnwick" or
// auto), and, in auto, whether the CDN opens on this computer (stock_direct), learnt from the
// first direct attempt of the run and kept in memory only.
//
// Lock order: the footage lock, then the stock_direct lock; neither is held over a transfer.
#pragma once

#include "core/json.h"
#include "footage/stock/download.h"

#include <optional>
#include <string>
#include <string_view>

namespace tw::footage {

// "direct" and "tarnwick" as they are, anything else "auto".
std::string normalized_route(std::string_view route);

// The CDN opens (true), does not (false), or no direct attempt has decided yet (none).
std::optional<bool> stock_direct_state();
// The outcome of a direct attempt in auto: logged and sent to the page when it changes.
void note_direct_probe(bool works);

// Downloads a stock link into `part` on the road the setting and stock_direct choose; in auto, a
// failed direct attempt is followed by the vendor's road, which continues what it left.
std::expected<std::uint64_t, StockDlError> fetch_stock_by_route(const std::string& link, const fs::path& part,
                                                                const StockProgress& progress, std::uint64_t size = 0);

// footage_set_stock_route: stores the route (normalised) and answers the footage state.
json::value set_stock_route(std::string_view route);

}  // namespace tw::footage
