// The account's and the telemetry's requests to the vendor's web server: a client of the given
// limits, forms and JSON posts whose answers the caller reads, and JSON posts whose answer is
// only their status.
#pragma once

#include "core/http.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::account {

// A client with the program's user agent and these limits, or the library's own client with a
// 30 s limit when it refuses them. Answers are read up to `max_body` bytes.
http::Client client_of(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout,
                       std::size_t max_body = 1u << 20);

// Posts a body of the content type to the endpoint: the answer whatever its status; the error is
// the HTTP client's text (or the endpoint's, for a server address that may not be used).
std::expected<http::Response, std::string> post(const http::Client& client, std::string_view path,
                                                std::string_view content_type, std::string body);
// The same with an HTML form of the fields, in their order.
std::expected<http::Response, std::string> post_form(const http::Client& client, std::string_view path,
                                                     const http::Headers& fields);

// Posts a form to /api_login.php (5 s to connect, 10 s in all) and gives the answer's text
// whatever its status; the error is the HTTP client's text.
std::expected<std::string, std::string> post_login_form(const http::Headers& fields);

// The outcome of a post whose answer is not read: its status, or none when no answer came (no
// connection, a time-out, a server address that may not be used).
using Outcome = std::optional<long>;
Outcome post_json(const http::Client& client, std::string_view path, std::string body);

}  // namespace tw::account
