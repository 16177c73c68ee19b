// Account actions inside the sign-in screen (creating an account, resetting a password, each in
// two steps): one form posted to /api_app_account.php with "action" and the page's fields; the
// server's JSON answer goes back to the page as it came.
#pragma once

#include "core/json.h"

#include <expected>
#include <map>
#include <string>

namespace tw::account {

// The answer's JSON whatever the status; the error is the client's text or the parser's.
std::expected<json::value, std::string> account_request(const std::string& action,
                                                        std::map<std::string, std::string> fields);

}  // namespace tw::account
