// The argument records that commands take whole.
#pragma once

#include "core/json.h"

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

// Display settings of one folder or tag of a library section.
struct CategorySettings {
  std::string name, color, icon, cover;
  bool operator==(const CategorySettings&) const = default;
};

// Folder and tag layout of one library section.
struct SfxMetadata {
  std::vector<CategorySettings> folders;
  std::vector<CategorySettings> tags;
  std::map<std::string, std::vector<std::string>> folder_associations;
  std::map<std::string, std::vector<std::string>> tag_associations;
  std::vector<std::string> kind_hidden;
  std::map<std::string, std::string> kind_overrides;
  std::map<std::string, std::string> disk_covers;
  bool operator==(const SfxMetadata&) const = default;
};

// Options of one link download.
struct StartOpts {
  std::uint32_t quality = 0;
  bool audio_only = false;
  std::optional<double> from;
  std::optional<double> to;
  std::optional<std::string> name;
  bool operator==(const StartOpts&) const = default;
};

// Readers: a JSON object keyed by the field names (other keys ignored) or a JSON array of the
// fields in declared order. Error texts are the reader's descriptions ("invalid type: …").
json::Res<ParamSet> param_set_from_json(const json::value& v);
json::Res<CategorySettings> category_settings_from_json(const json::value& v);
json::Res<SfxMetadata> sfx_metadata_from_json(const json::value& v);
json::Res<StartOpts> start_opts_from_json(const json::value& v);

// JSON forms: objects with the fields in declared order.
json::value to_json(const CategorySettings& c);
json::value to_json(const SfxMetadata& m);
json::value to_json(const StartOpts& o);

}  // namespace tw::cmd
