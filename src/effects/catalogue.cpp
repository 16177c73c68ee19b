#include "effects/catalogue.h"

#include "core/store.h"
#include "effects/text.h"

#include <algorithm>
#include <cmath>

namespace tw::effects {

std::expected<std::vector<ServerEffect>, std::string> read_catalogue(std::string_view text) {
  return json::read<std::vector<ServerEffect>>(text);
}

void write_catalogue(json::Writer& w, const std::vector<ServerEffect>& list) { json::write(w, list); }

std::string catalogue_reply(const std::vector<ServerEffect>& list) { return json::to_text(list); }

// ---- statistics ----

namespace {

bool is_plain_uint(const json::value& v) { return v.is_uint64() || (v.is_int64() && v.get_int64() >= 0); }

}  // namespace

Stats read_stats(std::string_view text) {
  Stats none;
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->v.is_object()) return none;
  // A member named twice in an entry, in ai_config or at the top makes the file invalid; a key
  // named twice in stats keeps the later entry.
  for (auto& d : parsed->duplicates)
    if (d.path != "/stats") return none;
  auto& top = parsed->v.get_object();
  auto st = top.find("stats");
  if (st == top.end() || !st->value().is_object()) return none;
  Stats out;
  for (auto& m : st->value().get_object()) {
    if (!m.value().is_object()) return none;
    auto& o = m.value().get_object();
    auto sc = o.find("score");
    auto lu = o.find("last_used");
    auto ty = o.find("type");
    if (sc == o.end() || lu == o.end()) return none;
    auto s = json::get_f64(sc->value());
    if (!s || !is_plain_uint(lu->value())) return none;
    if (ty != o.end() && !ty->value().is_string()) return none;
    out.entries[std::string(m.key())] = StatEntry{*s, *json::get_u64(lu->value())};
  }
  auto ai = top.find("ai_config");
  if (ai != top.end()) {
    if (!ai->value().is_object()) return none;
    auto& o = ai->value().get_object();
    for (std::string_view k : {"hover", "play_short", "play_long", "drag", "favorite", "apply",
                               "copy", "decay_days"}) {
      auto f = o.find(k);
      if (f == o.end() || !json::get_f64(f->value())) return none;
    }
    if (auto f = o.find("impression"); f != o.end() && !json::get_f64(f->value())) return none;
    out.decay_days = *json::get_f64(o.find("decay_days")->value());
  }
  return out;
}

Stats load_stats(const fs::path& file) {
  auto r = store::read(file);
  if (!r || !*r) return {};
  return read_stats(**r);
}

double decayed_score(double score, std::uint64_t last_used, std::uint64_t now, double tau_days) {
  double tau = tau_days > 0 ? tau_days : 14.0;
  double factor = 1.0;
  if (now > last_used) factor = std::exp((static_cast<double>(now - last_used) / -86400.0) / tau);
  double base = std::log1p(score > 0 ? score : 0.0);  // NaN counts as 0 too
  return base * factor;
}

int frecency_compare(double score_a, std::uint64_t last_a, std::string_view name_a, double score_b,
                     std::uint64_t last_b, std::string_view name_b, std::uint64_t now,
                     double tau_days) {
  double sa = decayed_score(score_a, last_a, now, tau_days);
  double sb = decayed_score(score_b, last_b, now, tau_days);
  if (sa > sb) return -1;
  if (sa < sb) return 1;
  if (last_a != last_b) return last_a > last_b ? -1 : 1;
  int c = lower(name_a).compare(lower(name_b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void order_by_name(std::vector<ServerEffect>& list) {
  if (list.size() < 2) return;
  std::vector<std::pair<std::string, ServerEffect>> keyed;
  keyed.reserve(list.size());
  for (auto& e : list) keyed.emplace_back(lower(e.display_name()), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

void order_by_use(std::vector<ServerEffect>& list, const Stats& stats, std::uint64_t now) {
  auto entry = [&](const ServerEffect& e) {
    auto it = stats.entries.find(e.id);
    return it == stats.entries.end() ? StatEntry{} : it->second;
  };
  for (auto& e : list) {
    auto it = stats.entries.find(e.id);
    e.score = it == stats.entries.end()
                  ? 0.0
                  : decayed_score(it->second.score, it->second.last_used, now, stats.decay_days);
  }
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), [&](const ServerEffect& a, const ServerEffect& b) {
    StatEntry ea = entry(a), eb = entry(b);
    return frecency_compare(ea.score, ea.last_used, a.display_name(), eb.score, eb.last_used,
                            b.display_name(), now, stats.decay_days) < 0;
  });
}

std::expected<std::vector<ServerEffect>, std::string> library(const fs::path& cache_file,
                                                              bool ai_enabled,
                                                              const fs::path& stats_file,
                                                              std::uint64_t now) {
  auto list = store::Document<std::vector<ServerEffect>>(cache_file).load();
  if (!list) return std::unexpected(list.error());
  if (ai_enabled)
    order_by_use(*list, load_stats(stats_file), now);
  else
    order_by_name(*list);
  return list;
}

}  // namespace tw::effects
