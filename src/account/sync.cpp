/*
 * Posts the presets, the sound statistics and the library's layout to the server and applies its
 * answers to the local files. Each sync takes the same path: read the local copy, post it, reduce
 * the exchange to a body with answer_text, parse it, check the status word, and only then change a
 * file. An error at one step ends the sync before the later ones.
 */
#include "account/sync.h"

#include "account/token.h"
#include "account/vendor_post.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/vendor.h"
#include "library/metadata.h"
#include "library/stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace tw::account {

using namespace std::chrono_literals;

namespace {

using Sent = std::expected<http::Response, std::string>;

// A 2xx answer's text, or the failure of the exchange: the client's text for no answer (after
// `no_answer`), `bad_status` (or "Server error: 404 Not Found" when empty) for another status.
std::expected<std::string, std::string> answer_text(Sent r, std::string_view no_answer,
                                                    std::string_view bad_status = {}) {
  if (!r) return std::unexpected(std::string(no_answer) + r.error());
  if (r->status < 200 || r->status > 299) {
    if (!bad_status.empty()) return std::unexpected(std::string(bad_status));
    return std::unexpected("Server error: " + http::status_text(r->status));
  }
  // `r` is this function's own, so a body that may reach 64 MiB is moved out and not copied.
  return std::move(r->body);
}

// A 2xx answer whose word is not the agreed one is a failure, named by the answer's status.
std::string refused(long status) { return "Server error: " + http::status_text(status); }

// The syncs differ in the second time limit and in the largest answer accepted; the first limit is
// 5 seconds for all of them.
Sent post_sync(std::string_view path, std::chrono::milliseconds timeout, std::size_t max_answer,
               http::Headers fields) {
  return post_form(client_of(5s, timeout, max_answer), path, fields);
}

}  // namespace

// ---- presets ----

std::expected<std::string, std::string> sync_presets_cloud(const std::string& email) {
  auto local = TW_TRY(effects::read_my_presets());
  // Decides both the action sent and, further down, whether the answer may touch the file. A local
  // list that is empty still has a value and goes out as "replace"; with no list the same empty
  // text goes out as "sync".
  const bool replace = local.has_value();
  const std::string presets = json::to_text(local ? *local : std::vector<effects::MyPreset>{});
  // The list is already in `presets` as text, so its memory is given back before the wait for the
  // server.
  local.reset();
  auto sent = post_sync(vendor::kSyncPresetsPath, 15s, 64u << 20,
                        {{"email", email}, {"token", read_auth_token()}, {"presets", presets},
                         {"action", replace ? "replace" : "sync"}});
  // Read before `sent` is moved from, because refused() needs it later. The 0 for no answer is not
  // shown to anyone: answer_text fails first.
  const long status = sent ? sent->status : 0;
  auto body = TW_TRY(answer_text(std::move(sent), "Network error: "));
  auto answer = TW_TRY(json::read<PresetsSyncResponse>(body));
  if (answer.status != kSyncDone) return std::unexpected(refused(status));
  // After "replace" the local list stands whatever the answer holds, and an empty account copy
  // does not create a file.
  if (replace || !answer.presets || answer.presets->empty()) return std::string("Synced");
  // The account's copy becomes the file; presets made while the answer was on its way stay.
  TW_TRY(effects::update_my_presets([&](std::vector<effects::MyPreset>& now) -> std::expected<void, std::string> {
    // The ids are gathered before the presets are moved out of the answer. On equal ids the
    // account's preset wins: a copy of a, b and a file that now holds b, c give a, b, c, with b
    // from the account.
    std::unordered_set<std::string> ids;
    for (const auto& p : *answer.presets) ids.insert(p.id);
    std::vector<effects::MyPreset> next = std::move(*answer.presets);
    for (auto& p : now)
      if (!ids.contains(p.id)) next.push_back(std::move(p));
    now = std::move(next);
    return {};
  }));
  return std::string("Synced");
}

// ---- sound statistics ----

namespace {

// The weights of a "success" answer's config: each a number, decay_days above 0.
void take_config(SfxAiWeights& w, const json::value& config) {
  // A config that is not an object, the null value of an answer without one included, leaves the
  // weights and the decay as they were.
  const auto* c = config.if_object();
  if (!c) return;
  if (const auto* weights = c->if_contains("weights"); weights && weights->is_object()) {
    const auto& o = weights->as_object();
    std::pair<const char*, double*> named[] = {
        {"hover", &w.hover}, {"play_short", &w.play_short}, {"play_long", &w.play_long},
        {"drag", &w.drag},   {"favorite", &w.favorite},     {"apply", &w.apply},
        {"copy", &w.copy},   {"impression", &w.impression}};
    // A missing or non-numeric key keeps its present weight, so the server may send just some of
    // them.
    for (auto [key, field] : named)
      if (const auto* v = o.if_contains(key); v && v->is_number()) *field = v->to_number<double>();
  }
  if (const auto* d = c->if_contains("decay_days"); d && d->is_number() && d->to_number<double>() > 0)
    w.decay_days = d->to_number<double>();
}

}  // namespace

