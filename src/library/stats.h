// Usage statistics of library sounds and effects (sfx_stats.json in the application data folder):
// each use of an item adds the event's weight to its score, which fades with the days since its
// last use, and the list's use order ranks items by that faded score.
//
//   auto db = load_sfx_stats(file);                        // shared; defaults when none
//   update_sfx_stats(file, [&](SfxStatsDB& d) { record_event(d, key, "hover", {}, {}, now); });
//   std::stable_sort(..., [&](auto& a, auto& b) { return frecency_compare(...) < 0; });
//
// The file is a document of the store: whole writes, one lock for every writer (the page's
// events and the account's cloud sync), a file that cannot be read kept aside. Item keys are
// opaque texts compared exactly.
#pragma once

#include "core/config.h"
#include "core/store.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// The weights of a file without its own: hover 1, play_short 2, play_long 3, drag 8,
// favorite 20, apply 15, copy 10, decay 14 days, impression 0.
SfxAiWeights default_weights();

struct SfxStatEntry {
  double score = 0;
  std::uint64_t last_used = 0;  // seconds since 1970; 0: never
  std::string type = "sound";   // "sound", "effect" or a caller's word
  bool operator==(const SfxStatEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(SfxStatEntry, (), (score, last_used, type))
constexpr auto json_rules(const SfxStatEntry*) {
  return json::Rules<SfxStatEntry>{}.required(&SfxStatEntry::score, &SfxStatEntry::last_used);
}

using SfxStatsMap = std::unordered_map<std::string, SfxStatEntry>;

struct SfxStatsDB {
  SfxStatsMap stats;
  SfxAiWeights ai_config = default_weights();
  bool operator==(const SfxStatsDB&) const = default;
};
BOOST_DESCRIBE_STRUCT(SfxStatsDB, (), (stats, ai_config))
constexpr auto json_rules(const SfxStatsDB*) { return json::Rules<SfxStatsDB>{}.required(&SfxStatsDB::stats); }
constexpr store::DocRules<SfxStatsDB> document_rules(const SfxStatsDB*) {
  return {.keep_in_memory = true, .log_prefix = "library: "};
}

// The application data folder joined with "sfx_stats.json"; none without that folder. The first
// time a run asks, keys of earlier builds in it are carried over (rekey.h).
std::optional<fs::path> sfx_stats_path();

// The statistics in the file; an empty table and the default weights when there is none, when
// it cannot be used, or when `file` is none.
std::shared_ptr<const SfxStatsDB> load_sfx_stats(const std::optional<fs::path>& file);

// One read-change-write of the file under its lock. Without a file place: "нет папки данных".
std::expected<void, std::string> update_sfx_stats(const std::optional<fs::path>& file,
                                                  const std::function<bool(SfxStatsDB&)>& change);

// The decay constant in days: `decay_days` when above 0, else 14.
double decay_tau(double decay_days);

// Records one event of an item at `now`: carries a legacy "sound" entry over to a key without
// one, fades the old score, adds the event's weight (capped at 10000) and stamps the time.
void record_event(SfxStatsDB& db, const std::string& key, std::string_view event,
                  const std::optional<std::string>& item_type,
                  const std::optional<std::string>& legacy, std::uint64_t now);

// Damps the score of each listed key that has an entry: score × 0.97 + impression, at least 0.
// True when an entry changed.
bool record_impressions(SfxStatsDB& db, const std::vector<std::string>& keys);

// ln(1 + max(score, 0)) faded by the days since the last use (no fading for a time not before now).
double decayed_score(double score, std::uint64_t last_used, std::uint64_t now, double decay_days);

// Negative: a goes first; positive: b first; 0: equal. Higher faded score, then the later use,
// then the fully lower-cased names byte by byte.
int frecency_compare(double score_a, std::uint64_t last_a, std::string_view name_a, double score_b,
                     std::uint64_t last_b, std::string_view name_b, std::uint64_t now,
                     double decay_days);

// The name order: true when a's lower-cased name sorts strictly before b's.
bool cmp_names_ci(std::string_view a, std::string_view b);

// The `stats` object as the file holds it, for the cloud sync, and its reader.
std::string serialize_sfx_stats_map(const SfxStatsMap& stats);
json::Res<SfxStatsMap> deserialize_sfx_stats_map(std::string_view text);

// Seconds since 1970 now; 0 for a clock before it.
std::uint64_t unix_now();

}  // namespace tw::library
