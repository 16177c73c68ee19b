#include "library/list.h"

#include "library/list_parts.h"

#include "core/paths.h"
#include "core/tasks.h"
#include "core/text.h"
#include "core/try.h"
#include "library/audio_files.h"
#include "library/cloud.h"
#include "library/durations.h"
#include "library/manifests.h"
#include "library/server_files.h"
#include "library/stats.h"
#include "library/trims.h"
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>

namespace tw::library {

namespace list_parts {

// The entry under `key` of any type, else the one under the display name when it is a sound's.
Use use_of(const SfxStatsMap& stats, const std::string& key, const std::string& name) {
  if (auto it = stats.find(key); it != stats.end()) return {it->second.score, it->second.last_used};
  if (auto it = stats.find(name); it != stats.end() && it->second.type == "sound")
    return {it->second.score, it->second.last_used};
  return {};
}

std::string use_key(std::string_view rel) { return paths::case_key(text::trim(rel)); }

// Whole seconds since 1970 of a file time in nanoseconds; 0 before it.
std::uint64_t secs_of(std::int64_t ns) { return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000); }

void name_local_item(LibraryItem& it, std::string path, std::string rel) {
  it.path = std::move(path);
  const std::string_view file_name = std::string_view(it.path).substr(it.path.rfind('/') + 1);
  const auto dot = file_name.rfind('.');
  it.name = dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  it.ext = dot == std::string::npos || dot == 0 ? std::string() : paths::lower_full(file_name.substr(dot + 1));
  if (const auto slash = rel.rfind('/'); slash != std::string::npos) it.sub = rel.substr(0, slash);
  it.rel = std::move(rel);
}

std::optional<paths::FileSignature> date_local_item(LibraryItem& it, const platform::FileStat& st) {
  const std::uint64_t mtime = secs_of(st.mtime_ns);
  const std::uint64_t born = secs_of(st.birth_ns);  // the modification time when unknown
  it.added = born != 0 ? born : mtime;
  // A file dated before 1970 has no usable signature: it is neither looked up nor measured.
  if (st.mtime_ns < 0) return std::nullopt;
  return paths::FileSignature{st.size, mtime};
}

void fill_cloud_item(Section s, const Manifest& m, const ManifestRow& row, const std::string& folder, LibraryItem& it) {
  it.name = row.name;
  it.sub = row.folder;
  it.rel = "tarnwick/" + row.file;
  it.path = folder + row.file;  // server file names are plain ASCII
  const auto dot = row.file.rfind('.');
  it.ext = dot == std::string::npos ? row.file : row.file.substr(dot + 1);
  CloudInfo& c = it.cloud.emplace();
  c.url = m.base + row.file;
  c.kind = s == Section::sfx ? "sfx" : "";
  c.file = row.file;
  c.folder = row.folder;
  c.dur = row.dur;
  c.peaks = row.peaks;
  c.genres = row.genres;
  c.moods = row.moods;
  c.bpm = row.bpm;
  c.energy = row.energy;
  c.descr = row.descr;
  c.src = row.src;
  c.en = row.en;
}

std::string cloud_folder_text(const fs::path& root) { return paths::string_from_lossy(root / "files") + "/"; }

std::optional<TrimInfo> trim_info(const TrimDb& trims, const std::vector<std::string>& folder_keys,
                                  const std::string& key, const paths::FileSignature& sig, const std::string** copy) {
  auto hit = current_trim(trims, folder_keys, key, sig);
  if (!hit) return std::nullopt;
  if (copy && hit->entry->out) *copy = &*hit->entry->out;
  TrimInfo t{std::nullopt, hit->entry->lead, hit->entry->tail, hit->entry->dur};
  if (hit->copy_exists) t.path = hit->entry->out;
  return t;
}

bool is_long(double dur) { return dur >= kSplitSeconds; }  // NaN counts as short

bool name_before(const Keys& k, std::size_t a, std::size_t b) { return k.lower[a] < k.lower[b]; }

bool use_before(const Keys& k, std::size_t a, std::size_t b) {
  if (k.faded[a] > k.faded[b]) return true;
  if (k.faded[a] < k.faded[b]) return false;
  if (k.last_used[a] != k.last_used[b]) return k.last_used[a] > k.last_used[b];
  return k.lower[a] < k.lower[b];
}

bool goes_before(const Keys& k, bool ai_enabled, std::size_t a, std::size_t b) {
  if (ai_enabled ? use_before(k, a, b) : name_before(k, a, b)) return true;
  if (ai_enabled ? use_before(k, b, a) : name_before(k, b, a)) return false;
  return a < b;
}

void sort_kept(std::vector<std::size_t>& idx, const Keys& k, bool ai_enabled) {
  if (idx.size() < 2) return;
  if (ai_enabled) std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return use_before(k, a, b); });
  else std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return name_before(k, a, b); });
}

}  // namespace list_parts

