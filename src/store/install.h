// Installing a plugin from its archive address: the archive fetched from the vendor's domain
// (every redirect checked on the way), checked to be a ZIP archive, its .drfx bundles placed
// directly in the editor's Templates folder with a copy of each in the plugin's cache folder, and
// the plugin recorded in the registry as switched on.
#pragma once

#include "core/http.h"
#include "platform/safe_files.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::plugins {

namespace fs = std::filesystem;

// A bundle of exactly this size is taken; one byte more is refused.
inline constexpr std::uint64_t kMaxBundleBytes = 1'073'741'824;
// The archive is streamed to a part file of the user's private folder, and read from there: a
// longer answer (or one announced longer) is refused.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{1} << 30;

// Where an archive may come from, and every redirect on its way there: https, and the vendor's
// domain or one of its sub-domains.
http::RedirectRule archive_rule();

// The refusal of a body that its first bytes show to be no ZIP archive; none for one that
// begins with "PK".
std::optional<std::string> archive_format_refusal(std::string_view body);

// The file name an archive entry installs as: the part after its last "/" or "\", when it ends
// in ".drfx" and is a safe file name; none for folders and every other entry.
std::optional<std::string> bundle_name(std::string_view entry);

// Places the bundles of an archive directly in `templates`, and a copy of each in `cache` when
// one is given (made when missing; a cache that cannot be written only goes without). Every entry
// is opened, bundle or not, and every bundle read out to a part file of its folder (created
// exclusively under a name nobody can guess) before any is renamed into place, so a damaged,
// encrypted or oversized entry leaves both folders as they were, and a link in either folder is
// replaced, never written through. Gives the bundles' names in the archive's order (a name twice
// when two folders hold it). The archive in memory, or in a downloaded part file.
std::expected<std::vector<std::string>, std::string> place_bundles(std::string_view archive, const fs::path& templates,
                                                                   const std::optional<fs::path>& cache);
std::expected<std::vector<std::string>, std::string> place_bundles(const platform::PartFile& archive,
                                                                   const fs::path& templates,
                                                                   const std::optional<fs::path>& cache);

// The whole installation of one version of a plugin; the registry's failure to save is only
// logged. Blocks for the download (up to 120 s): call it from the task pool.
std::expected<void, std::string> install_plugin_from_url(std::int64_t id, const std::string& version,
                                                         const std::string& archive_url);

}  // namespace tw::plugins
