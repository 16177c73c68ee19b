// The pieces that both makers of the library list share: the list made anew (list.cpp) and the
// list kept between calls (kept_list.cpp) give their items the same members by the same rules,
// so that their replies are the same text.
#pragma once

#include "core/paths.h"
#include "library/cloud.h"
#include "library/list.h"
#include "library/stats.h"
#include "library/trims.h"
#include "platform/files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::library {

namespace list_parts {

struct Use {
  double score = 0;
  std::uint64_t last_used = 0;
};
// The entry under `key` of any type, else the one under the display name when it is a sound's.
Use use_of(const SfxStatsMap& stats, const std::string& key, const std::string& name);
// The statistics key of a local file: its path below the source folder, white space trimmed,
// in its own letter case where the file system keeps it (a server row's key is its rel fully
// lower-cased).
std::string use_key(std::string_view rel);
// Whole seconds since 1970 of a file time in nanoseconds; 0 before it.
std::uint64_t secs_of(std::int64_t ns);

// A local file's path, name, extension, folder below the source and rel.
void name_local_item(LibraryItem& it, std::string path, std::string rel);
// Its time of arrival from its metadata; its signature, none for a file dated before 1970.
std::optional<paths::FileSignature> date_local_item(LibraryItem& it, const platform::FileStat& st);
// The trimmed copy that applies to a file now, as the reply gives it; `copy`, when given, is
// pointed at the path of the copy the entry names (there or not).
std::optional<TrimInfo> trim_info(const TrimDb& trims, const std::vector<std::string>& folder_keys,
                                  const std::string& key, const paths::FileSignature& sig,
                                  const std::string** copy = nullptr);
// Whether a split folder's file is long enough for the music section.
bool is_long(double dur);

// A server row's item, all but its use and whether it is on disk; `folder` is cloud_folder_text.
void fill_cloud_item(Section s, const Manifest& m, const ManifestRow& row, const std::string& folder, LibraryItem& it);
// The text every server row's path begins with: the section's files folder and "/".
std::string cloud_folder_text(const fs::path& root);

// The sort keys of the items, by item index.
struct Keys {
  std::vector<std::string_view> lower;  // the fully lower-cased name
  std::vector<double> faded;       // the use score faded to now
  std::vector<std::uint64_t> last_used;
};
// Whether item a goes before item b: by name, or by use (the faded score, the later use, then
// the name).
bool name_before(const Keys& k, std::size_t a, std::size_t b);
bool use_before(const Keys& k, std::size_t a, std::size_t b);
// Either of the two, equal items in index order: the order a stable sort of the indexes gives.
bool goes_before(const Keys& k, bool ai_enabled, std::size_t a, std::size_t b);
// A stable sort of the indexes by one of the two.
void sort_kept(std::vector<std::size_t>& idx, const Keys& k, bool ai_enabled);

}  // namespace list_parts
}  // namespace tw::library
