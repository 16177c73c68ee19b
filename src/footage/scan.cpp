#include "footage/scan.h"

#include "core/paths.h"
#include "footage/cache.h"
#include "footage/items.h"
#include "footage/state.h"
#include "core/tasks.h"
#include "platform/files.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tw::footage {

namespace {

// ---- the queue ----

std::mutex g_queue_lock;
std::deque<std::string> g_queue;  // source texts as the callers gave them
std::atomic<bool> g_worker_running{false};

bool waiting(const std::string& key) {
  for (const auto& p : g_queue)
    if (path_key(p) == key) return true;
  return false;
}

// ---- folder stamps ----

struct DirStamp {
  std::string path;
  std::uint64_t mtime_ns = 0;
};
struct SourceStamps {
  std::string root;
  std::unordered_map<std::string, DirStamp> dirs;  // folder key -> stamp
  std::uint64_t version = 0;                       // moves with every change of the stamps
};
std::uint64_t g_stamps_version = 0;  // under g_stamps_lock
std::mutex g_stamps_lock;
std::unordered_map<std::string, SourceStamps> g_stamps;  // source key -> stamps

std::mutex g_rescan_lock;

bool is_dir(const std::string& p) {
  auto st = platform::stat_path(p, true);
  return st && st->kind == platform::EntryKind::folder;
}

Excluded exclusion_keys_of(const FootState& st, const std::string& source_key) {
  Excluded out;
  if (auto it = st.conf.exclude.find(source_key); it != st.conf.exclude.end())
    for (const auto& e : it->second) out.insert(path_key(e));
  return out;
}

const std::string* source_of_key(const FootState& st, const std::string& key) {
  for (const auto& s : st.conf.sources)
    if (path_key(s) == key) return &s;
  return nullptr;
}

std::vector<FootItem> build_items(const std::string& root, const std::vector<WalkedFile>& files) {
  std::vector<FootItem> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    FootItem it = make_foot_item(root, root, f.path, f.size, f.mtime);
    it.at = f.at;
    out.push_back(std::move(it));
  }
  return out;
}

void remove_items(FootState& st, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    st.items.erase(id);
    st.used.erase(id);
  }
}

void report_scan_progress(const std::string& key, std::size_t found) {
  {
    Guard g;
    g->scan_counts[key] = found;
  }
  publish_footage_state();
}

// Whether a known item that the scan did not meet has gone: not when it lies in a folder that
// could not be listed, nor, after a scan stopped at its file limit, in a folder not listed whole.
bool vanished(const FootItem& it, const WalkResult& w, const std::unordered_set<std::string>& listed) {
  std::string dk = path_key(parent_text(it.path));
  if (w.hit_limit) return listed.contains(dk);
  for (const auto& u : w.unlisted)
    if (key_within(dk, u)) return false;
  return true;
}

void record_stamps(const std::string& key, const std::string& root, const std::vector<std::string>& dirs,
                   const std::vector<std::optional<std::uint64_t>>& times) {
  std::lock_guard lk(g_stamps_lock);
  std::size_t others = 0;
  for (const auto& [k, s] : g_stamps)
    if (k != key) others += s.dirs.size();
  std::size_t budget = others >= kStampBudget ? 0 : kStampBudget - others;
  SourceStamps stamps{root, {}, ++g_stamps_version};
  for (std::size_t i = 0; i < dirs.size() && i < budget; ++i)
    if (i < times.size() && times[i]) stamps.dirs[path_key(dirs[i])] = DirStamp{dirs[i], *times[i]};
  g_stamps[key] = std::move(stamps);
}

