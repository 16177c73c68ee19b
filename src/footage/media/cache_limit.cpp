/*
 * Keeps the size of the footage cache and the items that name its files in step. The start-up job
 * measures the cache once and stores the sum in cache_bytes; eviction and clearing then subtract
 * what they delete instead of measuring again. Both blank the item fields that named the files,
 * and hand back copies of the altered library items so that the caller can send them after the
 * lock is released.
 */
#include "footage/media/cache_limit.h"

#include "core/try.h"

#include "footage/cache.h"
#include "footage/media/worker.h"
#include "footage/scan.h"
#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace tw::footage {

namespace {

// Stops at 0: the count is unsigned, so subtracting more than was counted would wrap to a huge
// size.
void lower(std::uint64_t& count, std::uint64_t by) { count = count > by ? count - by : 0; }

struct Candidate {
  walk::Entry entry;
  std::string key;
  std::int64_t time = 0;
  // Leads back to the open folder the entry was listed in, and to the kind name that forget_file
  // takes.
  std::size_t folder = 0;  // its index in kEvictableDirs
};

// With play_original the preview stays, as item_cache_bytes does not count it as a cache file
// either.
void forget_in(FootItem& it, std::string_view folder) {
  if (folder == "view") it.view.clear();
  else if (folder == "loop") it.loop.reset();
  else if (folder == "scrub") it.scrub.reset();
  else if (folder == "proxies" && !it.play_original) it.preview.clear();
}

// What an evicted file of `folder` leaves in the item of `key` (a library item, or a prepared
// stock clip); true when a library item changed.
bool forget_file(FootState& st, std::string_view folder, const std::string& key) {
  // Losing a stock file drops the whole stock entry; losing a file of another kind blanks one
  // field.
  if (folder == "stock") {
    st.stock_items.erase(key);
    return false;
  }
  // A key may stand in both maps, so the library item is still looked up after the stock entry.
  if (auto s = st.stock_items.find(key); s != st.stock_items.end()) forget_in(s->second, folder);
  FootItem* it = st.items.find_mut(key);
  if (!it) return false;
  forget_in(*it, folder);
  return true;
}

}  // namespace

std::uint64_t cached_file_size(const std::string& path) {
  if (path.empty()) return 0;
  auto s = platform::stat_path(path.c_str(), true);
  return s ? s->size : 0;
}

std::uint64_t item_cache_bytes(const FootItem& it, PreviewKind kind) {
  switch (kind) {
    case PreviewKind::basic:
      return cached_file_size(it.poster) + cached_file_size(it.sprite) +
             (it.play_original ? 0 : cached_file_size(it.preview));
    case PreviewKind::scrub: return it.scrub ? cached_file_size(it.scrub->sheet) : 0;
    case PreviewKind::view: return cached_file_size(it.view);
    case PreviewKind::loop: return it.loop ? cached_file_size(it.loop->sheet) : 0;
  }
  return 0;
}

std::vector<FootItem> enforce_cache_limit(FootState& st, const std::unordered_set<std::string>& protected_keys) {
  const std::uint64_t limit = st.conf.cache_limit;
  if (st.cache_bytes <= limit) return {};
  // Stopping below the limit keeps the next few files from setting off another eviction. Dividing
  // first cannot overflow: 1,073,741,824 gives 107,374,182 * 9 = 966,367,638.
  const std::uint64_t target = limit / 10 * 9;

  std::vector<Candidate> cands;
  std::array<std::optional<platform::Folder>, kEvictableDirs.size()> folders;
  for (std::size_t i = 0; i < kEvictableDirs.size(); ++i) {
    // The folders stay open after the listing because the deletions below go through them.
    folders[i] = open_cache_folder(st.cache_dir, kEvictableDirs[i]);
    if (!folders[i]) continue;
    for (const walk::Entry& e : list_cache_folder(*folders[i])) {
      if (!is_cache_file_name(e.name)) continue;
      std::string key = cache_file_key(e.name);
      if (protected_keys.contains(key) || st.busy_keys.contains(key)) continue;
      auto u = st.used.find(key);
      // Use is recorded per key, so the files of one item share a time; a key never used is ranked
      // by its file's write time.
      std::int64_t t = u != st.used.end() ? static_cast<std::int64_t>(u->second)
                                          : static_cast<std::int64_t>(e.mtime_secs());
      cands.push_back({e, std::move(key), t, i});
    }
  }
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) { return a.time < b.time; });

  std::unordered_set<std::string> changed;
  for (const Candidate& c : cands) {
    if (st.cache_bytes <= target) break;
    // A file that cannot be deleted stays in the count and in its item, and the next oldest is
    // tried.
    if (!remove_cache_file(*folders[c.folder], c.entry)) continue;
    lower(st.cache_bytes, c.entry.size);
    if (forget_file(st, kEvictableDirs[c.folder], c.key)) changed.insert(c.key);
  }
  if (!changed.empty()) st.index_dirty = true;
  std::vector<FootItem> out;
  for (const auto& k : changed)
    if (const FootItem* it = st.items.find(k)) out.push_back(*it);
  return out;
}

