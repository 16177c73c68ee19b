// The source folders of the library and the folders and files left out of each, kept free of
// nesting; every change saves footage.json and scans what it concerns. A change that cannot be
// saved is the reply's error and changes nothing.
#pragma once

#include "core/json.h"
#include "footage/records.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tw::footage {

struct FootState;

using Reply = std::expected<json::value, std::string>;

inline constexpr std::size_t kMaxExclusions = 100'000;

// The entries of `entries` that lie strictly inside `folder`, in tidy form, each path key once,
// 100,000 at most.
std::vector<std::string> clean_exclusions(const std::string& folder, const std::vector<std::string>& entries);

// The sources of the settings that lie inside `folder`, taken out of them: their path keys and
// their exclusions.
struct Absorbed {
  std::vector<std::string> keys, exclusions;
};
Absorbed absorb_nested_sources(Conf& c, const std::string& folder);
// Hands the items of the absorbed sources over to `folder`, once the settings without them are
// saved. The caller holds the footage lock.
void hand_over_items(FootState& st, const Absorbed& a, const std::string& folder);

// The page's commands; each replies the state JSON unless said otherwise.
Reply add_source(const std::string& path, const std::optional<std::vector<std::string>>& exclude);
Reply remove_source(const std::string& path);
Reply set_exclude(const std::string& path, const std::vector<std::string>& exclude);
Reply get_exclude(const std::string& path);  // a list of texts
Reply rescan();                               // null

// A file just saved by the stock download joins the library: its folder becomes a source, or,
// inside a source, the file becomes an item at once.
void ensure_footage_source(const std::string& file_path);

}  // namespace tw::footage
