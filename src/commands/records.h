// The argument records that commands take whole, described once. Each is read from a JSON
// object keyed by the field names (other keys ignored) or from a JSON array of the fields in
// declared order; error texts are the reader's descriptions ("invalid type: …").
#pragma once

#include "core/json_record.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::cmd {

// One value that the page sets on an input of an editor node.
struct ParamSet {
  std::string id;
  json::value value;
  bool operator==(const ParamSet&) const = default;
};
BOOST_DESCRIBE_STRUCT(ParamSet, (), (id, value))
constexpr auto json_rules(const ParamSet*) {
  return json::Rules<ParamSet>{}.required(&ParamSet::id, &ParamSet::value).array_form();
}

// Display settings of one folder or tag of a library section. An empty cover is not written.
struct CategorySettings {
  std::string name, color, icon, cover;
  bool operator==(const CategorySettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(CategorySettings, (), (name, color, icon, cover))
constexpr auto json_rules(const CategorySettings*) {
  return json::Rules<CategorySettings>{}
      .required_all_but(&CategorySettings::cover)
      .omit_when_default(&CategorySettings::cover)
      .array_form();
}

// Folder and tag layout of one library section, with the names the user gave items.
struct SfxMetadata {
  std::vector<CategorySettings> folders;
  std::vector<CategorySettings> tags;
  std::map<std::string, std::vector<std::string>> folder_associations;
  std::map<std::string, std::vector<std::string>> tag_associations;
  std::vector<std::string> kind_hidden;
  std::map<std::string, std::string> kind_overrides;
  std::map<std::string, std::string> disk_covers;
  std::map<std::string, std::string> names;
  bool operator==(const SfxMetadata&) const = default;
};
BOOST_DESCRIBE_STRUCT(SfxMetadata, (),
                      (folders, tags, folder_associations, tag_associations, kind_hidden,
                       kind_overrides, disk_covers, names))
constexpr auto json_rules(const SfxMetadata*) { return json::Rules<SfxMetadata>{}.array_form(); }

// Options of one link download.
struct StartOpts {
  std::uint32_t quality = 0;
  bool audio_only = false;
  std::optional<double> from;
  std::optional<double> to;
  std::optional<std::string> name;
  bool operator==(const StartOpts&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartOpts, (), (quality, audio_only, from, to, name))
constexpr auto json_rules(const StartOpts*) { return json::Rules<StartOpts>{}.array_form(); }

// A JSON object whose members are all strings (a later duplicate key replaces an earlier one).
json::Res<std::map<std::string, std::string>> text_map_from_json(const json::value& v);
json::Res<ParamSet> param_set_from_json(const json::value& v);
json::Res<CategorySettings> category_settings_from_json(const json::value& v);
json::Res<SfxMetadata> sfx_metadata_from_json(const json::value& v);
json::Res<StartOpts> start_opts_from_json(const json::value& v);

// JSON forms: objects with the fields in declared order.
json::value to_json(const CategorySettings& c);
json::value to_json(const SfxMetadata& m);
json::value to_json(const StartOpts& o);

}  // namespace tw::cmd