namespace {

using namespace list_parts;

void add_cloud_items(Section s, const SfxStatsMap& stats, std::vector<LibraryItem>& out) {
  auto root = cloud_dir(s);
  if (!root) return;
  refresh_cloud_manifest(s, *root);
  const auto m = parse_cloud_manifest(s, *root);  // shared: its rows are copied, not moved
  // One listing of the files folder tells which rows are on disk (anything under the name counts).
  const auto on_disk = files_on_disk(*root / "files");
  const std::string folder = cloud_folder_text(*root);
  const std::size_t first = out.size();
  out.resize(first + m->rows.size());
  // Several rows at a time, as the local files are: each item depends on its row alone.
  const unsigned helpers = m->rows.size() < 512 ? 0 : 3;
  tasks::for_each_index(m->rows.size(), 64, helpers, [&](std::size_t i) {
    const ManifestRow& row = m->rows[i];
    LibraryItem& it = out[first + i];
    fill_cloud_item(s, *m, row, folder, it);
    it.cloud->cached = on_disk.contains(row.file);
    const Use u = use_of(stats, paths::lower_full(it.rel), it.name);
    it.score = u.score;
    it.last_used = u.last_used;
  });
}

// The indexes of the items kept, in the order of a stable sort by the test the request asks for.
std::vector<std::size_t> order(const std::vector<LibraryItem>& items, const std::vector<char>& drop,
                               bool ai_enabled, std::uint64_t now, double decay_days) {
  std::vector<std::size_t> idx;
  idx.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!drop[i]) idx.push_back(i);
  if (idx.size() < 2) return idx;
  // The keys of each item worked out once; the comparisons are those of frecency_compare and
  // cmp_names_ci, so the order is theirs.
  std::vector<std::string> lower(items.size());
  Keys k;
  k.lower.resize(items.size());
  k.faded.resize(items.size());
  k.last_used.resize(items.size());
  for (auto i : idx) {
    lower[i] = paths::lower_full(items[i].name);
    k.lower[i] = lower[i];
    k.faded[i] = decayed_score(items[i].score, items[i].last_used, now, decay_days);
    k.last_used[i] = items[i].last_used;
  }
  sort_kept(idx, k, ai_enabled);
  return idx;
}

}  // namespace

