// A link's description by the downloader (its "-J" dump), kept five hours per link key in the
// probe cache, and the browser whose sign-in cookies the downloader borrows for sites that want
// one: tried in turn when a probe fails for want of a sign-in, remembered per site in
// cookies_from.json. Every part that needs a link's dump asks pick_browser_cookies.
#pragma once

#include "core/json.h"
#include "core/store.h"
#include "linkdl/failures.h"
#include "linkdl/runner.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::linkdl {

namespace fs = std::filesystem;

inline constexpr std::int64_t kProbeFreshSeconds = 18'000;  // five hours

// One downloader run with the dump request: its standard output, kept up to kMaxProbeDump, and
// its time limit, checked on every line as well as on the idle tick (a downloader that writes
// without a pause never lets a tick come). A stop's class is the callback's result; `detail`
// says why.
inline constexpr std::size_t kMaxProbeDump = 32u << 20;
struct ProbeRun {
  std::chrono::steady_clock::time_point started;
  std::chrono::milliseconds limit{std::chrono::minutes(2)};
  std::string out;
  std::string detail;
};
// The callback of that run: "unknown" past the kept dump, "network" past the limit.
std::optional<std::string> probe_run_line(ProbeRun& run, const LineEvent& e, std::chrono::steady_clock::time_point now);

// The dump of a link: the fresh cache file of the key, else a probe (with the remembered
// browser, then the other installed browsers on "bot", "age" or "login"), cached on success.
// `job` registers the run for cancelling.
std::expected<json::value, LdFailure> pick_browser_cookies(const std::string& key, const std::string& link,
                                                           const std::optional<std::string>& job);

// The cached description of a key as it stands, fresh or not: none when the file is missing,
// cannot be read or holds no JSON object.
std::optional<json::value> read_cached_info(const std::string& key);

// The link a description was probed for: "original_url", else "webpage_url"; "" when neither
// is a non-empty text.
std::string probed_link(const json::value& info);

// Forgets the key's cached description and probes its link again (no browser forced).
std::expected<json::value, LdFailure> probe_again(const std::string& key, const std::string& link);

// The browser remembered for the link's site.
std::optional<std::string> remembered_browser(const std::string& link);

// The browsers whose profile folder is there, in the order they are tried.
std::vector<std::string> installed_browsers();

// Fresh: written less than five hours ago, not in the future.
bool is_fresh_probe(const fs::path& file);

// The remembered choices as stored: site key -> browser name (only names of the browser table).
struct SiteOrder : std::less<> {};
using CookieChoices = std::map<std::string, std::string, SiteOrder>;
// Names that are not in the browser table never reach the downloader's command line.
void drop_unknown_browsers(CookieChoices& c);
constexpr store::DocRules<CookieChoices> document_rules(const CookieChoices*) {
  return {.after_load = drop_unknown_browsers, .log_prefix = "linkdl: "};
}

}  // namespace tw::linkdl
