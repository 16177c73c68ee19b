/*
 * Sends every form and JSON message through one POST routine, `post`, which resolves the path to
 * an address and performs the request. The wrappers choose the content type and narrow the result
 * to the body text or the bare status.
 */
#include "account/vendor_post.h"

#include "core/vendor.h"

namespace tw::account {

using namespace std::chrono_literals;

http::Client client_of(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout,
                       std::size_t max_body) {
  http::Settings s{.user_agent = http::kUserAgent, .connect_timeout = connect_timeout, .timeout = timeout};
  s.max_body = max_body;
  auto c = http::Client::build(std::move(s));
  // The fallback is not given `s`, so the caller's time limits do not apply to it.
  return c ? std::move(*c) : http::Client::fallback(30s);
}

std::expected<http::Response, std::string> post(const http::Client& client, std::string_view path,
                                                std::string_view content_type, std::string body) {
  // A refused address ends the call before any request is made.
  auto url = vendor::endpoint(path);
  if (!url) return std::unexpected(url.error());
  http::Request req;
  req.method = "POST";
  req.url = std::move(*url);
  req.headers = {{"Content-Type", std::string(content_type)}};
  req.body = std::move(body);
  auto r = client.send(req);
  // Only a missing answer is an error here; a 500 is returned as a normal response.
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

std::expected<http::Response, std::string> post_form(const http::Client& client, std::string_view path,
                                                     const http::Headers& fields) {
  return post(client, path, "application/x-www-form-urlencoded", http::form_body(fields));
}

std::expected<std::string, std::string> post_login_form(const http::Headers& fields) {
  auto r = post_form(client_of(5s, 10s), vendor::kLoginPath, fields);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->body);
}

Outcome post_json(const http::Client& client, std::string_view path, std::string body) {
  auto r = post(client, path, "application/json", std::move(body));
  // Drops the error text: flush_analytics needs only to know that no status came.
  if (!r) return std::nullopt;
  return r->status;
}

}  // namespace tw::account