std::expected<SectionList, std::string> list_section(Section s, bool ai_enabled) {
  const auto cfg = current_config();
  const std::vector<std::string> folders = source_folders(*cfg, s);
  const bool cloud_on = s == Section::music ? cfg->sfx_cloud_lib : cfg->sfx_cloud_sfx;
  SectionList out;
  out.section = s;
  std::vector<LibraryItem>& items = out.items;
  if (folders.empty() && !cloud_on) return out;

  const auto stats = load_sfx_stats(sfx_stats_path());
  const std::uint64_t now = unix_now();
  if (cloud_on) add_cloud_items(s, stats->stats, items);

  static const auto no_trims = std::make_shared<const TrimDb>();
  const auto trims = s == Section::sfx ? load_sfx_trims() : no_trims;
  std::vector<std::string> trim_folder_keys;
  for (const auto& f : trims->folders) trim_folder_keys.push_back(path_key(f));
  const bool trims_apply = !trims->folders.empty() || !trims->files.empty();
  const auto durs = load_sfx_durs();

  // Every file of every folder, in folder-list and walk order.
  struct Found {
    AudioFileText entry;
    bool split;
  };
  std::vector<Found> found;
  for (const auto& folder : folders) {
    if (!is_existing_folder(folder)) continue;
    const bool split = std::find(cfg->split_paths.begin(), cfg->split_paths.end(), folder) != cfg->split_paths.end();
    auto in_folder = walk_audio_texts(folder, kMaxAudioFiles);
    found.reserve(found.size() + in_folder.size());
    for (auto& f : in_folder) found.push_back({std::move(f), split});
  }

  // Each file's item made in its place.
  const std::size_t first = items.size();
  items.resize(first + found.size());
  std::vector<std::string> keys(found.size());
  std::vector<std::optional<paths::FileSignature>> sigs(found.size());  // none: unreadable or before 1970
  std::vector<char> cached(found.size(), 0);                            // the durations cache served it
  // Several files at a time: a file's metadata and look-ups depend on no other file. Short
  // lists are made on this thread alone, where sharing costs more than it saves.
  const unsigned helpers = found.size() < 512 ? 0 : 3;
  tasks::for_each_index(found.size(), 64, helpers, [&](std::size_t i) {
    AudioFileText& f = found[i].entry;
    LibraryItem& it = items[first + i];
    keys[i] = path_key(f.path);
    const std::string uk = use_key(f.rel);
    name_local_item(it, paths::utf8_lossy(f.path), std::move(f.rel));
    const Use u = use_of(stats->stats, uk, it.name);
    it.score = u.score;
    it.last_used = u.last_used;
    auto st = platform::stat_path(f.path.c_str(), true);
    if (!st) return;
    sigs[i] = date_local_item(it, *st);
    if (!sigs[i]) return;
    if (auto d = lookup(*durs, keys[i], sigs[i]->size, sigs[i]->mtime)) {
      it.dur = *d;
      cached[i] = 1;
    }
  });

  std::vector<char> drop(items.size(), 0);
  std::vector<DurJob> jobs;
  std::vector<std::size_t> job_items;  // the item each job measures
  std::vector<std::size_t> split_items;
  std::unordered_set<std::string_view> seen;
  seen.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::size_t at = first + i;
    if (!seen.insert(keys[i]).second) {  // the first folder that reaches a file wins
      drop[at] = 1;
      continue;
    }
    if (!sigs[i]) continue;
    if (trims_apply) items[at].trim = trim_info(*trims, trim_folder_keys, keys[i], *sigs[i]);
    if (found[i].split) {
      split_items.push_back(at);
      if (!cached[i]) {
        jobs.push_back({fs::path(found[i].entry.path), keys[i], *sigs[i]});
        job_items.push_back(at);
      }
    }
  }

  if (!split_items.empty() && !jobs.empty()) {
    auto measured = TW_TRY(measure_and_store(jobs));
    for (const auto& [i, secs] : measured) items[job_items[i]].dur = secs;
  }
  for (auto i : split_items)
    if (s == Section::music ? !is_long(items[i].dur) : is_long(items[i].dur)) drop[i] = 1;
  out.order = order(items, drop, ai_enabled, now, stats->ai_config.decay_days);
  return out;
}

std::string SectionList::to_json() const {
  // The section's last reply size, so the text is not copied as it grows: a list changes little
  // between calls.
  static std::atomic<std::size_t> last_sizes[2];
  std::atomic<std::size_t>& last_size = last_sizes[section == Section::music ? 0 : 1];
  std::string text;
  text.reserve(last_size.load(std::memory_order_relaxed) + 4096);
  json::Writer w(text);
  w.begin_array();
  for (auto i : order) json::write(w, items[i]);
  w.end_array();
  last_size.store(text.size(), std::memory_order_relaxed);
  return text;
}

std::expected<std::vector<LibraryItem>, std::string> list_section_files(Section s, bool ai_enabled) {
  auto l = TW_TRY(list_section(s, ai_enabled));
  std::vector<LibraryItem> items;
  items.reserve(l.order.size());
  for (auto i : l.order) items.push_back(std::move(l.items[i]));
  return items;
}

}  // namespace tw::library
