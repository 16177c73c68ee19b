/*
 * Pages through a folder's audio files and classes the folder by the lengths of a sample of them.
 * Both jobs start from list_folder_audio_files; the page shows a slice of that list, while
 * folder_kind spreads its sample over it and turns two counters into a word.
 */
#include "library/folder_kind.h"

#include "audio/decode.h"
#include "core/paths.h"
#include "library/audio_files.h"
#include "library/sections.h"

#include <algorithm>

namespace tw::library {

namespace {

// The named components of a path: no root, no empty name left by a trailing separator.
std::vector<fs::path> named_parts(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p.relative_path())
    if (!part.empty() && part != ".") out.push_back(part);
  return out;
}

}  // namespace

std::string name_without_extension(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

// Compares whole components, so "/a/bc" is not taken to be below "/a/b". For "/a/b" and
// "/a/b/c/d/x.wav" the result is "c/d". named_parts drops the root, which is why absolute and
// relative paths are told apart separately.
std::string folder_below(const fs::path& folder, const fs::path& file) {
  const auto base = named_parts(folder);
  const auto parent = named_parts(file.parent_path());
  if (parent.size() <= base.size() || folder.is_absolute() != file.is_absolute() ||
      !std::equal(base.begin(), base.end(), parent.begin()))
    return {};
  std::string rel;
  for (std::size_t i = base.size(); i < parent.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += parent[i].native();
  }
  return paths::utf8_lossy(rel);
}

std::expected<json::value, std::string> folder_files_page(const std::string& folder, std::uint64_t offset,
                                                          std::uint64_t limit) {
  if (!is_existing_folder(folder)) return std::unexpected(std::string("Папка недоступна"));
  const auto files = list_folder_audio_files(folder);
  json::array items;
  const std::uint64_t total = files.size();
  // Clamping the offset first keeps `total - first` from wrapping, and the minimum keeps a huge
  // limit from overflowing the sum. With 250 files, offset 200 and limit 500, the page covers 200
  // to 249; offset 300 gives no items but still the total.
  const std::uint64_t first = std::min(offset, total);
  const std::uint64_t last = first + std::min({limit, kFolderPageMax, total - first});
  for (std::uint64_t i = first; i < last; ++i) {
    const fs::path& p = files[i].path;
    json::object o;
    o["path"] = paths::string_from_lossy(p);
    o["name"] = paths::utf8_lossy(name_without_extension(p.filename().native()));
    o["rel"] = folder_below(folder, p);
    items.push_back(std::move(o));
  }
  json::object out;
  out["total"] = total;
  out["items"] = std::move(items);
  return json::value(std::move(out));
}

std::vector<std::size_t> kind_sample_positions(std::size_t n) {
  std::vector<std::size_t> out;
  const std::size_t take = std::min(n, kKindSample);
  out.reserve(take);
  // Spreads the picks evenly: for n = 150, k = 1 gives 2 and k = 59 gives 147. Above 60 files the
  // step exceeds one, so no position repeats.
  for (std::size_t k = 0; k < take; ++k)
    out.push_back(n <= kKindSample ? k : static_cast<std::size_t>((std::uint64_t(k) * n) / kKindSample));
  return out;
}

// Both bounds are inclusive: 17 long of 20 is 0.85 and "music", 3 of 20 is 0.15 and "sfx".
std::string kind_of_counts(std::uint32_t shorter, std::uint32_t longer) {
  const std::uint64_t all = std::uint64_t(shorter) + longer;
  const double share = all ? double(longer) / double(all) : 0.0;
  if (share >= 0.85) return "music";
  if (share <= 0.15) return "sfx";
  return "mix";
}

FolderKind folder_kind(const fs::path& folder, const std::function<std::optional<double>(const fs::path&)>& duration) {
  auto files = list_folder_audio_files(folder);
  // Removed before the positions are chosen, so offline files do not use up places in the sample.
  std::erase_if(files, [](const FolderAudioFile& f) { return f.attributes.offline; });
  FolderKind k;
  for (std::size_t i : kind_sample_positions(files.size())) {
    const auto secs = duration ? duration(files[i].path) : audio::audio_duration_secs(files[i].path);
    // A file without a known length counts on neither side.
    if (!secs) continue;
    if (*secs >= kLongSeconds)
      ++k.longer;
    else
      ++k.shorter;
  }
  k.kind = kind_of_counts(k.shorter, k.longer);
  return k;
}

json::value folder_kind_json(const FolderKind& k) {
  json::object o;
  o["kind"] = k.kind;
  o["short"] = k.shorter;
  o["long"] = k.longer;
  return o;
}

}  // namespace tw::library
