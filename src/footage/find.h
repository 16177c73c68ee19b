// The search of the computer for folders of footage: the usual folders of the user, then every
// mounted data volume, judged by the classifier, thinned and ordered by size.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tw::footage {

struct SearchRoot {
  std::string path;
  std::uint32_t depth = 0;  // 7 below a known folder, 6 below a volume
  bool is_drive_root = false;
};

struct FoundFolder {
  std::string path, name, parent;
  std::uint32_t count = 0, videos = 0, stills = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> sample;
  std::string hint;
  bool likely = false;
  bool known = false;  // a source already, or inside one
};

// (visited, found, current folder): the progress sink of a search.
using FindProgress = std::function<void(std::uint32_t, std::uint32_t, const std::string&)>;

std::vector<FoundFolder> find_footage_folders(const std::vector<SearchRoot>& roots,
                                              const std::vector<std::string>& source_keys,
                                              std::vector<std::string> skip_keys, const FindProgress& progress);

// The whole command: roots and skipped folders of this computer, the walk with its progress
// events, the log line; the reply's list.
json::value run_footage_find(const std::vector<std::string>& source_keys);
json::value found_folder_json(const FoundFolder& f);

// The stop of a running search; it stays set until the next search starts.
void request_find_stop();
void clear_find_stop();

}  // namespace tw::footage
