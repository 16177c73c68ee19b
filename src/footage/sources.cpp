/*
 * Changes the list of source folders and their exclusions on the page's behalf, and turns each
 * change into a scan, a purge or a new item. A change is made on a copy of the settings and saved
 * under the footage lock; only after a good save do the items in memory follow. Scans are queued
 * and events sent once that lock is let go. Folders are compared by path key, while the settings
 * keep the tidied text. Adding a folder around existing sources swallows them together with their
 * exclusions and items, which keeps the sources from nesting.
 */
#include "footage/sources.h"

#include "core/paths.h"
#include "footage/cache.h"
#include "footage/items.h"
#include "footage/scan.h"
#include "footage/state.h"
#include "platform/files.h"

#include <algorithm>
#include <unordered_set>

namespace tw::footage {

namespace {

// The first source, in list order, within which the key lies.
const std::string* containing_source(const Conf& c, const std::string& key) {
  // The pointer leads into `c.sources`, so it ends when that list changes or the settings are
  // moved away; callers copy the text if they need it longer.
  for (const auto& s : c.sources)
    if (key_within(key, path_key(s))) return &s;
  return nullptr;
}

void set_source_exclusions(Conf& c, const std::string& source_key, std::vector<std::string> list) {
  // No entry stands for an empty list, so a source without exclusions is simply absent from the
  // map.
  if (list.empty()) c.exclude.erase(source_key);
  else c.exclude[source_key] = std::move(list);
}

// The stored exclusions of a source that do not lie at or below `key`.
std::vector<std::string> outside_of(const Conf& c, const std::string& source_key, const std::string& key) {
  // With /v/c and /v/b/x excluded in source /v, the key of /v/b leaves only /v/c.
  std::vector<std::string> out;
  if (auto it = c.exclude.find(source_key); it != c.exclude.end())
    for (const auto& e : it->second)
      if (!key_within(path_key(e), key)) out.push_back(e);
  return out;
}

// A new source in the settings: the sources inside it absorbed, its exclusions the given ones
// or else those of the absorbed sources.
Absorbed add_new_source(Conf& c, const std::string& folder, std::optional<std::vector<std::string>> exclude) {
  Absorbed a = absorb_nested_sources(c, folder);
  // An empty list that was given counts as a choice and drops the absorbed exclusions; only no
  // list at all takes them over. The absorbing must come first, since it collects them and clears
  // the nested sources' entries.
  set_source_exclusions(c, path_key(folder), exclude ? std::move(*exclude) : clean_exclusions(folder, a.exclusions));
  c.sources.push_back(folder);
  return a;
}

json::value state_reply() {
  Guard g;
  return snapshot_footage_state(*g);
}

bool is_folder(const std::string& p) {
  auto st = platform::stat_path(p, true);
  return st && st->kind == platform::EntryKind::folder;
}

}  // namespace

// Entries are judged by path key but returned as tidied text, in the order given. The folder
// itself is refused, as are entries outside it and repeats, so none of these counts towards the
// limit.
std::vector<std::string> clean_exclusions(const std::string& folder, const std::vector<std::string>& entries) {
  std::string fk = path_key(folder);
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (out.size() >= kMaxExclusions) break;
    std::string t = tidy_path(e);
    if (t.empty()) continue;
    std::string k = path_key(t);
    if (k == fk || !key_within(k, fk) || !seen.insert(k).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Works on the settings alone; the items still carry their old source until hand_over_items() runs
// with the returned keys. A source equal to `folder` is not nested and stays.
Absorbed absorb_nested_sources(Conf& c, const std::string& folder) {
  std::string fk = path_key(folder);
  std::unordered_set<std::string> nested;
  for (const auto& s : c.sources) {
    std::string k = path_key(s);
    if (k != fk && key_within(k, fk)) nested.insert(k);
  }
  Absorbed a;
  if (nested.empty()) return a;
  std::erase_if(c.sources, [&](const std::string& s) { return nested.contains(path_key(s)); });
  // The set holds each key once, so a source's exclusions are collected once; their order across
  // several nested sources is not fixed.
  for (const auto& k : nested) {
    a.keys.push_back(k);
    if (auto it = c.exclude.find(k); it != c.exclude.end()) {
      a.exclusions.insert(a.exclusions.end(), it->second.begin(), it->second.end());
      c.exclude.erase(it);
    }
  }
  return a;
}

void hand_over_items(FootState& st, const Absorbed& a, const std::string& folder) {
  bool moved = false;
  // ids_of_source() returns copies of the ids, so set_source() may rebuild the store's indexes
  // while the loop runs.
  for (const auto& k : a.keys)
    for (const auto& id : st.items.ids_of_source(k)) {
      st.items.set_source(id, folder);
      moved = true;
    }
  if (moved) st.index_dirty = true;
}

Reply add_source(const std::string& path, const std::optional<std::vector<std::string>>& exclude) {
  std::string t = tidy_path(path);
  if (t.empty() || !is_folder(t)) return std::unexpected(std::string("Папка не найдена"));
  std::string k = path_key(t);
  std::vector<std::string> given;
  // Cleaned against the added folder, not the source around it: entries elsewhere in that source
  // cannot be changed from here.
  if (exclude) given = clean_exclusions(t, *exclude);
  std::optional<std::string> scan;
  {
    Guard g;
    Conf next = g->conf;
    const std::string* s = containing_source(next, k);
    if (s == nullptr) {
      Absorbed a = add_new_source(next, t, exclude ? std::optional(std::move(given)) : std::nullopt);
      // On failure `next` is dropped and neither the settings nor the items have changed, which is
      // why the items are handed over only afterwards.
      if (auto r = save_footage_conf(*g, std::move(next)); !r) return std::unexpected(r.error());
      hand_over_items(*g, a, t);
      scan = t;
    } else {
      // Inside a source: the exclusions at or below the folder are lifted, the given ones added.
      std::string source = *s;
      std::string sk = path_key(source);
      std::vector<std::string> old;
      if (auto it = next.exclude.find(sk); it != next.exclude.end()) old = it->second;
      std::vector<std::string> now = outside_of(next, sk, k);
      now.insert(now.end(), given.begin(), given.end());
      // Nothing to save or scan, as when a source without exclusions is added again with none
      // given. Order counts in the comparison, so a list that was only reordered is saved and
      // scanned.
      if (now == old) return snapshot_footage_state(*g);
      set_source_exclusions(next, sk, std::move(now));
      if (auto r = save_footage_conf(*g, std::move(next)); !r) return std::unexpected(r.error());
      // The whole source is scanned, not just the folder inside it. `source` is a copy because `s`
      // pointed into `next`, which the save has taken.
      scan = source;
    }
  }
  start_source_scan({*scan});
  return state_reply();
}

Reply remove_source(const std::string& path) {
  std::string k = path_key(path);
  {
    Guard g;
    Conf next = g->conf;
    std::erase_if(next.sources, [&](const std::string& s) { return path_key(s) == k; });
    next.exclude.erase(k);
    if (auto r = save_footage_conf(*g, std::move(next)); !r) return std::unexpected(r.error());
  }
  // Once the settings no longer hold the source: its waiting scan, its mark and its items go
  // (the scan queue's lock comes before the footage lock).
  drop_waiting_scans(k);
  std::vector<std::string> ids;
  {
    Guard g;
    // The lock was free in between, so another call may have added the same folder again; its mark
    // and items must then stay.
    const bool back = std::any_of(g->conf.sources.begin(), g->conf.sources.end(),
                                  [&](const std::string& s) { return path_key(s) == k; });
    if (!back) {
      g->scanning.erase(k);
      ids = g->items.ids_of_source(k);
      for (const auto& id : ids) {
        g->items.erase(id);
        g->used.erase(id);
      }
      g->index_dirty = true;
    }
  }
  // The ids were collected under the lock, so the page and the cache can be told of them without
  // it.
  if (!ids.empty()) {
    emit_footage_removed(ids);
    spawn_cache_purge({ids.begin(), ids.end()});
  }
  json::value snap = state_reply();
  emit_footage_state(snap);
  return snap;
}

// Replaces the exclusions at or below the folder and leaves the source's others as they are. For
// the source folder itself that means the whole list.
Reply set_exclude(const std::string& path, const std::vector<std::string>& exclude) {
  std::string t = tidy_path(path);
  std::string k = path_key(t);
  std::string source;
  {
    Guard g;
    Conf next = g->conf;
    const std::string* s = containing_source(next, k);
    if (s == nullptr) return std::unexpected(std::string("Папка не подключена"));
    source = *s;
    std::string sk = path_key(source);
    std::vector<std::string> now = outside_of(next, sk, k);
    for (auto& e : clean_exclusions(t, exclude)) now.push_back(std::move(e));
    set_source_exclusions(next, sk, std::move(now));
    if (auto r = save_footage_conf(*g, std::move(next)); !r) return std::unexpected(r.error());
  }
  start_source_scan({source});
  return state_reply();
}

Reply get_exclude(const std::string& path) {
  std::string k = path_key(path);
  json::array out;
  Guard g;
  auto add_all = [&](const std::string& sk, bool only_below) {
    if (auto it = g->conf.exclude.find(sk); it != g->conf.exclude.end())
      for (const auto& e : it->second)
        if (!only_below || key_within(path_key(e), k)) out.emplace_back(e);
  };
  // Inside a source, what is excluded at or below the folder. Otherwise the exclusions of all
  // sources within it, the ones that adding this folder without a list would take over; a folder
  // with neither gives an empty list.
  if (const std::string* s = containing_source(g->conf, k)) {
    add_all(path_key(*s), true);
  } else {
    for (const auto& src : g->conf.sources)
      if (key_within(path_key(src), k)) add_all(path_key(src), false);
  }
  return out;
}

Reply rescan() {
  std::vector<std::string> sources;
  {
    Guard g;
    sources = g->conf.sources;
  }
  start_source_scan(sources);
  return json::value(nullptr);
}

void ensure_footage_source(const std::string& file_path) {
  // A Guard taken before the start-up would hold no state.
  ensure_started();
  std::string folder = tidy_path(parent_text(paths::utf8_lossy(file_path)));
  if (folder.empty()) return;
  std::string k = path_key(folder);
  std::optional<FootItem> item;
  {
    Guard g;
    const std::string* s = containing_source(g->conf, k);
    if (s == nullptr) {
      Conf next = g->conf;
      Absorbed a = add_new_source(next, folder, std::nullopt);
      if (!save_footage_conf(*g, std::move(next))) return;  // logged; the library stays as it was
      hand_over_items(*g, a, folder);
      // start_source_scan() must be called without the footage lock; the guard is not used again
      // after this.
      g.unlock();
      start_source_scan({folder});
      return;
    }
    if (auto st = platform::stat_path(file_path, true)) {
      FileTimes t = file_times(st->mtime_ns, st->birth_ns);
      FootItem it = make_foot_item(*s, *s, file_path, st->size, t.mtime);
      it.at = t.at;
      // An item already known keeps its stored form, and that form is what gets announced. The
      // copy lets it be sent after the lock is released; a file that cannot be read leaves `item`
      // empty and only the state goes out.
      if (!g->items.contains(it.id)) {
        g->items.insert(it);
        g->index_dirty = true;
      }
      item = *g->items.find(it.id);
    }
  }
  if (item) {
    emit_footage_items({*item});
    hooks().wake_prepare_worker();
  }
  publish_footage_state();
}

}  // namespace tw::footage
