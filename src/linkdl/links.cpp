#include "linkdl/links.h"

#include "core/text.h"
#include "core/paths.h"

#include "core/curl_api.h"
#include "platform/openssl_api.h"

#include <memory>

namespace tw::linkdl {

namespace {

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_probe_key(std::string_view key) {
  if (key.size() != 16) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<LinkParts> parse_link(std::string_view text) {
  http::Url u(http::curl_url());
  if (!u) return std::nullopt;
  const std::string t(text);
  if (http::curl_url_set(u.get(), CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  LinkParts p;
  p.scheme = http::url_part(u.get(), CURLUPART_SCHEME);
  p.host = http::url_part(u.get(), CURLUPART_HOST);
  p.path = http::url_part(u.get(), CURLUPART_PATH);
  lower_ascii(p.scheme);
  lower_ascii(p.host);
  return p;
}

std::optional<std::string> validate_video_url(std::string_view text) {
  std::string_view t = text::trim_white_space(text);
  if (t.empty() || t.size() > 4096) return std::nullopt;
  for (char32_t c : paths::to_scalars(t))
    if (paths::is_white_space(c) || control(c)) return std::nullopt;
  std::string candidate;
  if (t.starts_with("http://") || t.starts_with("https://")) candidate = t;
  else if (t.find('.') != std::string_view::npos && !t.starts_with('-')) candidate = "https://" + std::string(t);
  else return std::nullopt;
  auto p = parse_link(candidate);
  if (!p || (p->scheme != "http" && p->scheme != "https")) return std::nullopt;
  if (p->host.empty() || (p->host.find('.') == std::string::npos && p->host != "localhost")) return std::nullopt;
  return candidate;
}

std::string link_key(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  static const char* k = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

std::string normalize_link_url(std::string_view text) {
  auto p = parse_link(text);
  if (!p) return "";
  std::string_view h = p->host;
  while (h.starts_with("www.")) h.remove_prefix(4);
  return std::string(h);
}

std::string site_key(std::string_view text) {
  const std::string host = normalize_link_url(text);
  auto last = host.rfind('.');
  if (last == std::string::npos) return host;
  auto before = host.rfind('.', last - 1);
  if (last == 0) return host;
  return before == std::string::npos ? host : host.substr(before + 1);
}

}  // namespace tw::linkdl
