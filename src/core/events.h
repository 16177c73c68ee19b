// The names of the events the native side sends to the pages. They are written once, in
// core/events.list, which the build expands here into one constant a name; every emitter uses
// these constants, and the page's contract check reads the same list.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::events {

#define TW_EVENT(name, text) inline constexpr std::string_view name = text;
#include "lists/events.inc"
#undef TW_EVENT

// Every name, in list order.
inline constexpr std::string_view kAll[] = {
#define TW_EVENT(name, text) text,
#include "lists/events.inc"
#undef TW_EVENT
};

namespace detail {
constexpr bool names_unique() {
  for (std::size_t i = 0; i < std::size(kAll); ++i)
    for (std::size_t j = i + 1; j < std::size(kAll); ++j)
      if (kAll[i] == kAll[j]) return false;
  return true;
}
}  // namespace detail
static_assert(detail::names_unique(), "core/events.list names an event twice");

}  // namespace tw::events
