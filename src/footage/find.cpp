/*
 * Walks the search roots depth first, turns each into a tree of media folders and reduces the
 * trees to a ranked list. run_footage_find picks the roots and skipped folders;
 * find_footage_folders calls visit for each root, passes the trees to the classifier, drops nested
 * results and judges the rest. One FindWalk carries the counters, clock and skip list through all
 * roots. Only the stop flag outlives a search, so it must be cleared before the next. A walk that
 * is stopped or reaches a limit still yields what it had gathered.
 */
#include "footage/find.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "footage/classify.h"
#include "core/events.h"
#include "footage/state.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tw::footage {

namespace {

using Clock = std::chrono::steady_clock;

// Relaxed access suffices, as the flag guards no other data.
std::atomic<bool> g_stop{false};

// Both limits cover the whole search, not each root.
constexpr std::uint32_t kMaxVisited = 400'000;
constexpr int kMaxSeconds = 120;

struct FindWalk {
  std::vector<std::string> skip_keys;
  Clock::time_point started, last_progress;
  const FindProgress* progress = nullptr;
  std::uint32_t visited = 0;
  std::uint32_t found = 0;
};

bool within_any(const std::string& key, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return key_within(key, f); });
}

std::string join(const std::string& dir, const std::string& name) {
  // A root such as "D:/" already ends in a slash: "D:/" and "Clips" give "D:/Clips", without a
  // doubled slash.
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// An empty result means stopped, over a limit, unreadable, a project folder or no media below;
// callers treat these alike and leave the folder out.
std::optional<FolderNode> visit(FindWalk& w, const std::string& path, std::uint32_t depth, bool drive_root, bool top) {
  auto now = Clock::now();
  // Tested on entry to a folder, so one already begun is finished. Whole seconds are compared: at
  // 120.9 s the walk still goes on, at 121 s it stops.
  if (g_stop.load(std::memory_order_relaxed) || w.visited >= kMaxVisited ||
      std::chrono::duration_cast<std::chrono::seconds>(now - w.started).count() > kMaxSeconds)
    return std::nullopt;
  ++w.visited;
  if (now - w.last_progress >= std::chrono::milliseconds(200)) {
    w.last_progress = now;
    (*w.progress)(w.visited, w.found, paths::utf8_lossy(path));
  }
  auto l = platform::DirListing::open(path, platform::DirListing::Detail::names_only);
  if (!l) return std::nullopt;
  std::vector<platform::ListedEntry> entries;
  while (auto e = l->next()) entries.push_back(std::move(*e));
  // A root is exempt: a single index.html in the downloads folder would otherwise hide everything
  // below it.
  if (!top) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries) names.push_back(paths::lower_full(e.name));
    if (is_project_folder(names)) return std::nullopt;
  }
  FolderNode node;
  node.path = path;
  for (const auto& e : entries) {
    // Dot names are dropped only here, after the project test, which still needs to see ".git".
    if (!e.name.empty() && (e.name[0] == '$' || e.name[0] == '.')) continue;
    std::string p = join(path, e.name);
    if (e.kind == platform::EntryKind::folder) {
      auto a = platform::file_attributes(p);
      // Refuses a depth of 0, which also keeps the unsigned `depth - 1` below from wrapping
      // around.
      if (!may_enter_subfolder(paths::lower_full(e.name), a.hidden, a.system, depth, drive_root)) continue;
      if (within_any(paths::normalize_path_separators(p), w.skip_keys)) continue;
      if (auto child = visit(w, p, depth - 1, false, false)) add_child_node(node, std::move(*child));
      continue;
    }
    // A link is never followed; as on the system where links list with no size, it counts as
    // an empty file.
    if (e.kind == platform::EntryKind::link) continue;
    MediaKind kind = media_kind_of_ext(file_ext_lower(e.name));
    // The extension is tested first, so only media files cost a stat.
    if (kind == MediaKind::none) continue;
    auto st = l->stat_entry(e.name);
    if (!st || st->size == 0) continue;
    add_media_file(node, w.found, p, st->size, kind, platform::file_attributes(p).offline);
  }
  finish_node(node);
  // Dropping folders without media keeps them out of the parent's `folders` count, against which
  // select_find_candidates measures its share.
  if (node.count == 0) return std::nullopt;
  return node;
}

}  // namespace

void request_find_stop() { g_stop.store(true, std::memory_order_relaxed); }
void clear_find_stop() { g_stop.store(false, std::memory_order_relaxed); }

