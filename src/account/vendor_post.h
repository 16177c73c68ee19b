// The account's and the telemetry's requests to the vendor's web server: a client of the given
// limits, a form whose answer is text, and JSON posts whose answer is only their status.
#pragma once

#include "core/http.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::account {

// A client with the program's user agent and these limits, or the library's own client with a
// 30 s limit when it refuses them. Answers are read up to 1 MiB.
http::Client client_of(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout);

// Posts a form to /api_login.php (5 s to connect, 10 s in all) and gives the answer's text
// whatever its status; the error is the HTTP client's text.
std::expected<std::string, std::string> post_login_form(const http::Headers& fields);

// The outcome of a post whose answer is not read: its status, or none when no answer came (no
// connection, a time-out, a server address that may not be used).
using Outcome = std::optional<long>;
Outcome post_json(const http::Client& client, std::string_view path, std::string body);

}  // namespace tw::account
