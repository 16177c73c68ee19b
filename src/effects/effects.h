// What other parts of the program use of the effects feature: the user's presets (read and
// replaced whole by the cloud sync) and the removal of the program's template folders from the
// editor (start-up and quit).
#pragma once

#include "core/json_record.h"
#include "core/store.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::effects {

namespace fs = std::filesystem;

// One user preset; field order is the order of the keys in my_presets.json and in replies.
struct MyPreset {
  std::string id;
  std::string name;
  std::string description;
  std::string folder;
  std::string preset_type;
  std::string code;
  std::string created_at;
  bool installed = true;
  std::uint32_t use_count = 0;
  std::uint64_t last_used_ts = 0;

  bool operator==(const MyPreset&) const = default;
};
BOOST_DESCRIBE_STRUCT(MyPreset, (),
                      (id, name, description, folder, preset_type, code, created_at, installed,
                       use_count, last_used_ts))
constexpr auto json_rules(const MyPreset*) {
  return json::Rules<MyPreset>{}.required_all_but(&MyPreset::description, &MyPreset::installed,
                                                  &MyPreset::use_count, &MyPreset::last_used_ts);
}

// my_presets.json: the list in the indented form.
constexpr store::DocRules<std::vector<MyPreset>> document_rules(const std::vector<MyPreset>*) {
  return {.indent = 2, .log_prefix = "effects: "};
}

// Strict reading of a list of presets (the file's form, and the form the cloud sync receives).
json::Res<std::vector<MyPreset>> presets_from_json(std::string_view text);
// The indented form of my_presets.json.
std::string presets_to_json(const std::vector<MyPreset>& list);
void write_json(json::Writer& w, const MyPreset& p);

// my_presets.json in the application data folder.
std::expected<fs::path, std::string> my_presets_path();
// The presets in file order. A missing file gives none; a file that cannot be read or parsed is
// moved aside to my_presets.json.bad (logged once) and gives none; one that cannot even be moved
// aside gives none, and every write then fails rather than replace it.
std::vector<MyPreset> load_my_presets();
// The presets when my_presets.json is there and holds a list; none when there is no file, or
// when the file could not be used and has just been moved aside. Fails when an unusable file
// cannot be moved aside.
std::expected<std::optional<std::vector<MyPreset>>, std::string> read_my_presets();
// Writes the whole list through a temporary file and a rename.
std::expected<void, std::string> save_my_presets(const std::vector<MyPreset>& list);
// Load, change and save under the file's lock.
std::expected<void, std::string> update_my_presets(
    const std::function<std::expected<void, std::string>(std::vector<MyPreset>&)>& change);

// Removes the program's template folders of the editor (effects, generators, titles), each
// with everything in it; every failure is ignored.
void remove_template_folders();

}  // namespace tw::effects
