// The names of the events the footage library sends to every window.
#pragma once

#include <string_view>

namespace tw::footage::events {

// The state JSON of the library: sources with counts and scan marks, totals, cache, stock.
inline constexpr std::string_view kState = "footage-state";
// New and changed items: {items: [...]}, at most 400 an event.
inline constexpr std::string_view kItems = "footage-items";
// Items that left the library: {ids: [...]}.
inline constexpr std::string_view kRemoved = "footage-removed";
// The search for footage on the computer: {visited, found, current}.
inline constexpr std::string_view kFindProgress = "footage-find-progress";

}  // namespace tw::footage::events