std::expected<std::string, std::string> sync_sfx_cloud(const std::string& email) {
  const auto file = library::sfx_stats_path();
  if (!file) return std::unexpected(std::string("нет папки данных"));
  std::string stats = library::serialize_sfx_stats_map(library::load_sfx_stats(file)->stats);
  log::console_line(fmt::format(">>> CLOUD AI: Syncing for '{}'", email));
  log::console_line(fmt::format(">>> CLOUD AI: Stats payload {} bytes", stats.size()));
  // Stops before anything is posted; the log lines above are written even without an e-mail.
  if (email.empty()) return std::unexpected(std::string("Email is empty"));
  auto sent = post_sync(vendor::kSyncSfxPath, 10s, 1u << 20,
                        {{"email", email}, {"token", read_auth_token()}, {"stats", std::move(stats)}});
  const long status = sent ? sent->status : 0;
  auto body = TW_TRY(answer_text(std::move(sent), ""));
  auto parsed = TW_TRY(json::parse_strict(body));
  // An answer that is no object, or whose status is no string, yields an empty word. That matches
  // none of the words below and ends as a refusal.
  const auto* o = parsed.v.if_object();
  const auto* word = o ? o->if_contains("status") : nullptr;
  const std::string_view what = word && word->is_string() ? std::string_view(word->as_string()) : "";

  // Each applies to the statistics as they are now: events recorded meanwhile stay.
  auto wipe = [&](std::string_view type, std::string_view line, const char* reply) -> std::expected<std::string, std::string> {
    log::console_line(line);
    TW_TRY(library::update_sfx_stats(file, [&](library::SfxStatsDB& db) {
      // Only entries of the requested type go: a sounds wipe keeps the effects' statistics, and
      // the other way round.
      std::erase_if(db.stats, [&](const auto& e) { return e.second.type == type; });
      return true;
    }));
    return std::string(reply);
  };
  // The two wipe requests are tested before the check for "success", which would otherwise report
  // them as errors. Their answer's config is not applied.
  if (what == "reset_sounds_required") return wipe("sound", ">>> CLOUD AI: Sounds wipe requested!", "Local sounds wiped");
  if (what == "reset_effects_required") return wipe("effect", ">>> CLOUD AI: Effects wipe requested!", "Local effects wiped");
  if (what != kSyncDone) return std::unexpected(refused(status));
  static const json::value kNone;
  // `o` cannot be null here: the word equals "success" only when it was read from an object.
  const json::value* config = o->if_contains("config");
  TW_TRY(library::update_sfx_stats(file, [&](library::SfxStatsDB& db) {
    take_config(db.ai_config, config ? *config : kNone);
    return true;
  }));
  return std::string("Synced");
}

// ---- the sound library's layout ----

std::expected<std::string, std::string> sync_metadata_cloud(const std::string& email) {
  // The file as it was sent: none when there was none; unreadable, it is never replaced.
  const auto was = library::read_sfx_metadata_text();
  // A file that could not be read, or whose text is not valid UTF-8, is sent as empty text, while
  // a missing file is sent as "{}". The same string is compared with the server's copy below.
  const std::string data = !was ? std::string() : !*was ? std::string("{}") : paths::is_valid_utf8(**was) ? **was : std::string();
  log::console_line(fmt::format(">>> CLOUD METADATA: Syncing for '{}'", email));
  auto sent = post_sync(vendor::kSyncMetadataPath, 10s, 64u << 20,
                        {{"email", email}, {"token", read_auth_token()}, {"data", data}});
  const long status = sent ? sent->status : 0;
  // Any status outside 2xx reads "Network error" here, without its code; with no answer at all the
  // client's own text is given.
  auto body = TW_TRY(answer_text(std::move(sent), "", "Network error"));
  auto answer = TW_TRY(json::read<MetadataSyncResponse>(body));
  if (answer.status != kSyncDone) return std::unexpected(refused(status));
  // The length test keeps a bare "{}" from replacing a real layout. A file that could not be read
  // also ends here.
  if (!was || !answer.data || answer.data->size() <= 10 || *answer.data == data) return std::string("Synced");
  // `*was` goes along as the state the file is expected to be in. When the replacement is
  // declined, the result is still "Synced", not an error.
  if (!TW_TRY(library::replace_sfx_metadata_text(*was, *answer.data))) return std::string("Synced");
  log::console_line(">>> CLOUD METADATA: Local config updated from Server!");
  return std::string("Updated");
}

}  // namespace tw::account
