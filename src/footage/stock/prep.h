// A stock clip made ready to look at before it is downloaded: fetched into the footage cache's
// "stock" folder, given its media facts, poster, sprite and scrub sheet by the preview service,
// and kept in the state's stock_items (not a library item) until the cache limit or a clearing
// takes its file.
#pragma once

#include "footage/records.h"

#include <expected>
#include <string>

namespace tw::footage {

// The name stem of a stock clip's cache files: the id when it is made of letters, digits and "-"
// only, else one of those made from it (the cache's keys have no other characters).
std::string stock_cache_key(const std::string& id);

// The prepared item (its id the given one), at once when it is prepared already. Preparations of
// one id at the same time share one run. Blocks for the download and the preview requests.
std::expected<FootItem, std::string> prepare_stock_clip(const std::string& id, const std::string& url);

}  // namespace tw::footage
