/*
 * Pastes the arguments unchanged into fixed address patterns, so a section must already be fit for
 * a URL.
 */
#include "engine/endpoints.h"

#include <fmt/format.h>

#include <algorithm>

namespace tw::engine {

std::string library_manifest_url(std::string_view base, std::string_view section) {
  return fmt::format("{}/api_cutfold_lib.php?kind={}", base, section);
}

std::string library_files_base(std::string_view base, std::string_view section) {
  return fmt::format("{}/cutfold_lib/{}/", base, section);
}

std::string modules_base_url(std::string_view base) { return fmt::format("{}/corvel/modules/", base); }

std::string modules_feed_url(std::string_view base, std::int64_t unix_seconds) {
  // The base already ends in a slash, so the feed name follows it directly; with base "B" and time
  // -5 the result is "B/corvel/modules/linux-x64.txt?t=0".
  return fmt::format("{}{}.txt?t={}", modules_base_url(base), kModulesPlatform,
                     std::max<std::int64_t>(unix_seconds, 0));
}

std::string query_expansion_url(std::string_view base) { return fmt::format("{}/api_corvel_sfxq.php", base); }

}  // namespace tw::engine
