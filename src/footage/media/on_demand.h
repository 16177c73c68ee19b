// The view and the scrub sheet of one item, made when the page asks: the item at once when its
// file is there, else one request per item and kind at a time (a second caller waits for the
// first and takes its result), stored, counted and sent.
#pragma once

#include "footage/state.h"

#include <expected>
#include <string>

namespace tw::footage {

// kind is scrub or view. The item, or "no_item", "still", "timeout" or the request's error.
std::expected<FootItem, std::string> media_on_demand(const std::string& id, PreviewKind kind);

}  // namespace tw::footage
