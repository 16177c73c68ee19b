#include "footage/stock/search.h"

#include "core/http.h"
#include "core/vendor.h"
#include "footage/stock/urls.h"

#include <algorithm>

namespace tw::footage {

namespace {

using namespace std::chrono_literals;

// The first `n` characters (scalar values) of a UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count++ == n) return s.substr(0, i);
  }
  return s;
}

}  // namespace

std::string stock_search_form(std::string_view q, std::uint32_t page, std::string_view order, std::string_view token) {
  const std::uint32_t p = std::clamp<std::uint32_t>(page, 1, 13);
  return http::form_body({{"q", std::string(first_chars(q, 100))},
                          {"page", std::to_string(p)},
                          {"order", order == "latest" ? "latest" : "popular"},
                          {"token", std::string(token)}});
}

std::expected<json::value, std::string> search_stock(std::string_view q, std::uint32_t page, std::string_view order,
                                                     std::string_view token) {
  http::Settings s;
  s.user_agent = http::kUserAgent;
  s.timeout = 25s;
  // The token is in the body: a redirect may not take it off the vendor's server, nor off https.
  s.redirects = http::RedirectRule{.https_only = true, .hosts = vendor_hosts()};
  auto client = http::Client::build(s);
  if (!client) return std::unexpected(client.error());
  auto url = vendor::endpoint(vendor::kStockSearchPath);
  if (!url) return std::unexpected(std::string("Стоки не отвечают — проверьте интернет"));
  http::Request req;
  req.method = "POST";
  req.url = *url;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = stock_search_form(q, page, order, token);
  auto r = client->send(req);
  if (!r && r.error().status == 0) return std::unexpected(std::string("Стоки не отвечают — проверьте интернет"));
  if (!r) return std::unexpected(std::string("Стоки не отвечают — попробуйте позже"));
  // The body as it is; a key given twice keeps its last value.
  auto v = json::parse_strict(r->body);
  if (!v) return std::unexpected(std::string("Стоки не отвечают — попробуйте позже"));
  return std::move(v->v);
}

}  // namespace tw::footage