// What the scans of a source keep from one to the next (the scan worker's alone): the walk's
// result, whose memory the next walk reuses, and each file's id and display path by its path,
// valid while its size and time are those recorded, so that a file met again as it was is
// neither hashed nor made into an item.
struct Known {
  std::uint64_t size = 0, mtime = 0;
  std::string id, text, dir;
  std::uint64_t pass = 0;
};
struct ScanMemory {
  std::string root;  // the text the source was walked from
  WalkResult walk, last;  // this walk's result and the last one's (their memory goes round)
  std::vector<const Known*> last_known;  // of the last walk's files
  std::unordered_map<std::string, Known> known;
  std::uint64_t pass = 0;
  // The last merge: after it, the items of the source were those of `last`.
  bool merged = false;
  std::uint64_t merged_generation = 0;
  std::string merged_source;
  std::unordered_set<std::string> last_posters;
};
std::unordered_map<std::string, ScanMemory> g_scan_memory;  // source key -> its memory

// The item of a walked file of the source, as a scan makes it.
FootItem scanned_item(const std::string& source, const Known& k, const WalkedFile& f,
                      const std::unordered_set<std::string>& posters, const fs::path& cache) {
  FootItem it = foot_item_of(source, k.text, k.id, k.dir, f.size, f.mtime);
  it.at = f.at;
  if (posters.contains(it.id)) it.poster = poster_cache_path(cache, it.id);
  return it;
}

