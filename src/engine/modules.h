// The add-on modules: the helper engine, its models, subtitle styles and the three music
// generation tiers, downloaded on demand into the data root (and the music generation root).
//
// This header is what other features use of the modules manager: the manifest rows, where a row
// lives on disk, whether it is installed, and the installed-modules list.
//
//   auto list = engine::load_modules_list(*local_data_root(), engine::modules_base_url());
//   for (const auto& row : list.files)
//     if (row.extract && !engine::module_file_installed(root, row, {})) missing = true;
//
// The manifest text: one record a line, fields separated by one tab.
//   v <version>
//   i <id> <path> <url> <size> <sha256> <kind>      kind: zip, x (extract) or anything else (plain)
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::engine {

namespace fs = std::filesystem;

// Every module, in the order of the status list and of the install pass.
inline constexpr std::array<std::string_view, 7> kModuleIds = {
    "engine", "sound", "rhythm", "subs", "gen_fast", "gen_normal", "gen_best"};

bool is_module_id(std::string_view id);
// gen_fast, gen_normal, gen_best: installed only when wanted.
bool is_gen_tier(std::string_view id);
// The tiers a tier needs (wanted together), lowest first; empty for another id.
std::span<const std::string_view> tier_prerequisites(std::string_view tier);
// The tier and the tiers built on it (paused, cancelled and deleted together), lowest first.
std::span<const std::string_view> tier_dependants(std::string_view tier);

// One row of a manifest.
struct ModuleFile {
  std::string id;
  std::string path;    // relative, "/"-separated; "musicgen/…" lives under the music root
  std::string url;     // absolute download address
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
  bool zip = false;      // an archive unpacked as the folder named by the first segment of path
  bool extract = false;  // an archive unpacked beside path, which names its marker file
};

struct ModulesList {
  std::string version;
  std::vector<ModuleFile> files;
};

// Local path (as the manifest gives it) -> SHA-256 of what was installed there.
using InstalledModules = std::map<std::string, std::string>;

// The rows of a manifest text; relative urls get `base` in front. None without a "v" line or
// when no row survives the checks (a row that fails one is dropped silently).
std::optional<ModulesList> parse_modules_manifest(std::string_view text, std::string_view base);

// The manifest in use: the saved server feed (modules_list.txt in the data root) when it parses,
// else the built-in main manifest; the generation tiers always from the built-in generation
// manifest. Read anew on every call; never fails.
ModulesList load_modules_list(const fs::path& data_root, std::string_view base);

// The rows without any generation tier's, then the built-in generation manifest's rows.
std::vector<ModuleFile> merge_gen_manifest(std::vector<ModuleFile> files, std::string_view base);

// The built-in manifest texts, with the download hosts of this run's settings in place.
std::string builtin_main_manifest();
std::string builtin_gen_manifest();

// The folder of the module files on the vendor's server; relative rows lie under it.
std::string modules_base_url();

// Where a row's path lives: under the music root for "musicgen/…", else under the data root.
fs::path module_local_path(const fs::path& data_root, std::string_view path);
// The row's part file: dl/<first 16 digits of sha256>.part under the root of its path.
fs::path module_part_path(const fs::path& data_root, const ModuleFile& row);

// Whether a row is in place: a listed row with its checksum and its file or folder on disk; an
// unpacked generation archive whose marker holds the checksum; a generation file of the right
// length.
bool module_file_installed(const fs::path& data_root, const ModuleFile& row,
                           const InstalledModules& installed);

// Whether the generator's unpacked archives are all in place: every row of the modules list that
// is unpacked after download (kind x) must be a generation file under "musicgen/" that is
// installed; an x row anywhere else means they are not.
bool generation_archives_installed(const fs::path& data_root);

// The first segments below musicgen/ of a module's unpacked archives ("py", "ace").
std::vector<std::string> next_extract_top_folder(std::span<const ModuleFile> rows, std::string_view id);

// True for every module but a generation tier, and for a tier whose <id>.want marker exists.
bool module_enabled(const fs::path& data_root, std::string_view id);

// modules.txt in the data root: "<path>\t<sha256>\n" lines. A missing or unreadable file, or one
// that is not UTF-8, reads as empty.
InstalledModules load_installed_modules(const fs::path& data_root);
// Writes the whole list (keys in byte order) through a temporary file; fails with "disk".
std::expected<void, std::string> save_installed_modules(const fs::path& data_root,
                                                        const InstalledModules& installed);

}  // namespace tw::engine
