#include "engine/modules_links.h"

#include "engine/modules.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace tw::engine::links {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool loopback_http(std::string_view url) {
  if (!starts_with_nocase(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!starts_with_nocase(rest, host)) continue;
    if (rest.size() == host.size() || std::string_view(":/?#").find(rest[host.size()]) != std::string_view::npos)
      return true;
  }
  return false;
}

std::atomic<bool> changing{false};

}  // namespace

std::string vendor_base() {
  std::string url = "https://api.quorbel.com";
  if (auto v = platform::env("TW_VENDOR_URL"); v && !v->empty()) url = *v;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  if (!starts_with_nocase(url, "https://") && !loopback_http(url)) return {};
  return url;
}

std::string modules_feed_url(std::int64_t unix_seconds) {
  return fmt::format("{}linux-x64.txt?t={}", modules_base_url(), std::max<std::int64_t>(unix_seconds, 0));
}

// No engine process runs in this build of the program yet: nothing to stop.
void stop_engines_before_change() {}

ModulesChanging::ModulesChanging() { changing.store(true); }
ModulesChanging::~ModulesChanging() { changing.store(false); }

fs::path musicgen_root_dir(const fs::path& data_root) {
  if (auto r = platform::env("TW_GEN_ROOT"); r && !r->empty()) return fs::path(*r);
  return data_root / "musicgen";
}

bool generator_override_active() {
  auto root = platform::env("TW_GEN_ROOT");
  auto py = platform::env("TW_GEN_PY");
  auto ace = platform::env("TW_ACE_ROOT");
  if (!root || root->empty() || !py || py->empty() || !ace || ace->empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(*py, ec);
}

// The music generation service is not part of this build yet: nothing to stop.
void stop_musicgen_service() {}

}  // namespace tw::engine::links
