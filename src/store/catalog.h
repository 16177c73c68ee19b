// The vendor's plugin offer: the public catalogue, the plugins page's feed, and the account's own
// plugins with the archives of their versions. Each call is one request of its own; nothing is
// kept between calls.
#pragma once

#include "core/json.h"

#include <expected>
#include <string>

namespace tw::plugins {

// The catalogue re-encoded: every entry with its eleven keys in order, the missing ones null, 0
// or false. Fails with the HTTP client's text, "Server error", or the body's decoding error.
std::expected<json::value, std::string> get_plugins();

// The feed for the interface language ("en" exactly, else "ru"), as the server sent it. Fails
// with "net", "http <status>" or "bad".
std::expected<json::value, std::string> plugins_feed(const std::string& lang);

// The account's plugins re-encoded; an e-mail that is only white space gives [] without asking.
// Fails with the HTTP client's text, "Server error <status> <reason>", or the decoding error.
std::expected<json::value, std::string> get_my_plugins(const std::string& email);

}  // namespace tw::plugins
