/*
 * Sends one request per action with the account's token and lets through only an answer the server
 * confirmed. Fetching and marking as read both go through inbox_request, which keeps the limits
 * and checks in one place; its failures all become an empty optional, so callers cannot tell them
 * apart.
 */
#include "account/inbox.h"

#include "account/token.h"
#include "account/vendor_post.h"
#include "core/vendor.h"

namespace tw::account {

using namespace std::chrono_literals;

std::optional<json::object> inbox_request(json::object body) {
  std::string token = read_auth_token();
  if (token.empty()) return std::nullopt;
  // Replaces a "token" already present in the caller's object.
  body["token"] = std::move(token);
  // No user agent of its own.
  http::Settings s;
  s.timeout = 8s;
  s.max_body = 4u << 20;
  auto client = http::Client::build(std::move(s));
  if (!client) return std::nullopt;
  auto r = post(*client, vendor::kInboxPath, "application/json", json::write(body));
  if (!r || r->status < 200 || r->status > 299) return std::nullopt;
  auto answer = json::parse_strict(r->body);
  if (!answer || !answer->v.is_object()) return std::nullopt;
  const auto* ok = answer->v.as_object().if_contains("ok");
  if (!ok || !ok->is_bool() || !ok->as_bool()) return std::nullopt;
  return std::move(answer->v.as_object());
}

json::array inbox_fetch() {
  auto answer = inbox_request(json::object{{"action", "list"}});
  if (!answer) return {};
  auto* items = answer->if_contains("items");
  // A confirmed answer without an "items" array also reads as no messages.
  return items && items->is_array() ? std::move(items->as_array()) : json::array{};
}

bool inbox_read(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return true;
  json::array list(ids.begin(), ids.end());
  return inbox_request(json::object{{"action", "read"}, {"ids", std::move(list)}}).has_value();
}

}  // namespace tw::account