void scan_source(const std::string& path) {
  std::string key = path_key(path);
  bool d = is_dir(path);
  Excluded excluded;
  fs::path cache;
  // The source as it stands now when it has no items yet: then the files met are likely all new,
  // and their entries can be made before the merge, on several threads.
  std::optional<std::string> new_source;
  {
    Guard g;
    excluded = exclusion_keys_of(*g, key);
    cache = g->cache_dir;
    if (const std::string* s = source_of_key(*g, key); s && g->items.count_of_source(key) == 0) new_source = *s;
  }
  ScanMemory& mem = g_scan_memory[key];
  if (mem.root != path) {
    mem = ScanMemory{};
    mem.root = path;
  }
  WalkResult& w = mem.walk;  // written over by the walk
  std::vector<const Known*> ids;  // of each walked file
  std::vector<Known> first_known;
  std::unordered_set<std::string> posters;
  std::vector<ItemStore::Batch> made;  // of `new_source`: file i is the (i % per)-th of made[i / per]
  std::size_t per = 0;
  bool made_whole = true;  // no two files of one id
  if (d) {
    std::vector<std::string> dirs;
    walk_source_dir(path, excluded, kScanFileLimit, [&](std::size_t n) { report_scan_progress(key, n); }, &dirs, w);
    record_stamps(key, path, dirs, w.dir_times);
    posters = poster_ids_in_cache(cache);
    const std::uint64_t pass = ++mem.pass;
    ids.reserve(w.files.size());
    std::vector<std::size_t> fresh;  // files whose id and texts are to be worked out
    // The first walk of a source: what it learns is noted by path once the page has been told.
    if (mem.known.empty() && mem.last.files.empty()) first_known.resize(w.files.size());
    for (std::size_t i = 0; i < w.files.size(); ++i) {
      const WalkedFile& f = w.files[i];
      if (!first_known.empty()) {
        Known& k = first_known[i];
        k.size = f.size;
        k.mtime = f.mtime;
        k.pass = pass;
        fresh.push_back(i);
        ids.push_back(&k);
        continue;
      }
      // The walk of an unchanged tree meets its files in the same order: found by place.
      const bool in_place = i < mem.last.files.size() && mem.last.files[i].path == f.path;
      Known& k = in_place ? const_cast<Known&>(*mem.last_known[i]) : mem.known[f.path];
      if (k.id.empty() || k.size != f.size || k.mtime != f.mtime) {
        k.size = f.size;
        k.mtime = f.mtime;
        k.id.clear();
        fresh.push_back(i);
      }
      k.pass = pass;
      ids.push_back(&k);
    }
    // The hashes and texts of new files, on several threads: each file's own entry alone.
    tasks::for_each_index(fresh.size(), 2048, 3, [&](std::size_t n) {
      const std::size_t i = fresh[n];
      Known& k = const_cast<Known&>(*ids[i]);
      k.text = paths::utf8_lossy(w.files[i].path);
      k.id = foot_cache_key(k.text, k.size, k.mtime);
      k.dir = foot_item_dir(path, k.text);
    });
    // The entries of the new items, made ahead on several threads (a part of the files each):
    // the merge under the lock then only links them in, in walk order.
    if (new_source && !w.files.empty()) {
      constexpr std::size_t kParts = 8;
      per = (w.files.size() + kParts - 1) / kParts;
      for (std::size_t at = 0; at < w.files.size(); at += per) made.emplace_back(std::min(per, w.files.size() - at));
      std::atomic<bool> whole{true};
      tasks::for_each_index(made.size(), 1, static_cast<unsigned>(made.size() - 1), [&](std::size_t part) {
        for (std::size_t i = part * per; i < std::min(w.files.size(), (part + 1) * per); ++i) {
          if (!made[part].add(scanned_item(*new_source, *ids[i], w.files[i], posters, cache), key)) whole = false;
        }
        made[part].finish();
      });
      made_whole = whole;
    }
  } else {
    w.files.clear();
    w.hit_limit = false;
    w.unlisted.clear();
    w.listed.clear();
  }
  std::unordered_set<std::string> listed(w.listed.begin(), w.listed.end());

  ItemEvents changed;
  std::vector<std::string> removed;
  {
    std::unique_lock q(g_queue_lock);
    Guard g;
    // A second request of this source that waits keeps its mark until its own scan ends.
    if (!waiting(key)) g->scanning.erase(key);
    g->scan_counts.erase(key);
    q.unlock();
    const std::string* s = source_of_key(*g, key);
    if (s == nullptr) {
      g.unlock();
      publish_footage_state();
      return;
    }
    // The same files as the last walk, with the items left as that merge left them: nothing
    // to compare, nothing to copy.
    const bool unchanged = d && mem.merged && mem.merged_generation == g->items.generation() &&
                           mem.merged_source == *s && w.files == mem.last.files && w.listed == mem.last.listed &&
                           w.unlisted == mem.last.unlisted && w.hit_limit == mem.last.hit_limit &&
                           posters == mem.last_posters;
    if (d && !unchanged) {
      ItemStore& items = g->items;
      // A source without items yet has none to lose: the files met need not be noted.
      const bool had_items = items.count_of_source(key) != 0;
      const bool none = items.size() == 0;  // the first scan of all: nothing to look up
      // The new and changed items as stored, in walk order: their events are written below,
      // while they stay as they are.
      std::vector<const FootItem*> added;
      const bool use_made = !made.empty() && made_whole && *s == *new_source;
      std::unordered_set<std::string_view> seen;
      if (had_items) seen.reserve(w.files.size());
      items.reserve(w.files.size());
      for (std::size_t i = 0; i < w.files.size(); ++i) {
        const WalkedFile& f = w.files[i];
        const Known& k = *ids[i];
        if (had_items) seen.insert(k.id);
        const bool poster = posters.contains(k.id);
        const FootItem* e = none ? nullptr : items.find(k.id);
        // Compared before anything is copied: a file met as it was needs nothing.
        if (e && e->source == *s && e->dir == k.dir && e->path == k.text && e->at == f.at &&
            (!e->poster.empty() || !poster))
          continue;
        if (e == nullptr && use_made) {
          added.push_back(items.insert_made(made[i / per], i % per));
          continue;
        }
        FootItem it = scanned_item(*s, k, f, posters, cache);
        if (e == nullptr) {
          added.push_back(items.insert(std::move(it), &key));
          continue;
        }
        if (e->source != it.source) items.set_source(it.id, it.source);
        if (e->path != it.path) items.set_path(it.id, it.path);
        FootItem* m = items.find_mut(it.id);
        m->dir = it.dir;
        m->name = it.name;
        m->at = it.at;
        if (m->poster.empty()) m->poster = it.poster;
        added.push_back(m);
      }
      changed.add_all(added);
      // Every item of the source met again: none has gone (the common case, without a pass).
      if (had_items && seen.size() != items.count_of_source(key))
        for (const auto& id : items.ids_of_source(key))
          if (!seen.contains(id) && vanished(*items.find(id), w, listed)) removed.push_back(id);
      remove_items(*g, removed);
      if (!changed.empty() || !removed.empty()) g->index_dirty = true;
    }
    mem.merged = d;
    mem.merged_generation = g->items.generation();
    mem.merged_source = *s;
  }
  // What was known of files not met this time is forgotten; this walk is the next one's last.
  if (mem.known.size() > ids.size()) std::erase_if(mem.known, [&](const auto& e) { return e.second.pass != mem.pass; });
  std::swap(mem.walk, mem.last);
  mem.last_known = std::move(ids);
  mem.last_posters = std::move(posters);
  announce_merge(std::move(changed), removed);
  publish_footage_state();
  if (!first_known.empty()) {
    mem.known.reserve(first_known.size());
    for (std::size_t i = 0; i < first_known.size(); ++i)
      mem.last_known[i] = &mem.known.try_emplace(mem.last.files[i].path, std::move(first_known[i])).first->second;
  }
}