std::vector<FoundFolder> find_footage_folders(const std::vector<SearchRoot>& roots,
                                              const std::vector<std::string>& source_keys,
                                              std::vector<std::string> skip_keys, const FindProgress& progress) {
  FindWalk w;
  w.skip_keys = std::move(skip_keys);
  w.started = w.last_progress = Clock::now();
  w.progress = &progress;
  std::vector<std::string> walked;
  std::vector<FolderNode> candidates;
  for (const auto& r : roots) {
    std::string p = path_key(r.path);
    // A root equal to or inside one already walked is passed over, so the order of the roots
    // matters.
    if (within_any(p, walked)) continue;
    walked.push_back(p);
    if (auto node = visit(w, r.path, r.depth, r.is_drive_root, true))
      select_find_candidates(std::move(*node), true, candidates);
    // A volume walked later will then not enter this folder again and count its files twice.
    if (!r.is_drive_root) w.skip_keys.push_back(p);
  }
  // A folder's path is shorter than the paths below it, so after this sort a parent comes before
  // its contents, and the loop need only compare with the folders already kept.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FolderNode& a, const FolderNode& b) { return a.path.size() < b.path.size(); });
  std::vector<FolderNode> kept;
  std::vector<std::string> kept_keys;
  for (auto& c : candidates) {
    std::string k = path_key(c.path);
    if (within_any(k, kept_keys)) continue;
    kept_keys.push_back(std::move(k));
    kept.push_back(std::move(c));
  }
  // Folders with equal counts keep the order of the sort above, shorter path first.
  std::stable_sort(kept.begin(), kept.end(), [](const FolderNode& a, const FolderNode& b) { return a.count > b.count; });
  // Sends the final totals, which the 200 ms spacing in visit may have held back.
  progress(w.visited, w.found, "");

  std::vector<FoundFolder> out;
  for (const auto& c : kept) {
    FoundFolder f;
    std::string parent = parent_text(c.path);
    f.path = paths::utf8_lossy(c.path);
    f.name = display_name(c.path);
    f.parent = paths::utf8_lossy(parent);
    f.count = c.count;
    f.videos = c.videos;
    f.stills = c.stills;
    f.bytes = c.bytes;
    // A drive root's name is its whole path; it is judged with an empty lower-cased name.
    bool root = f.name == f.path;
    std::string name_lc = root ? std::string() : paths::lower_full(f.name);
    std::string parent_lc = parent.empty() ? std::string() : paths::lower_full(display_name(parent));
    Judgement j = judge_found_folder(c, f.name, name_lc, parent_lc);
    f.sample = std::move(j.sample);
    f.hint = std::move(j.hint);
    f.likely = j.likely;
    // Known folders stay in the list and are only marked.
    f.known = within_any(path_key(c.path), source_keys);
    out.push_back(std::move(f));
  }
  return out;
}

json::value found_folder_json(const FoundFolder& f) {
  json::array sample;
  for (const auto& s : f.sample) sample.emplace_back(s);
  return json::object{{"path", f.path},     {"name", f.name},     {"parent", f.parent},
                      {"count", f.count},   {"videos", f.videos}, {"stills", f.stills},
                      {"bytes", f.bytes},   {"sample", sample},   {"hint", f.hint},
                      {"likely", f.likely}, {"known", f.known}};
}

json::value run_footage_find(const std::vector<std::string>& source_keys) {
  std::vector<SearchRoot> roots;
  // The user's folders come before the volumes, so they are walked with the deeper budget of 7 and
  // are then skipped from the volume side.
  for (auto known : {platform::downloads_dir(), platform::videos_dir(), platform::desktop_dir(), platform::documents_dir()})
    if (known) roots.push_back({known->string(), 7, false});
  for (const auto& v : platform::volume_roots()) roots.push_back({v.string(), 6, true});
  std::vector<std::string> skip;
  if (auto d = local_data_root()) skip.push_back(path_key(d->string()));
  skip.push_back(path_key(default_exports_dir().string()));

  FindProgress progress = [](std::uint32_t visited, std::uint32_t found, const std::string& current) {
    emit_event(tw::events::kFootageFindProgress, json::object{{"visited", visited}, {"found", found}, {"current", current}});
  };
  auto t0 = Clock::now();
  auto found = find_footage_folders(roots, source_keys, std::move(skip), progress);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  log::line(fmt::format("footage: найти на компьютере — {} папок за {:.1f} с", found.size(), secs));
  json::array out;
  for (const auto& f : found) out.push_back(found_folder_json(f));
  return out;
}

}  // namespace tw::footage