std::uint64_t cache_limit_of_gb(double gb) {
  // NaN never reaches here (the argument is a JSON number); the clamp bounds the rest.
  double g = std::min(std::max(gb, 0.5), 2000.0);
  // For example 0.1 is raised to 0.5 and gives 536,870,912 bytes.
  return static_cast<std::uint64_t>(g * 1'073'741'824.0);
}

std::expected<void, std::string> set_cache_limit(FootState& st, double gb, std::vector<FootItem>& changed) {
  const std::uint64_t limit = cache_limit_of_gb(gb);
  Conf next = st.conf;
  next.cache_limit = limit;
  // The new limit is in a copy until here, and a failed save returns before the full flag or a
  // file is touched. The eviction below reads the limit from st.conf, so it must come after the
  // save.
  TW_TRY(save_footage_conf(st, std::move(next)));
  if (st.cache_bytes < limit) st.full = false;
  auto evicted = enforce_cache_limit(st, {});
  changed.insert(changed.end(), evicted.begin(), evicted.end());
  return {};
}

std::uint64_t clear_cache(FootState& st, std::vector<FootItem>& changed) {
  std::uint64_t freed = 0;
  for (std::string_view sub : kEvictableDirs) {
    auto folder = open_cache_folder(st.cache_dir, sub);
    if (!folder) continue;
    for (const walk::Entry& e : list_cache_folder(*folder))
      if (remove_cache_file(*folder, e)) freed += e.size;
  }
  lower(st.cache_bytes, freed);
  st.stock_items.clear();
  st.full = false;
  // The pass only gathers ids, since it sees the items as const; the edits follow through
  // find_mut. Posters and sprites are left alone.
  std::vector<std::string> ids;
  st.items.each([&](const FootItem& it) {
    bool proxy = !it.play_original && !it.preview.empty();
    if (it.scrub || it.loop || !it.view.empty() || proxy) ids.push_back(it.id);
  });
  for (const auto& id : ids) {
    FootItem* it = st.items.find_mut(id);
    it->scrub.reset();
    it->loop.reset();
    it->view.clear();
    if (!it->play_original) it->preview.clear();
    changed.push_back(*it);
  }
  st.index_dirty = true;
  return freed;
}

std::uint64_t sweep_cache(const fs::path& cache, const std::unordered_set<std::string>& known) {
  std::uint64_t total = 0;
  for (std::string_view sub : kCacheDirs) {
    auto folder = open_cache_folder(cache, sub);
    if (!folder) continue;
    for (const walk::Entry& e : list_cache_folder(*folder)) {
      if (!e.is_plain_file()) continue;
      // A file that stays (its key is known, its name is none of the cache's, or it cannot be
      // deleted) counts.
      if (known.contains(cache_file_key(e.name)) || !remove_cache_file(*folder, e)) total += e.size;
    }
  }
  return total;
}

void cache_startup(std::vector<std::string> sources) {
  fs::path cache;
  std::unordered_set<std::string> known;
  {
    Guard g;
    cache = g->cache_dir;
    g->items.each([&](const FootItem& it) { known.insert(it.id); });
  }
  // Walks the disk without the lock, on the copies taken above.
  const std::uint64_t total = sweep_cache(cache, known);
  {
    Guard g;
    g->cache_bytes = total;
  }
  // Worker and scans start last: the assignment above would overwrite bytes they had counted, and
  // the sweep would delete files of items added after `known` was taken.
  start_preparation_worker();
  start_source_scan(sources);
  if (auto watch = hooks().watch_clipboard.get()) std::thread(std::move(watch)).detach();
}

}  // namespace tw::footage
