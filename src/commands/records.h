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
};

// Display settings of one folder or tag of a library section.
struct CategorySettings {
  std::string name, color, icon, cover;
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
};

// Options of one link download.
struct StartOpts {
  std::uint32_t quality = 0;
  bool audio_only = false;
  std::optional<double> from;
  std::optional<double> to;
  std::optional<std::string> name;
};

}  // namespace tw::cmd