void scan_worker() {
  for (;;) {
    std::optional<std::string> next;
    {
      std::lock_guard q(g_queue_lock);
      if (!g_queue.empty()) {
        next = std::move(g_queue.front());
        g_queue.pop_front();
      }
    }
    if (next) {
      scan_source(*next);
      continue;
    }
    g_worker_running = false;
    {
      std::lock_guard q(g_queue_lock);
      if (g_queue.empty()) return;
    }
    // A request came in between: this thread goes on unless another worker has started.
    if (g_worker_running.exchange(true)) return;
  }
}

// Lists one changed folder of a source again; false when it cannot be listed.
bool rescan_source_dir(const std::string& source, const std::string& root, const std::string& dir) {
  std::string key = path_key(source);
  Excluded excluded;
  std::unordered_set<std::string> known;
  {
    Guard g;
    excluded = exclusion_keys_of(*g, key);
    std::lock_guard lk(g_stamps_lock);
    if (auto it = g_stamps.find(key); it != g_stamps.end())
      for (const auto& [k, _] : it->second.dirs) known.insert(k);
  }
  FolderListing l;
  if (!list_source_folder(dir, excluded, l)) return false;
  std::vector<WalkedFile> files = std::move(l.files);
  std::vector<std::string> found_dirs;
  std::vector<std::optional<std::uint64_t>> found_times;
  for (const auto& nd : l.folders) {
    if (known.contains(path_key(nd))) continue;  // checked through its own stamp
    auto sub = walk_source_dir(nd, excluded, kScanFileLimit, [](std::size_t) {}, &found_dirs);
    for (auto& f : sub.files) files.push_back(std::move(f));
    found_times.insert(found_times.end(), sub.dir_times.begin(), sub.dir_times.end());
  }
  std::string dk = path_key(dir);
  std::vector<FootItem> built = build_items(root, files);
  ItemEvents changed;
  std::vector<std::string> removed;
  {
    Guard g;
    const std::string* s = source_of_key(*g, key);
    if (s == nullptr) return true;
    std::unordered_set<std::string> seen;
    for (auto& it : built) {
      seen.insert(it.id);
      if (g->items.contains(it.id)) continue;
      it.source = *s;
      changed.add(*g->items.insert(std::move(it)));
    }
    for (const auto& id : g->items.ids_in_dir(key, dk))
      if (!seen.contains(id)) removed.push_back(id);
    remove_items(*g, removed);
    if (!changed.empty() || !removed.empty()) g->index_dirty = true;
  }
  if (!found_dirs.empty()) {
    std::lock_guard lk(g_stamps_lock);
    if (auto it = g_stamps.find(key); it != g_stamps.end())
      for (std::size_t i = 0; i < found_dirs.size() && i < found_times.size(); ++i) {
        it->second.version = ++g_stamps_version;
        if (it->second.dirs.size() >= kStampBudget) break;
        if (found_times[i]) it->second.dirs[path_key(found_dirs[i])] = DirStamp{found_dirs[i], *found_times[i]};
      }
  }
  announce_merge(std::move(changed), removed);
  return true;
}

}  // namespace

