// The effects catalogue: its records, the strict reading of effects_cache.json, the reply form
// for the page, and the two orders the page asks for (by name, by use).
#pragma once

#include "core/json_record.h"
#include "core/store.h"
#include "library/stats.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::effects {

namespace fs = std::filesystem;

// One adjustable input of an effect.
struct EffectControl {
  std::string id;
  std::string label;
  std::optional<std::string> type;
  std::optional<std::vector<std::string>> options;
  std::optional<std::vector<std::string>> icons;
  std::optional<json::value> writes;
  float min = 0, max = 0, step = 0, default_ = 0;
  std::optional<std::string> r, g, b;
  std::optional<bool> multiline;
  std::optional<std::string> placeholder;
  std::optional<std::string> styleId;
};
BOOST_DESCRIBE_STRUCT(EffectControl, (),
                      (id, label, type, options, icons, writes, min, max, step, default_, r, g, b,
                       multiline, placeholder, styleId))
// The page receives the floats widened to 64 bits (a step of 0.1 as 0.10000000149011612) and the
// last four keys only when present.
constexpr auto json_rules(const EffectControl*) {
  return json::Rules<EffectControl>{}
      .required(&EffectControl::label)
      .omit_when_absent(&EffectControl::writes, &EffectControl::multiline,
                        &EffectControl::placeholder, &EffectControl::styleId)
      .wide_floats();
}

// One effect of the catalogue.
struct ServerEffect {
  std::string id;
  std::optional<std::string> name_ui;
  std::optional<std::string> category;
  std::optional<std::string> preview;
  std::optional<std::string> description;
  bool is_new = false;
  std::optional<std::string> effect_type;
  std::optional<std::string> lua_setting;
  std::optional<std::vector<EffectControl>> controls;
  double score = 0;

  const std::string& display_name() const { return name_ui ? *name_ui : id; }
};
BOOST_DESCRIBE_STRUCT(ServerEffect, (),
                      (id, name_ui, category, preview, description, is_new, effect_type, lua_setting,
                       controls, score))
// A fault in the controls costs only the effect's controls; a single control stands for a list
// of one; the score is the catalogue command's, never read from the file (a `score` key there is
// skipped like any other unknown key).
constexpr auto json_rules(const ServerEffect*) {
  return json::Rules<ServerEffect>{}
      .required(&ServerEffect::id)
      .lenient(&ServerEffect::controls)
      .one_as_list(&ServerEffect::controls)
      .write_only(&ServerEffect::score);
}

// effects_cache.json: a file that cannot be opened fails the command and stays; one whose text is
// not a catalogue is deleted (it is fetched again).
constexpr store::DocRules<std::vector<ServerEffect>> document_rules(const std::vector<ServerEffect>*) {
  return {.unparsable = store::OnFault::remove, .unreadable = store::OnFault::fail};
}

// The catalogue file's text: an array of effect records, strictly read. A fault in one control
// costs only that effect's controls; any other fault fails the whole file.
std::expected<std::vector<ServerEffect>, std::string> read_catalogue(std::string_view text);

// The list as the page receives it.
void write_catalogue(json::Writer& w, const std::vector<ServerEffect>& list);
std::string catalogue_reply(const std::vector<ServerEffect>& list);

// Orders the list in place: by lower-cased display name, or (use order) by frecency with the
// scores filled in from the statistics. Both sorts are stable.
void order_by_name(std::vector<ServerEffect>& list);
// The statistics are those of the sound library (sfx_stats.json), keyed by the effect id.
void order_by_use(std::vector<ServerEffect>& list, const library::SfxStatsDB& stats, std::uint64_t now);

// The catalogue command's work on the file effects_cache.json: no file gives an empty list, a
// file that cannot be opened an error text, a file that cannot be read is deleted.
std::expected<std::vector<ServerEffect>, std::string> library(const fs::path& cache_file,
                                                              bool ai_enabled,
                                                              const fs::path& stats_file,
                                                              std::uint64_t now);

}  // namespace tw::effects
