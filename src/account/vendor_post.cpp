#include "account/vendor_post.h"

#include "core/vendor.h"

namespace tw::account {

using namespace std::chrono_literals;

http::Client client_of(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout) {
  http::Settings s{.user_agent = http::kUserAgent, .connect_timeout = connect_timeout, .timeout = timeout};
  s.max_body = 1u << 20;
  auto c = http::Client::build(std::move(s));
  return c ? std::move(*c) : http::Client::fallback(30s);
}

std::expected<std::string, std::string> post_login_form(const http::Headers& fields) {
  auto url = vendor::endpoint(vendor::kLoginPath);
  if (!url) return std::unexpected(url.error());
  http::Request req;
  req.method = "POST";
  req.url = std::move(*url);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = http::form_body(fields);
  auto r = client_of(5s, 10s).send(req);
  if (!r) return std::unexpected(r.error().message);
  return std::move(r->body);
}

Outcome post_json(const http::Client& client, std::string_view path, std::string body) {
  auto url = vendor::endpoint(path);
  if (!url) return std::nullopt;
  http::Request req;
  req.method = "POST";
  req.url = std::move(*url);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  auto r = client.send(req);
  if (!r) return std::nullopt;
  return r->status;
}

}  // namespace tw::account
