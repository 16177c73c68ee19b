/*
 * Keeps a usage score per item and turns it into a sort order. Writers go through
 * update_sfx_stats, whose callback runs record_event or record_impressions on the table; readers
 * take a shared snapshot from load_sfx_stats and sort with frecency_compare. A stored score is
 * worth its value only as of last_used, so both the next event and the ranking must fade it to the
 * present first. The weights and the decay constant come from the table's own ai_config.
 */
#include "library/stats.h"

#include "library/data_files.h"
#include "library/rekey.h"
#include "core/paths.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tw::library {

SfxAiWeights default_weights() {
  return {.hover = 1.0, .play_short = 2.0, .play_long = 3.0, .drag = 8.0, .favorite = 20.0,
          .apply = 15.0, .copy = 10.0, .decay_days = 14.0, .impression = 0.0};
}

std::optional<fs::path> sfx_stats_path() { return carried_over(data_file("sfx_stats.json"), KeptFile::stats); }

std::shared_ptr<const SfxStatsDB> load_sfx_stats(const std::optional<fs::path>& file) {
  return load_shared<SfxStatsDB>(file);
}

std::expected<void, std::string> update_sfx_stats(const std::optional<fs::path>& file,
                                                  const std::function<bool(SfxStatsDB&)>& change) {
  if (!file) return std::unexpected(std::string("нет папки данных"));
  // A change that leaves the table as it was is not written.
  bool unchanged = false;
  // An empty error returned from the callback is how an unchanged table skips the write; the flag
  // tells that case from a real failure, so the caller sees success.
  auto r = store::Document<SfxStatsDB>(*file).update([&](SfxStatsDB& db) -> std::expected<void, std::string> {
    if (change(db)) return {};
    unchanged = true;
    return std::unexpected(std::string());
  });
  if (!r && unchanged) return {};
  return r;
}

// Zero, negative and NaN days all fail the comparison and give 14, so the exponents below never
// divide by zero.
double decay_tau(double decay_days) { return decay_days > 0 ? decay_days : 14.0; }

namespace {

double weight_of(const SfxAiWeights& w, std::string_view event) {
  if (event == "hover") return w.hover;
  if (event == "play_short") return w.play_short;
  if (event == "play_long") return w.play_long;
  if (event == "drag") return w.drag;
  if (event == "favorite") return w.favorite;
  if (event == "apply") return w.apply;
  if (event == "copy") return w.copy;
  // An unknown event adds nothing, yet record_event still fades the score, stamps the time and
  // creates a missing entry.
  return 0.0;
}

// A score the file can hold: a number that does not fit is no score at all.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

void record_event(SfxStatsDB& db, const std::string& key, std::string_view event,
                  const std::optional<std::string>& item_type,
                  const std::optional<std::string>& legacy, std::uint64_t now) {
  auto& table = db.stats;
  // The legacy entry is copied, not moved, so it stays under its old key. A key that already has
  // an entry never takes over the legacy score.
  if (!table.empty() && !table.contains(key) && legacy) {
    auto old = table.find(*legacy);
    if (old != table.end() && old->second.type == "sound") {
      SfxStatEntry copy = old->second;
      table.emplace(key, std::move(copy));
    }
  }
  const double weight = weight_of(db.ai_config, event);
  const double tau = decay_tau(db.ai_config.decay_days);
  const std::string type = item_type.value_or("sound");
  // A fresh entry starts with last_used equal to now, so no fading applies and its score becomes
  // just the weight.
  auto [it, fresh] = table.try_emplace(key, SfxStatEntry{0.0, now, type});
  SfxStatEntry& e = it->second;
  // A type other than "sound" sticks: later events without a type do not turn it back.
  if (e.type == "sound" && type != "sound") e.type = type;
  // The comparison also keeps the unsigned subtraction from wrapping when the clock went back.
  // Example with 14 decay days: a score of 10 last used 14 days ago fades to 10 × e^-1 ≈ 3.68, and
  // a drag then makes it 11.68.
  if (e.last_used != 0 && now > e.last_used)
    e.score *= std::exp(-(static_cast<double>(now - e.last_used) / 86400.0) / tau);
  e.score = finite_or_zero(std::min(e.score + weight, 10000.0));
  e.last_used = now;
}

// Leaves last_used alone, so being shown does not count as a use. A key listed twice is damped
// twice: 10 becomes 9.7, then 9.409 with impression 0.
bool record_impressions(SfxStatsDB& db, const std::vector<std::string>& keys) {
  bool changed = false;
  for (const auto& k : keys) {
    auto it = db.stats.find(k);
    if (it == db.stats.end()) continue;
    double& s = it->second.score;
    const double next = finite_or_zero(std::max(s * 0.97 + db.ai_config.impression, 0.0));
    if (next != s) changed = true;
    s = next;
  }
  return changed;
}

// The logarithm is taken before the fade, so large scores flatten out: 20 last used 14 days ago
// gives ln 21 × e^-1 ≈ 1.12 with 14 decay days.
double decayed_score(double score, std::uint64_t last_used, std::uint64_t now, double decay_days) {
  const double tau = decay_tau(decay_days);
  double factor = 1.0;
  if (now > last_used) factor = std::exp((static_cast<double>(now - last_used) / -86400.0) / tau);
  return std::log1p(score > 0 ? score : 0.0) * factor;  // NaN counts as 0 too
}

// Pass the same now for a whole sort, or the order of two items could change between comparisons.
int frecency_compare(double score_a, std::uint64_t last_a, std::string_view name_a, double score_b,
                     std::uint64_t last_b, std::string_view name_b, std::uint64_t now,
                     double decay_days) {
  const double sa = decayed_score(score_a, last_a, now, decay_days);
  const double sb = decayed_score(score_b, last_b, now, decay_days);
  if (sa > sb) return -1;
  if (sa < sb) return 1;
  if (last_a != last_b) return last_a > last_b ? -1 : 1;
  const int c = paths::lower_full(name_a).compare(paths::lower_full(name_b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool cmp_names_ci(std::string_view a, std::string_view b) {
  return paths::lower_full(a) < paths::lower_full(b);
}

std::string serialize_sfx_stats_map(const SfxStatsMap& stats) { return json::to_text(stats); }

json::Res<SfxStatsMap> deserialize_sfx_stats_map(std::string_view text) {
  return json::read<SfxStatsMap>(text);
}

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A negative count would wrap to a huge time in the unsigned cast.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace tw::library