void start_source_scan(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  {
    std::lock_guard q(g_queue_lock);
    Guard g;
    for (const auto& p : paths) {
      std::string k = path_key(p);
      if (!waiting(k)) g_queue.push_back(p);
      g->scanning.insert(k);
    }
  }
  publish_footage_state();
  if (!g_worker_running.exchange(true)) std::thread(scan_worker).detach();
}

void drop_waiting_scans(const std::string& key) {
  std::lock_guard q(g_queue_lock);
  std::erase_if(g_queue, [&](const std::string& p) { return path_key(p) == key; });
}

void rescan_all_sources() {
  std::lock_guard r(g_rescan_lock);
  std::unordered_map<std::string, std::string> src;
  std::set<std::string> busy;
  {
    Guard g;
    for (const auto& s : g->conf.sources) src[path_key(s)] = s;
    busy = g->scanning;
  }
  // The stamps as the last pass copied them (under the rescan lock), copied again only for a
  // source whose stamps changed since.
  struct Copy {
    std::uint64_t version = 0;
    std::string root;
    std::vector<DirStamp> stamps;
    std::vector<std::string> stamp_keys;
  };
  static std::unordered_map<std::string, Copy> copies;
  std::vector<std::string> order;
  {
    std::lock_guard lk(g_stamps_lock);
    std::erase_if(g_stamps, [&](const auto& e) { return !src.contains(e.first); });
    std::erase_if(copies, [&](const auto& e) { return !g_stamps.contains(e.first); });
    for (const auto& [k, s] : g_stamps) {
      if (busy.contains(k)) continue;
      order.push_back(k);
      Copy& c = copies[k];
      if (c.version == s.version && !c.stamps.empty()) continue;
      c.version = s.version;
      c.root = s.root;
      c.stamps.clear();
      c.stamp_keys.clear();
      for (const auto& [fk, st] : s.dirs) {
        c.stamp_keys.push_back(fk);
        c.stamps.push_back(st);
      }
    }
  }
  std::vector<std::size_t> changed;
  std::vector<std::uint64_t> times;
  for (const auto& key : order) {
    Copy& c = copies[key];
    if (!is_dir(c.root)) continue;  // unreachable for now: nothing is removed
    bool failed = false;
    changed.clear();
    times.clear();
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
      auto st = platform::stat_path(c.stamps[i].path.c_str(), true);
      if (!st || st->mtime_ns < 0) {
        failed = true;
        break;
      }
      auto t = static_cast<std::uint64_t>(st->mtime_ns);
      if (t != c.stamps[i].mtime_ns) {
        changed.push_back(i);
        times.push_back(t);
      }
    }
    const std::string& s = src[key];
    if (failed) {
      start_source_scan({s});
      continue;
    }
    for (std::size_t j = 0; j < changed.size(); ++j) {
      std::size_t i = changed[j];
      // The stamp moves only once the folder was listed, so a folder that could not be listed
      // is tried again at the next pass.
      if (!rescan_source_dir(s, c.root, c.stamps[i].path)) continue;
      c.stamps[i].mtime_ns = times[j];
      std::lock_guard lk(g_stamps_lock);
      if (auto it = g_stamps.find(key); it != g_stamps.end())
        if (auto d = it->second.dirs.find(c.stamp_keys[i]); d != it->second.dirs.end()) d->second.mtime_ns = times[j];
    }
  }
}

}  // namespace tw::footage
