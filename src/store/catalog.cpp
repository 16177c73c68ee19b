/*
 * Fetches plugin lists from the vendor's server and returns them as JSON values or an error text.
 * Each call builds its endpoint, sends one request, then checks for a transport failure, a status
 * outside 2xx and an undecodable body, in that order. Two of the calls decode into typed records
 * and encode those again, so the result has the records' shape rather than the server's; the feed
 * is parsed and passed on as it came.
 */
#include "store/catalog.h"

#include "account/token.h"
#include "account/vendor_post.h"
#include "core/http.h"
#include "core/text.h"
#include "core/vendor.h"
#include "store/records.h"

#include <chrono>
#include <vector>

namespace tw::plugins {

using namespace std::chrono_literals;

namespace {

// 204 passes, 304 does not.
bool ok_status(long s) { return s >= 200 && s <= 299; }

std::string decoding_error(const std::string& why) { return "error decoding response body: " + why; }

// The body is encoded by form_body, which has to match the Content-Type set here.
http::Request form_post(std::string url, const http::Headers& fields) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = http::form_body(fields);
  return req;
}

}  // namespace

// One entry that cannot be read as a PluginItem fails the whole list.
std::expected<json::value, std::string> get_plugins() {
  auto url = TW_TRY(vendor::endpoint(vendor::kPluginsPath));
  auto r = account::client_of(5s, 10s).get(std::move(url));
  if (!r) return std::unexpected(r.error().message);
  if (!ok_status(r->status)) return std::unexpected(std::string("Server error"));
  auto items = json::read<std::vector<PluginItem>>(r->body);
  if (!items) return std::unexpected(decoding_error(items.error()));
  return json::to_value(*items);
}

// Failures are short codes, not the client's own text. An oversized answer counts as "bad", like
// an unparsable one, because the server did respond; other transport errors and a missing endpoint
// are "net". The language match is exact, so "EN" gives "ru".
std::expected<json::value, std::string> plugins_feed(const std::string& lang) {
  const std::string token = account::read_auth_token();
  auto url = vendor::endpoint(vendor::kPluginsFeedPath);
  if (!url) return std::unexpected(std::string("net"));
  auto r = account::client_of(5s, 15s).send(form_post(std::move(*url), {{"token", token}, {"lang", lang == "en" ? "en" : "ru"}}));
  if (!r) return std::unexpected(std::string(r.error().kind == http::Error::Kind::too_large ? "bad" : "net"));
  if (!ok_status(r->status)) return std::unexpected("http " + std::to_string(r->status));
  auto parsed = json::parse_strict(r->body);
  if (!parsed) return std::unexpected(std::string("bad"));
  return std::move(parsed->v);
}

// The blank check comes before the endpoint is built, so without an e-mail even an endpoint error
// cannot arise.
std::expected<json::value, std::string> get_my_plugins(const std::string& email) {
  const std::string token = account::read_auth_token();
  if (text::is_blank(email)) return json::value(json::array());
  auto url = TW_TRY(vendor::endpoint(vendor::kMyPluginsPath));
  auto r = account::client_of(5s, 15s).send(form_post(std::move(url), {{"email", email}, {"token", token}}));
  if (!r) return std::unexpected(r.error().message);
  if (!ok_status(r->status)) return std::unexpected("Server error " + http::status_text(r->status));
  auto plugins = json::read<std::vector<MyPlugin>>(r->body);
  if (!plugins) return std::unexpected(decoding_error(plugins.error()));
  return json::to_value(*plugins);
}

}  // namespace tw::plugins
