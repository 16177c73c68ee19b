// The one GET of the emoji endpoint, shared by the JSON answers and the item files.
#pragma once

#include "emoji/emoji.h"

#include <cstddef>
#include <string>

namespace tw::emoji {

struct Fetched {
  long status = 0;
  std::string body;
  bool too_large = false;  // the body passed the bound and was not read to its end
  bool broken = false;     // the head arrived, the body broke off
};

// The pairs form-encoded, in order ("a=pack&name=My+Pack").
std::string endpoint_query(const Pairs& pairs);

// GET <base>/api_corvel_emoji.php?<pairs> through the shared vendor client, the body read up to
// `max_bytes`; "net" when no answer arrived.
std::expected<Fetched, Word> endpoint_get(const Pairs& pairs, std::size_t max_bytes);

}  // namespace tw::emoji
