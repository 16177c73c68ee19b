/*
 * Sorts stock links by host and turns relay links into CDN links, using libcurl's URL parser. Each
 * question starts in parse, whose lower-cased host is compared whole with hosts taken from the
 * configured addresses, which are parsed anew at each call. For a relay link, direct_stock_url
 * decodes the "p" value, encodes it again for use in an address, resolves it against the CDN's
 * address and then checks where the result points.
 */
#include "footage/stock/urls.h"

#include "core/curl_api.h"
#include "core/text.h"
#include "core/vendor.h"

#include <memory>

namespace tw::footage {

namespace {

using Handle = http::Url;

// The handle is kept beside the two texts because direct_stock_url still reads the path and query
// from it and resolves a reference on it.
struct Url {
  Handle h;
  std::string scheme, host;  // lower case
};

// The flag admits schemes curl cannot transfer, so callers check the scheme themselves. No default
// scheme is asked for: "cdn.pixabay.com/a.mp4" gives none.
std::optional<Url> parse(std::string_view text) {
  Handle h(http::curl_url());
  if (!h) return std::nullopt;
  const std::string t(text);
  if (http::curl_url_set(h.get(), CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Url u{std::move(h), "", ""};
  u.scheme = text::lower_ascii(http::url_part(u.h.get(), CURLUPART_SCHEME));
  u.host = text::lower_ascii(http::url_part(u.h.get(), CURLUPART_HOST));
  return u;
}

// Empty when the address does not parse. Callers must rule out an empty host before comparing, or
// a link without a host would match an address without one.
std::string host_of(const std::string& address) {
  auto u = parse(address);
  return u ? u->host : std::string();
}

std::string cdn_host() { return host_of(vendor::stock_cdn_url()); }

// The vendor server's host without a leading "www.".
std::string vendor_host() {
  std::string h = host_of(vendor::base_url());
  if (h.starts_with("www.")) h.erase(0, 4);
  return h;
}

bool on_vendor(const std::string& host) {
  const std::string v = vendor_host();
  return !v.empty() && (host == v || host == "www." + v);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A form-encoded text decoded: "+" is a blank, "%XX" its byte; a "%" without two hex digits
// stays.
std::string form_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      // The loop's own step passes the "%", this one the two digits: "%2F" gives 2 * 16 + 15 = 47,
      // which is "/".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of the query's first pair whose key is exactly `key`.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Decoding comes after the split at "&" and "=", so an encoded "%26" stays inside its value. A
    // key without "=" gives an empty text, not none.
    if (form_decoded(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// Bytes an address may not hold as they are (blanks, controls, non-ASCII) percent-encoded, as a
// browser's URL parser does with a path.
std::string address_safe(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up compare as large and give a digit index of 0 to 15.
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> vendor_hosts() {
  std::string v = vendor_host();
  if (v.empty()) return {};
  return {v, "www." + v};
}

std::vector<std::string> stock_hosts() {
  std::vector<std::string> hosts{std::string(vendor::kStockSiteHost), cdn_host()};
  for (auto& h : vendor_hosts()) hosts.push_back(std::move(h));
  return hosts;
}

bool is_stock_url(std::string_view link) {
  auto u = parse(link);
  if (!u || u->scheme != "https" || u->host.empty()) return false;
  return u->host == vendor::kStockSiteHost || u->host == cdn_host() || on_vendor(u->host);
}

bool is_cdn_url(std::string_view link) {
  auto u = parse(link);
  return u && !u->host.empty() && u->host == cdn_host();
}

std::optional<std::string> direct_stock_url(std::string_view link) {
  auto u = parse(link);
  if (!u || u->host.empty()) return std::nullopt;
  const std::string cdn = cdn_host();
  if (u->host == cdn) return std::string(link);
  if (!on_vendor(u->host)) return std::nullopt;
  if (!http::url_part(u->h.get(), CURLUPART_PATH).ends_with(vendor::kStockRelayScript)) return std::nullopt;
  auto p = query_value(http::url_part(u->h.get(), CURLUPART_QUERY), "p");
  if (!p) return std::nullopt;
  // Leading slashes go because a reference such as "//host/a.mp4" would name another host, and
  // "/a.mp4" would drop any path in the CDN's address.
  std::string_view rel = *p;
  while (rel.starts_with('/')) rel.remove_prefix(1);

  auto joined = parse(vendor::stock_cdn_url() + "/");
  if (!joined) return std::nullopt;
  const std::string ref = address_safe(rel);
  // Setting the whole URL on a handle that already holds one resolves a relative reference against
  // it.
  if (http::curl_url_set(joined->h.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  // A "p" that is itself a full address replaces scheme and host, so both are compared again after
  // resolving.
  if (text::lower_ascii(http::url_part(joined->h.get(), CURLUPART_SCHEME)) != "https" ||
      text::lower_ascii(http::url_part(joined->h.get(), CURLUPART_HOST)) != cdn)
    return std::nullopt;
  return http::url_part(joined->h.get(), CURLUPART_URL);
}

}  // namespace tw::footage
