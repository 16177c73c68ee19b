// The vendor's messages for the signed-in account: the unread ones fetched, each marked read when
// the user acknowledges it. The server keeps which are read; nothing is kept here.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tw::account {

// Posts the action's object, with the account's token put last, to /api_corvel_inbox.php (8 s in
// all): the server's answer when it is a JSON object whose "ok" is true. None without a token
// (nothing is sent), without an answer, for a status outside 2xx, or any other body.
std::optional<json::object> inbox_request(json::object body);

// The unread messages as the server gave them ("items"); an empty list for anything else.
json::array inbox_fetch();

// Whether the server confirmed the messages read; true at once for no ids.
bool inbox_read(const std::vector<std::int64_t>& ids);

}  // namespace tw::account
