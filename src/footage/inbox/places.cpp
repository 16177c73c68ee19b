/*
 * Works out which folders receive fresh files and reads them for the inbox. Known folder names are
 * joined to the platform's folders and kept if they exist. The listing walks down a bounded number
 * of levels, appending candidates to the caller's vector and offering each opened folder to a
 * mutex-guarded list shared across threads. The target for pasted pictures depends on the editor's
 * current project and on settings read under the footage lock.
 */
#include "footage/inbox/places.h"

#include "core/folders.h"
#include "core/paths.h"
#include "footage/inbox/project.h"
#include "footage/items.h"
#include "footage/state.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <unordered_set>

namespace tw::footage::inbox {

std::uint64_t inbox_now() {
  // Read once, at the first call; later changes to the variable have no effect. Text that does not
  // start with a number leaves the offset at 0.
  static const std::int64_t offset = [] {
    std::int64_t v = 0;
    if (auto e = platform::env("TW_CLOCK_OFFSET_S")) std::from_chars(e->data(), e->data() + e->size(), v);
    return v;
  }();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count() + offset;
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// ---- the watch list ----

void WatchDirs::clear() {
  std::lock_guard g(mu_);
  dirs_.clear();
}

void WatchDirs::offer(const std::string& dir) {
  std::lock_guard g(mu_);
  // Further folders are dropped silently, so those listed earliest are the ones watched.
  if (dirs_.size() < kMaxWatchDirs) dirs_.push_back(dir);
}

// Returns a copy, so the caller can go through it without holding the lock while a build refills
// the original.
std::vector<std::string> WatchDirs::copy() const {
  std::lock_guard g(mu_);
  return dirs_;
}

WatchDirs& inbox_watch_dirs() {
  static WatchDirs d;
  return d;
}

// ---- the folders ----

bool is_dir(const std::string& path) {
  auto st = platform::stat_path(path.c_str(), true);
  return st && st->kind == platform::EntryKind::folder;
}

std::vector<std::string> screenshot_dirs() {
  std::vector<fs::path> candidates;
  if (auto pics = platform::pictures_dir())
    for (const char* name : {"Screenshots", "Снимки экрана", "Greenshot", "Yandex Screenshots", "Скриншоты Яндекс", "Lightshot"})
      candidates.push_back(*pics / name);
  if (auto docs = platform::documents_dir()) candidates.push_back(*docs / "ShareX" / "Screenshots");
  if (auto od = platform::env("OneDrive"); od && !od->empty() && paths::is_valid_utf8(*od)) {
    const fs::path base(*od);
    candidates.push_back(base / "Pictures" / "Screenshots");
    candidates.push_back(base / "Изображения" / "Снимки экрана");
    candidates.push_back(base / "Изображения" / "Screenshots");
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& c : candidates) {
    std::string p = c.string();
    // Two candidates can name one folder: when Pictures itself lies in OneDrive, its "Screenshots"
    // comes up by both routes and is kept once.
    if (!is_dir(p) || !seen.insert(paths::normalize_path_separators(p)).second) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> telegram_download_dirs() {
  auto dl = platform::downloads_dir();
  if (!dl) return {};
  std::string p = (*dl / "Telegram Desktop").string();
  if (!is_dir(p)) return {};
  return {p};
}

std::string own_clip_folder() { return (default_exports_dir() / "Скопированные картинки").string(); }
std::string incoming_folder() { return (default_exports_dir() / "Входящие").string(); }

std::string clip_pictures_folder() {
  // Asked before the footage lock is taken, since the answer may need a bridge task and the lock
  // should not be held that long.
  if (auto info = editor_project_folders(false)) {
    std::string target;
    {
      Guard g;
      const InboxConf& c = g->conf.inbox;
      if (std::find(c.off.begin(), c.off.end(), "order") == c.off.end()) target = project_order_folder(c, info->project);
    }
    // Only the project's folder must exist; "Вставки" inside it may still have to be made by
    // whoever writes there.
    if (!target.empty() && is_dir(target)) return (fs::path(target) / "Вставки").string();
  }
  return own_clip_folder();
}

// ---- the listing ----

namespace {

// One reader for each level of a listing (depth 3 at most, so four levels), kept by the thread.
constexpr int kLevels = 4;

void list_level(const std::string& folder, int depth, int level, std::uint64_t cutoff,
                std::vector<InboxCandidate>& out, std::size_t& budget) {
  // A parent folder is still half read while its subfolder is listed, so each level needs its own
  // reader. Keeping them per thread lets listings reuse them without sharing between threads.
  thread_local std::array<platform::FolderReader, kLevels> readers;
  platform::FolderReader& r = readers[static_cast<std::size_t>(level)];
  // A folder that cannot be opened is skipped and is not offered to the watch list.
  if (!r.open(folder, true)) return;
  inbox_watch_dirs().offer(folder);
  std::string path;
  while (budget > 0) {
    auto e = r.next();
    if (!e) break;
    // Charged before any filter, so a folder full of unrelated files also uses up the budget. The
    // count is passed by reference, so subfolders draw on the same one.
    --budget;
    if (e->kind == platform::EntryKind::link) continue;
    const bool dot = !e->name.empty() && e->name.front() == '.';
    path.assign(folder);
    if (path.empty() || path.back() != '/') path += '/';
    path.append(e->name);
    if (e->kind == platform::EntryKind::folder) {
      // With depth 2 at F, the listing reads F, F/a and F/a/b but does not enter F/a/b/c.
      if (depth > 0 && !dot && level + 1 < kLevels) list_level(path, depth - 1, level + 1, cutoff, out, budget);
      continue;
    }
    if (dot || !paths::is_footage_media_name(e->name)) continue;
    auto st = r.stat(e->name);
    if (!st || st->kind != platform::EntryKind::file || st->size == 0) continue;
    if (platform::file_attributes_of(path).offline) continue;
    FileTimes t = file_times(st->mtime_ns, st->birth_ns);
    if (t.at < cutoff) continue;
    out.push_back({path, st->size, t.mtime, t.at});
  }
  // The reader outlives this call, so the folder is closed explicitly, not left open until the
  // next listing.
  r.close();
}

}  // namespace

void list_inbox_folder(const std::string& folder, int depth, std::uint64_t cutoff,
                       std::vector<InboxCandidate>& out, std::size_t& budget) {
  // The clamp keeps levels within the reader array: a depth of 5 becomes 3, and -1 becomes 0.
  list_level(folder, std::clamp(depth, 0, kLevels - 1), 0, cutoff, out, budget);
}

}  // namespace tw::footage::inbox
