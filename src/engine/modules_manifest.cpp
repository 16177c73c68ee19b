/*
 * Turns tab-separated manifests into module rows, maps each row to its place on disk and judges
 * whether it is installed. A list comes from the saved modules_list.txt, else from the built-in
 * main manifest, and its generation rows are replaced by those of the generation manifest. Paths
 * under musicgen/ belong to the music generation root, the others to the data root. The two kinds
 * are also judged differently: ordinary files by the hash recorded in modules.txt, generation
 * files by a stamp or their size.
 */
#include "engine/modules.h"

#include "core/embedded.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/text.h"
#include "core/vendor.h"
#include "engine/modules_links.h"
#include "platform/platform.h"

#include <algorithm>
#include <system_error>

namespace tw::engine {

namespace {

constexpr std::string_view kGenPrefix = "musicgen/";

// The order is the dependency order, and both tier functions cut slices from it. For gen_normal
// the prerequisites are gen_fast and gen_normal, the dependants gen_normal and gen_best; the tier
// itself is in both.
constexpr std::array<std::string_view, 3> kTiers = {"gen_fast", "gen_normal", "gen_best"};

bool is_hex_lower(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Calls `fn` with each line, its line feed and any carriage returns at its end taken off.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    // Without a line feed nl is npos and substr takes the rest, so an unfinished last line is
    // still delivered. A text that ends in a line feed gives no extra empty line.
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Empty fields are kept, so "a\t\tb" gives three and the field numbers stay fixed. The views point
// into the line and live no longer than its text.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    auto t = line.find('\t');
    out.push_back(line.substr(0, t));
    if (t == std::string_view::npos) return out;
    line.remove_prefix(t + 1);
  }
}

std::optional<std::uint64_t> parse_size(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With v =
    // 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes, while a 6 lowers the
    // limit to ...160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// One "i" line's row, or none when a field fails its check.
std::optional<ModuleFile> parse_row(const std::vector<std::string_view>& f, std::string_view base) {
  // The caller must pass at least seven fields, since they are indexed up to f[6] without a check.
  ModuleFile row;
  if (!is_module_id(f[1])) return std::nullopt;
  row.id = std::string(f[1]);

  row.path = std::string(f[2]);
  // Must come before the checks and the prefix tests, which know only "/": "\x" becomes "/x" and
  // is refused as absolute. The ".." test looks anywhere, so a name like "a..b" fails too.
  std::replace(row.path.begin(), row.path.end(), '\\', '/');
  if (row.path.empty() || row.path.find("..") != std::string::npos || row.path.find(':') != std::string::npos ||
      row.path.front() == '/')
    return std::nullopt;

  std::string_view url = f[3];
  if (url.starts_with("https://")) {
    row.url = std::string(url);
  } else {
    // What is not https must be relative: another scheme is refused, and the rest is appended to
    // the base with no slash added between them.
    if (url.find("://") != std::string_view::npos || url.find("..") != std::string_view::npos) return std::nullopt;
    row.url = std::string(base) + std::string(url);
  }

  auto size = parse_size(f[4]);
  if (!size) return std::nullopt;
  row.size = *size;

  // Lower case here lets the later comparisons with recorded and stamped hashes be plain string
  // equality.
  row.sha256 = text::lower_ascii(f[5]);
  if (row.sha256.size() != 64 || !is_hex_lower(row.sha256)) return std::nullopt;

  // Any other word in this field makes the row a plain file.
  row.zip = f[6] == "zip";
  row.extract = f[6] == "x";
  return row;
}

std::string_view embedded_manifest(std::string_view name) {
  return find_embedded(modules_manifests::files, modules_manifests::file_count, name).value_or("");
}

// A setting's value, else the default.
std::string setting(const char* env_name, std::string_view fallback) {
  if (auto v = platform::env(env_name); v && !v->empty()) {
    std::string s = *v;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
  return std::string(fallback);
}

// The manifest text of this run: the file a setting names (the release's own data), else the
// carried one; the download hosts of the settings put in place of their ${NAME} marks.
std::string manifest_text(const char* override_env, std::string_view carried) {
  std::string text(carried);
  if (auto file = platform::env(override_env); file && !file->empty()) {
    auto bytes = store::read(*file);
    // An unreadable or absent file leaves the carried text in use.
    if (bytes && *bytes) text = std::move(**bytes);
  }
  const std::pair<std::string_view, std::string> hosts[] = {
      {"${PYTHON}", setting("TW_PYTHON_URL", "https://www.python.org")},
      {"${PYPI}", setting("TW_PYPI_URL", "https://files.pythonhosted.org")},
      {"${TORCH}", setting("TW_TORCH_URL", "https://download.pytorch.org")},
      {"${HF}", setting("TW_HF_URL", "https://huggingface.co")},
      {"${VENDOR}", links::vendor_base()},
  };
  // The search resumes behind the inserted value, so a value that contains its own mark cannot
  // loop forever.
  for (const auto& [mark, value] : hosts)
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  return text;
}

fs::path root_of(const fs::path& data_root, std::string_view path) {
  return path.starts_with(kGenPrefix) ? links::musicgen_root_dir(data_root) : data_root;
}

}  // namespace

bool is_module_id(std::string_view id) {
  return std::find(kModuleIds.begin(), kModuleIds.end(), id) != kModuleIds.end();
}

bool is_gen_tier(std::string_view id) { return std::find(kTiers.begin(), kTiers.end(), id) != kTiers.end(); }

std::span<const std::string_view> tier_prerequisites(std::string_view tier) {
  for (std::size_t i = 0; i < kTiers.size(); ++i)
    if (kTiers[i] == tier) return std::span(kTiers).first(i + 1);
  return {};
}

std::span<const std::string_view> tier_dependants(std::string_view tier) {
  for (std::size_t i = 0; i < kTiers.size(); ++i)
    if (kTiers[i] == tier) return std::span(kTiers).subspan(i);
  return {};
}

// A bad row is dropped without failing the list, but a version and at least one good row are
// required. If several "v" lines occur, the last one wins.
std::optional<ModulesList> parse_modules_manifest(std::string_view text, std::string_view base) {
  std::optional<std::string> version;
  std::vector<ModuleFile> files;
  for_each_line(text, [&](std::string_view line) {
    auto f = split_tabs(line);
    if (f.size() < 2) return;
    if (f[0] == "v") {
      version = std::string(f[1]);
    } else if (f[0] == "i" && f.size() >= 7) {
      if (auto row = parse_row(f, base)) files.push_back(std::move(*row));
    }
  });
  if (!version || files.empty()) return std::nullopt;
  return ModulesList{std::move(*version), std::move(files)};
}

std::string builtin_main_manifest() { return manifest_text("TW_MODULES_MAIN_MANIFEST", embedded_manifest("main.txt")); }
std::string builtin_gen_manifest() { return manifest_text("TW_MODULES_GEN_MANIFEST", embedded_manifest("gen.txt")); }

std::string modules_base_url() { return vendor::modules_base_url(links::vendor_base()); }

// Old generation rows go first, so merging twice gives no duplicates; the refresh pass relies on
// this. If the generation manifest does not parse, the list has no generation rows.
std::vector<ModuleFile> merge_gen_manifest(std::vector<ModuleFile> files, std::string_view base) {
  std::erase_if(files, [](const ModuleFile& f) { return is_gen_tier(f.id); });
  // Relative rows of a release's generation manifest lie on the modules server too.
  if (auto gen = parse_modules_manifest(builtin_gen_manifest(), base))
    for (auto& row : gen->files) files.push_back(std::move(row));
  return files;
}

ModulesList load_modules_list(const fs::path& data_root, std::string_view base) {
  std::optional<ModulesList> list;
  auto bytes = store::read(data_root / "modules_list.txt");
  // The saved list counts only when it is valid UTF-8, which holds when the lossy conversion
  // changes nothing, and when it parses.
  if (bytes && *bytes && paths::utf8_lossy(**bytes) == **bytes) list = parse_modules_manifest(**bytes, base);
  if (!list) list = parse_modules_manifest(builtin_main_manifest(), base);
  // With no usable manifest the version stays empty, and generation rows can still be added.
  if (!list) list.emplace();
  list->files = merge_gen_manifest(std::move(list->files), base);
  return std::move(*list);
}

fs::path module_local_path(const fs::path& data_root, std::string_view path) {
  if (path.starts_with(kGenPrefix)) return links::musicgen_root_dir(data_root) / path.substr(kGenPrefix.size());
  return data_root / path;
}

// Named after the content's hash, not its path: when a row's hash changes, a new part file is
// started and the old bytes are not continued.
fs::path module_part_path(const fs::path& data_root, const ModuleFile& row) {
  return root_of(data_root, row.path) / "dl" / (row.sha256.substr(0, 16) + ".part");
}

bool module_file_installed(const fs::path& data_root, const ModuleFile& row, const InstalledModules& installed) {
  std::error_code ec;
  if (!std::string_view(row.path).starts_with(kGenPrefix)) {
    auto it = installed.find(row.path);
    // The file's content is not hashed again: the recorded hash must match the row and the file
    // must exist.
    return it != installed.end() && it->second == row.sha256 && fs::exists(data_root / row.path, ec);
  }
  const fs::path local = module_local_path(data_root, row.path);
  if (row.extract) {
    if (links::generator_override_active()) return true;
    // For an archive the local path is a small stamp file with the hash of the archive that was
    // unpacked, so a new hash in the manifest makes it missing again.
    auto text = store::read(local, 4096);
    return text && *text && text::trim(**text) == row.sha256;
  }
  // Only the size is compared. A link does not count as installed, because its target is not
  // followed.
  auto st = fs::symlink_status(local, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto len = fs::file_size(local, ec);
  return !ec && len == row.size;
}

bool generation_archives_installed(const fs::path& data_root) {
  // The empty map is enough: module_file_installed reads it only for paths outside musicgen/, and
  // those have already returned false.
  for (const auto& row : load_modules_list(data_root, modules_base_url()).files)
    if (row.extract && (!std::string_view(row.path).starts_with(kGenPrefix) || !module_file_installed(data_root, row, {})))
      return false;
  return true;
}

// For "musicgen/rt/a/stamp" this gives "rt". Duplicates stay in; the caller removes them.
std::vector<std::string> next_extract_top_folder(std::span<const ModuleFile> rows, std::string_view id) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string_view p = row.path;
    if (row.id != id || !row.extract || !p.starts_with(kGenPrefix) || p.size() <= kGenPrefix.size()) continue;
    p.remove_prefix(kGenPrefix.size());
    out.emplace_back(p.substr(0, p.find('/')));
  }
  return out;
}

// Only the generation tiers are optional; they need their ".want" marker.
bool module_enabled(const fs::path& data_root, std::string_view id) {
  if (!is_gen_tier(id)) return true;
  std::error_code ec;
  return fs::exists(data_root / (std::string(id) + ".want"), ec);
}

InstalledModules load_installed_modules(const fs::path& data_root) {
  InstalledModules out;
  auto bytes = store::read(data_root / "modules.txt");
  // A missing or damaged record gives an empty map, so the ordinary modules count as not
  // installed.
  if (!bytes || !*bytes || paths::utf8_lossy(**bytes) != **bytes) return out;
  for_each_line(**bytes, [&](std::string_view line) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    out[std::string(line.substr(0, tab))] = text::lower_ascii(text::trim(line.substr(tab + 1)));
  });
  return out;
}

std::expected<void, std::string> save_installed_modules(const fs::path& data_root, const InstalledModules& installed) {
  std::string text;
  for (const auto& [path, sha] : installed) text.append(path).append("\t").append(sha).append("\n");
  if (!store::write_atomic(data_root / "modules.txt", text)) return std::unexpected(std::string("disk"));
  return {};
}

}  // namespace tw::engine
