/*
 * Binds the stock commands of the footage library: search, preparation, download and the choice of
 * route. Each handler turns its arguments into one call and passes that call's error text back.
 * Preparation and download first check the id and the link, and answer "bad_url" when either is
 * refused.
 */
#include "account/token.h"
#include "commands/registry.h"
#include "footage/state.h"
#include "footage/stock/clip_download.h"
#include "footage/stock/prep.h"
#include "footage/stock/route.h"
#include "footage/stock/search.h"
#include "footage/stock/stock.h"
#include "footage/stock/urls.h"

namespace tw::footage {

namespace {

using cmd::Args;
using cmd::Result;

const std::string kBadUrl = "bad_url";

bool valid_request(const Args& a) { return valid_stock_id(a.str("id")) && is_stock_url(a.str("url")); }

}  // namespace

// Takes 1 to 40 ASCII letters, digits, "-" or "_". The id becomes part of file names, so a "/" or
// "." must not get through.
bool valid_stock_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

void register_footage_stock() {
  hooks().stock_direct = stock_direct_state;

  // The search does not start the library: it needs nothing of it.
  cmd::bind("footage_stock_search", [](const Args& a) -> Result {
    auto r = search_stock(a.str("q"), a.u32("page"), a.str("order"), account::read_auth_token());
    if (!r) return std::unexpected(r.error());
    return std::move(*r);
  });
  cmd::bind("footage_stock_prep", [](const Args& a) -> Result {
    ensure_started();
    if (!valid_request(a)) return std::unexpected(kBadUrl);
    auto r = prepare_stock_clip(a.str("id"), a.str("url"));
    if (!r) return std::unexpected(r.error());
    return foot_item_json(*r);
  });
  cmd::bind("footage_stock_dl", [](const Args& a) -> Result {
    ensure_started();
    if (!valid_request(a)) return std::unexpected(kBadUrl);
    // Held until the handler returns, so it covers the whole transfer. A second call for the same
    // id gets "busy" at once, where a second preparation waits and shares the result.
    auto busy = StockDlBusy::take(a.str("id"));
    if (!busy) return std::unexpected(std::string("busy"));
    auto r = download_stock_clip(a.str("id"), a.str("url"), a.str("name"), a.u64("size"));
    if (!r) return std::unexpected(r.error());
    return json::value(*r);
  });
  cmd::bind("footage_set_stock_route", [](const Args& a) -> Result {
    ensure_started();
    return set_stock_route(a.str("route"));
  });
}

}  // namespace tw::footage
