#include "core/vendor.h"

#include "core/text.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>

namespace tw::vendor {

namespace {

// http to a loopback host: the host part ends at ":", "/", "?", "#" or the end.
bool loopback_http(std::string_view url) {
  if (!text::starts_with_nocase(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!text::starts_with_nocase(rest, host)) continue;
    if (rest.size() == host.size() || std::string_view(":/?#").find(rest[host.size()]) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

std::string base_url() {
  std::string url = "https://api.quorbel.com";
  if (auto v = platform::env("TW_VENDOR_URL"); v && !v->empty()) url = *v;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

std::expected<std::string, std::string> endpoint(std::string_view path) {
  std::string base = base_url();
  if (!text::starts_with_nocase(base, "https://") && !loopback_http(base))
    return std::unexpected("vendor: the server address must be https: " + base);
  return base + std::string(path);
}

std::string domain() {
  const std::string base = base_url();
  std::string_view rest = base;
  if (auto at = rest.find("://"); at != std::string_view::npos) rest.remove_prefix(at + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 literal keeps its brackets; a port follows the last colon after them.
  const auto close = rest.starts_with('[') ? rest.find(']') : std::string_view::npos;
  const auto colon = rest.find(':', close == std::string_view::npos ? 0 : close);
  return text::lower_ascii(rest.substr(0, colon));
}

std::string query_expansion_url(std::string_view base) { return fmt::format("{}{}", base, kQueryExpansionPath); }

std::string library_manifest_url(std::string_view base, std::string_view section) {
  return fmt::format("{}/api_cutfold_lib.php?kind={}", base, section);
}

std::string library_files_base(std::string_view base, std::string_view section) {
  return fmt::format("{}/cutfold_lib/{}/", base, section);
}

std::string modules_base_url(std::string_view base) { return fmt::format("{}/corvel/modules/", base); }

std::string modules_feed_url(std::string_view base, std::int64_t unix_seconds) {
  return fmt::format("{}{}.txt?t={}", modules_base_url(base), kModulesPlatform,
                     std::max<std::int64_t>(unix_seconds, 0));
}

std::string connect_page_url(std::string_view base, std::uint16_t port, std::string_view state,
                             std::string_view challenge) {
  return fmt::format("{}{}?port={}&state={}&ch={}", base, kConnectPath, port, state, challenge);
}

std::string connect_done_url(std::string_view base, bool ok) {
  return fmt::format("{}{}?done={}", base, kConnectPath, ok ? "ok" : "fail");
}

std::string update_public_key() {
  if (auto v = platform::env("TW_UPDATE_PUBKEY"); v && !v->empty()) return *v;
  return "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREVEQzM5NTU3QzhEQjc0QQpSV1JLdDQxOFZUbmMz"
         "c1d6aVUxN3BiQlQzSDd4R2FmeTdNdkdydmNyNlZDK21KUlRJZXNTV2V2WAo=";
}

}  // namespace tw::vendor
