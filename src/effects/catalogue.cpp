/*
 * Reads, writes and orders the list of effects that the page shows. The JSON work rests on the
 * record rules in the header, while library loads the cache file and then applies one of the two
 * orders. Scores are filled in by the use order alone.
 */
#include "effects/catalogue.h"

#include "core/store.h"
#include "core/try.h"
#include "effects/text.h"

#include <algorithm>

namespace tw::effects {

std::expected<std::vector<ServerEffect>, std::string> read_catalogue(std::string_view text) {
  return json::read<std::vector<ServerEffect>>(text);
}

void write_catalogue(json::Writer& w, const std::vector<ServerEffect>& list) { json::write(w, list); }

std::string catalogue_reply(const std::vector<ServerEffect>& list) { return json::to_text(list); }

void order_by_name(std::vector<ServerEffect>& list) {
  if (list.size() < 2) return;
  std::vector<std::pair<std::string, ServerEffect>> keyed;
  keyed.reserve(list.size());
  // The lower-cased key is built once per effect instead of at every comparison. It is a finished
  // string before emplace_back moves the effect, so taking the name and moving in one call is
  // sound.
  for (auto& e : list) keyed.emplace_back(lower(e.display_name()), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

void order_by_use(std::vector<ServerEffect>& list, const library::SfxStatsDB& stats, std::uint64_t now) {
  const double decay = stats.ai_config.decay_days;
  // Static because the lambda below returns a reference to it for effects without statistics.
  static const library::SfxStatEntry none;
  auto entry = [&](const ServerEffect& e) -> const library::SfxStatEntry& {
    auto it = stats.stats.find(e.id);
    return it == stats.stats.end() ? none : it->second;
  };
  // Runs before the size check, so a list of one gets its score too. An effect without statistics
  // gets 0.
  for (auto& e : list) {
    auto it = stats.stats.find(e.id);
    e.score = it == stats.stats.end() ? 0.0 : library::decayed_score(it->second.score, it->second.last_used, now, decay);
  }
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), [&](const ServerEffect& a, const ServerEffect& b) {
    const auto& ea = entry(a);
    const auto& eb = entry(b);
    // Compares the stored scores with their last use, not the decayed e.score set above.
    return library::frecency_compare(ea.score, ea.last_used, a.display_name(), eb.score, eb.last_used,
                                     b.display_name(), now, decay) < 0;
  });
}

std::expected<std::vector<ServerEffect>, std::string> library(const fs::path& cache_file,
                                                              bool ai_enabled,
                                                              const fs::path& stats_file,
                                                              std::uint64_t now) {
  auto list = TW_TRY(store::Document<std::vector<ServerEffect>>(cache_file).load());
  // Statistics are loaded only for the use order; the temporary they come from lives until the
  // call ends.
  if (ai_enabled)
    order_by_use(list, *library::load_sfx_stats(stats_file), now);
  else
    order_by_name(list);
  return list;
}

}  // namespace tw::effects
