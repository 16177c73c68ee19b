/*
 * Gets the update manifest and supplies checks to make on it. The fetch limits time and size and
 * tells failures apart: "net" without an answer, "none" for a status outside 200–299, "bad_list"
 * for a broken, oversized or undecodable body. It judges neither version nor address, so callers
 * run version_is_newer and check_installer_url before a download.
 */
#include "update/manifest.h"

#include "core/folders.h"
#include "core/http.h"
#include "core/text.h"
#include "core/vendor.h"

#include <charconv>

namespace tw::update {

using namespace std::chrono_literals;

namespace {

// A manifest is a few lines of text; release notes do not come near this.
constexpr std::size_t kMaxManifest = 1u << 20;

// One piece of a version text as a number; 0 when it is not one.
std::uint64_t piece_value(std::string_view p) {
  // from_chars takes no plus sign, so "+5" would otherwise read as 0.
  if (p.starts_with('+')) p.remove_prefix(1);
  if (p.empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  // The whole piece must be digits and fit 64 bits: "3rc" and an overflowing number both give 0.
  if (ec != std::errc() || end != p.data() + p.size()) return 0;
  return v;
}

}  // namespace

std::string app_version() { return kAppVersion; }

std::vector<std::uint64_t> parse_version_parts(std::string_view version) {
  std::string_view s = text::trim_white_space(version);
  while (s.starts_with('v')) s.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  for (;;) {
    // "v1.2-3" gives 1, 2, 3; an empty text still gives one part, 0.
    std::size_t cut = s.find_first_of(".-");
    parts.push_back(piece_value(s.substr(0, cut)));
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return parts;
}

bool version_is_newer(std::string_view candidate, std::string_view current) {
  const auto a = parse_version_parts(candidate), b = parse_version_parts(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // Missing parts count as 0, so "1.2" equals "1.2.0". "1.10" beats "1.9" since 10 > 9, and
    // "1.2-beta" reads as 1, 2, 0, which is not newer than "1.2".
    const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::expected<WinUpd, std::string> decode_manifest(std::string_view body) {
  auto m = json::read<WinUpd>(body);
  if (!m) return std::unexpected(std::string("bad_list"));
  return std::move(*m);
}

std::expected<std::string, std::string> manifest_url() { return vendor::endpoint(vendor::kUpdateManifestPath); }

std::expected<std::string, std::string> manifest_folder() {
  std::string url = TW_TRY(manifest_url());
  // Keeps the final slash, so a prefix match covers a whole folder name: "a/b/" does not match
  // "a/bc".
  return url.substr(0, url.rfind('/') + 1);
}

std::expected<WinUpd, std::string> fetch_update_manifest() {
  const std::string url = TW_TRY(manifest_url());
  http::Settings s;
  s.timeout = 15s;
  auto client = TW_TRY(http::Client::build(std::move(s)));
  http::Request req;
  req.url = url;
  req.headers = {{"Cache-Control", "no-cache"}};
  long status = 0;
  bool answered = false, too_large = false;
  std::string body;
  auto r = client.stream(
      req,
      [&](const http::Response& head) {
        answered = true;
        status = head.status;
        return status >= 200 && status <= 299;
      },
      [&](std::string_view bytes) {
        // The body never grows past the limit, so this subtraction cannot wrap.
        if (bytes.size() > kMaxManifest - body.size()) return !(too_large = true);
        body.append(bytes);
        return true;
      });
  if (!answered) return std::unexpected(std::string("net"));
  // Tested before r, because a refused status stops the stream too.
  if (status < 200 || status > 299) return std::unexpected(std::string("none"));
  if (!r || too_large) return std::unexpected(std::string("bad_list"));
  return decode_manifest(body);
}

std::expected<void, std::string> check_installer_url(const WinUpd& m) {
  const std::string folder = TW_TRY(manifest_folder());
  const std::unexpected<std::string> bad(std::string("bad_url"));
  // The address as the request will go: "updates/../other" lies outside "updates/".
  auto url = http::normalized_url(m.url);
  auto base = http::normalized_url(folder);
  if (!m.url.starts_with(folder) || !url || !base || !url->starts_with(*base)) return bad;
  // A dot or a slash written as an escape is the same character to a server.
  std::string rest = url->substr(base->size());
  // Lower-cased so that one spelling of each escape is enough: "%2E" is found as "%2e".
  for (char& c : rest) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (std::string_view escaped : {"%2e", "%2f", "%5c", "\\"})
    if (rest.find(escaped) != std::string::npos) return bad;
  return {};
}

}  // namespace tw::update
