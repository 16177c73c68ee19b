// How the preview service's replies become an item's media: the facts of "basic", the sheets of
// "scrub" and "loop", the copy of "view". Wrong types and missing keys become defaults or an
// absent sheet; nothing here fails, touches a file or waits.
#pragma once

#include "core/json.h"
#include "footage/records.h"

#include <optional>

namespace tw::footage {

// The facts, poster, sprite and preview of a "basic" reply; sets ready and empties err. "still"
// only ever turns still on; every other fact takes its default when missing.
void apply_media_info(FootItem& item, const json::object& reply);
// item.scrub from the reply's "scrub"; absent when missing or unreadable.
void parse_scrub(FootItem& item, const json::object& reply);
// item.view from the reply's "view" text; empty otherwise.
void apply_view_reply(FootItem& item, const json::object& reply);
// The reply's "loop" as a loop sheet; none when missing, unreadable or without a sheet.
std::optional<Loop> loop_of_reply(const json::object& reply);

}  // namespace tw::footage
