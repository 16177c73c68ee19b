/*
 * Posts one form per call, through a client built for that call, and turns the reply's body into
 * JSON. Each step that fails returns its own error text at once, so nothing is sent unless the
 * client and the address are both good.
 */
#include "account/actions.h"

#include "core/http.h"
#include "core/vendor.h"

namespace tw::account {

using namespace std::chrono_literals;

std::expected<json::value, std::string> account_request(const std::string& action,
                                                        std::map<std::string, std::string> fields) {
  http::Settings s{.user_agent = http::kUserAgent, .connect_timeout = 5s, .timeout = 25s};
  s.max_body = 1u << 20;
  auto client = http::Client::build(std::move(s));
  if (!client) return std::unexpected(client.error());
  auto url = vendor::endpoint(vendor::kAccountPath);
  if (!url) return std::unexpected(url.error());
  // Written after the caller's fields are in place, so an "action" among them gives way to the
  // argument.
  fields["action"] = action;
  http::Headers form(fields.begin(), fields.end());
  http::Request req;
  req.method = "POST";
  req.url = std::move(*url);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = http::form_body(form);
  auto r = client->send(req);
  if (!r) return std::unexpected(r.error().message);
  auto parsed = json::parse_strict(r->body);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->v);
}

}  // namespace tw::account
