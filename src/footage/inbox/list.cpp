/*
 * Rebuilds the inbox in stages: settings are copied out under the footage lock, folders are read
 * with that lock released, the candidates are sorted, filtered and cut, and the survivors are
 * tagged and merged under the lock again. Tags are decided by comparing path keys, so the known
 * places are turned into keys before the merge begins. The changed items and removed ids are
 * gathered during the merge and announced after the lock is released.
 */
#include "footage/inbox/list.h"

#include "core/folders.h"
#include "core/json.h"
#include "core/paths.h"
#include "footage/cache.h"
#include "footage/inbox/project.h"
#include "footage/items.h"
#include "footage/rekey.h"
#include "footage/state.h"
#include "linkdl/state.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <mutex>
#include <numeric>

namespace tw::footage::inbox {

namespace {

// Held for a whole build. Two builds at once would mix their folders in the watch list, and the
// one with the older listing could merge last and undo the newer result.
std::mutex g_build_mu;

std::string key_of(const std::string& path) { return paths::normalize_path_separators(paths::utf8_lossy(path)); }

// An empty folder key stands for an absent place, so no file counts as lying below it.
bool below(const std::string& key, const std::string& folder_key) {
  return !folder_key.empty() && paths::is_path_within(key, folder_key);
}

bool has(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::string existing_dir(const std::optional<fs::path>& p) {
  if (!p) return "";
  std::string s = p->string();
  return is_dir(s) ? s : "";
}

// The link downloader's save folder: its cell, else linkdl.json's, else the default; kept in the
// cell for the next build.
std::string link_folder(const fs::path& data_dir) {
  // The cell is tried first. A missing or unreadable linkdl.json, or one with an empty folder,
  // leads to the default, and that is stored too, so later builds skip the file while the cell
  // stays filled.
  std::string dir = linkdl::linkdl_folder_cache();
  if (!dir.empty()) return dir;
  if (auto bytes = json::read_file((data_dir / "linkdl.json").string()))
    if (auto saved = linkdl::read_linkdl_state(*bytes)) dir = saved->dir;
  if (dir.empty()) dir = (default_exports_dir() / "Скачанное").string();
  linkdl::set_linkdl_folder_cache(dir);
  return dir;
}

}  // namespace

// The order of the tests matters because places can lie inside one another. With a project folder
// inside Downloads, its files get "order" and not "dl". In the project's "Вставки", a file named
// "Скрин …" gets "clip", while any other file falls through to "order", since that folder is
// itself below the project's.
std::string inbox_tag(const Places& p, const std::string& key, const std::string& file_name, bool picked) {
  if (picked) return "drop";
  if (below(key, p.link_key)) return "link";
  for (const auto& t : p.telegram_keys)
    if (below(key, t)) return "dl";
  if (below(key, p.own_clip_key) || below(key, p.incoming_key)) return "clip";
  if (!p.order_key.empty()) {
    if (file_name.starts_with("Скрин ") && below(key, p.pastes_key)) return "clip";
    if (below(key, p.order_key)) return "order";
  }
  if (below(key, p.downloads_key)) return "dl";
  for (const auto& s : p.shot_keys)
    if (below(key, s)) return "screen";
  if (below(key, p.desktop_key)) return "desk";
  return "screen";
}

std::vector<Kept> choose_inbox_files(std::vector<InboxCandidate> candidates,
                                     const std::unordered_map<std::string, std::uint64_t>& picked,
                                     const std::unordered_set<std::string>& hidden, std::size_t limit) {
  // Keys are worked out only where they are needed: for every file when some were picked (their
  // time counts), else on the way through the newest.
  std::vector<std::string> keys(candidates.size());
  // The time used for sorting. A file that arrived at 1000 and was picked at 5000 sorts as 5000;
  // picked at 500, it keeps 1000.
  std::vector<std::uint64_t> eff(candidates.size());
  std::vector<char> is_picked(candidates.size(), 0);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    eff[i] = candidates[i].at;
    if (picked.empty()) continue;
    keys[i] = key_of(candidates[i].path);
    if (auto it = picked.find(keys[i]); it != picked.end()) {
      eff[i] = std::max(eff[i], it->second);
      is_picked[i] = 1;
    }
  }
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted, not the candidates, so keys, times and pick marks stay aligned. Stability
  // keeps files with equal times in the order they were found.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return eff[a] > eff[b]; });
  std::vector<Kept> out;
  std::unordered_set<std::string> seen;
  for (std::size_t i : order) {
    // Counts kept files only, so hidden files and repeats do not use up places in the list.
    if (out.size() >= limit) break;
    InboxCandidate& c = candidates[i];
    if (!hidden.empty()) {
      const std::string text = paths::utf8_lossy(c.path);
      // Hidden ids are made from path, size and write time, and a match on either the plain or the
      // folded form hides the file.
      if (hidden_file(hidden, foot_cache_key(text, c.size, c.mtime), folded_cache_key(text, c.size, c.mtime))) continue;
    }
    if (keys[i].empty()) keys[i] = key_of(c.path);
    // The same file can arrive twice, through overlapping folders or by being both listed and
    // picked. The first in sorted order stays, and picked copies share one key, so the pick mark
    // is not lost.
    if (!seen.insert(keys[i]).second) continue;
    // Moving out of the arrays is fine because each index is visited once and the key was already
    // copied into the seen set.
    out.push_back({std::move(c), std::move(keys[i]), eff[i], is_picked[i] != 0});
  }
  return out;
}

void build_inbox_list() {
  std::lock_guard build(g_build_mu);
  // Must come before the listings, which refill it with each folder they open. Otherwise folders
  // of earlier builds would stay and take up its limited room.
  inbox_watch_dirs().clear();
  const std::uint64_t now = inbox_now();
  // The test keeps the unsigned subtraction from wrapping. With the clock at 1,000,000, below the
  // window's 1,209,600 seconds, the cutoff is 0 and files of any age pass.
  const std::uint64_t cutoff = now > kWindowSecs ? now - kWindowSecs : 0;

  Places pl;
  pl.shots = screenshot_dirs();
  pl.downloads = existing_dir(platform::downloads_dir());
  pl.desktop = existing_dir(platform::desktop_dir());
  // Reads the remembered name without asking the editor, and before the footage lock is taken, so
  // the two locks are never nested here.
  const std::string project = cached_project_name();
  std::vector<std::string> dirs, off;
  std::vector<std::pair<std::string, std::uint64_t>> picked;
  std::unordered_set<std::string> hidden;
  fs::path data_dir;
  {
    // Everything needed from the settings is copied in this block, so the slow folder reading
    // below does not hold up other users of the lock.
    Guard g;
    const InboxConf& c = g->conf.inbox;
    pl.order = project_order_folder(c, project);
    dirs = c.dirs;
    picked = c.picked;
    off = c.off;
    for (const auto& [id, t] : c.hidden) hidden.insert(id);
    data_dir = g->data_dir;
  }
  if (std::string link = link_folder(data_dir); is_dir(link)) pl.link = link;
  if (!has(off, "dl")) pl.telegram = telegram_download_dirs();
  const std::string own = own_clip_folder(), incoming = incoming_folder();

  std::vector<InboxCandidate> found;
  // One allowance shared by the listings up to the project's folder: what an earlier folder spends
  // is gone for the later ones.
  std::size_t budget = kListBudget;
  if (!has(off, "screen"))
    for (const auto& s : pl.shots) list_inbox_folder(s, 2, cutoff, found, budget);
  for (const auto& d : dirs) list_inbox_folder(d, 2, cutoff, found, budget);
  if (!pl.link.empty()) list_inbox_folder(pl.link, 1, cutoff, found, budget);
  if (!has(off, "desk") && !pl.desktop.empty()) list_inbox_folder(pl.desktop, 0, cutoff, found, budget);
  list_inbox_folder(own, 0, cutoff, found, budget);
  list_inbox_folder(incoming, 0, cutoff, found, budget);
  if (!has(off, "order") && !pl.order.empty()) list_inbox_folder(pl.order, 3, cutoff, found, budget);
  // Refilled, so that a first group that used all 20,000 entries still leaves Downloads and the
  // messenger's folder their own 20,000.
  budget = kListBudget;
  if (!has(off, "dl") && !pl.downloads.empty()) list_inbox_folder(pl.downloads, 2, cutoff, found, budget);
  for (const auto& t : pl.telegram) list_inbox_folder(t, 1, cutoff, found, budget);

  // Files added by hand, whatever their age and the switches.
  std::unordered_map<std::string, std::uint64_t> picked_at;
  // These skip the cutoff and the budget, but a file that has vanished, is empty or lacks a media
  // name is left out of this build.
  for (const auto& [path, t] : picked) {
    auto st = platform::stat_path(path.c_str(), true);
    if (!st || st->kind != platform::EntryKind::file || st->size == 0 || !paths::is_footage_media_name(path)) continue;
    picked_at[key_of(path)] = t;
    FileTimes ft = file_times(st->mtime_ns, st->birth_ns);
    found.push_back({path, st->size, ft.mtime, ft.at});
  }
  std::vector<Kept> kept = choose_inbox_files(std::move(found), picked_at, hidden, kMaxItems);

  for (const auto& s : pl.shots) pl.shot_keys.push_back(key_of(s));
  for (const auto& t : pl.telegram) pl.telegram_keys.push_back(key_of(t));
  pl.downloads_key = pl.downloads.empty() ? "" : key_of(pl.downloads);
  pl.desktop_key = pl.desktop.empty() ? "" : key_of(pl.desktop);
  pl.link_key = pl.link.empty() ? "" : key_of(pl.link);
  if (!pl.order.empty()) {
    pl.order_key = key_of(pl.order);
    pl.pastes_key = key_of((fs::path(pl.order) / "Вставки").string());
  }
  pl.own_clip_key = key_of(own);
  pl.incoming_key = key_of(incoming);

  std::vector<FootItem> changed;
  std::vector<std::string> removed;
  {
    Guard g;
    FootState& st = *g;
    std::unordered_set<std::string> seen;
    for (auto& k : kept) {
      FootItem item = make_foot_item("inbox", parent_text(k.file.path), k.file.path, k.file.size, k.file.mtime);
      std::string name = display_name(item.path);
      item.inbox = inbox_tag(pl, k.key, name, k.picked);
      item.at = k.at;
      seen.insert(item.id);
      const FootItem* had = st.items.find(item.id);
      if (!had) {
        // Copied for the announcement before the next line moves the item into the library.
        changed.push_back(item);
        st.items.insert(std::move(item));
        continue;
      }
      // An item held under another source is left as it is, and an inbox item with the same tag
      // and time is not announced again.
      if (had->source != "inbox" || (had->inbox == item.inbox && had->at == item.at)) continue;
      FootItem* m = st.items.find_mut(item.id);
      m->inbox = item.inbox;
      m->at = item.at;
      changed.push_back(*m);
    }
    // Inbox items that this build did not keep leave the library: aged out, hidden, deleted,
    // switched off or pushed past the limit.
    for (auto& id : st.items.ids_of_source(path_key("inbox")))
      if (!seen.contains(id)) removed.push_back(std::move(id));
    for (const auto& id : removed) {
      st.items.erase(id);
      st.used.erase(id);
    }
    if (!changed.empty() || !removed.empty()) st.index_dirty = true;
  }
  // Called after the guard's block has ended, so the footage lock is free while the page is told.
  announce_merge(std::move(changed), removed);
}

}  // namespace tw::footage::inbox
