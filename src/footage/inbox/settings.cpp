/*
 * Turns the page's requests into edits of the inbox settings and gathers the state the page shows.
 * A command that changes settings hands edit a small function, which runs on a copy under the
 * footage lock; keep then saves that copy. List rebuilds, editor requests and the file copy stay
 * outside the lock. Refusals return as error text, success as null, a count or a path.
 */
#include "footage/inbox/settings.h"

#include "core/folders.h"
#include "core/paths.h"
#include "core/text.h"
#include "footage/inbox/list.h"
#include "footage/inbox/places.h"
#include "footage/inbox/project.h"
#include "footage/items.h"
#include "footage/scan.h"
#include "footage/state.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace tw::footage::inbox {

namespace {

const json::value kNull(nullptr);

// Stores the changed settings: footage.json first; when it cannot be written (logged by the
// writer) the change still holds for this run and goes to the disk with the next save.
void keep(FootState& st, InboxConf next) {
  Conf c = st.conf;
  c.inbox = next;
  if (!save_footage_conf(st, std::move(c))) st.conf.inbox = std::move(next);
}

// One change of the settings under the footage lock, saved before the lock goes.
template <class F>
void edit(F&& change) {
  // Held from the read of the old settings to the save, so two commands at once cannot start from
  // the same copy and lose one change.
  Guard g;
  InboxConf next = g->conf.inbox;
  change(next);
  keep(*g, std::move(next));
}

json::array texts(const std::vector<std::string>& v) {
  json::array a;
  for (const auto& s : v) a.emplace_back(paths::utf8_lossy(s));
  return a;
}

std::string existing_dir_text(const std::optional<fs::path>& p) {
  return p && is_dir(p->string()) ? paths::string_from_lossy(*p) : std::string();
}

struct FileFacts {
  std::uint64_t size = 0, mtime = 0;
};
// A regular file's size and last-write second, links followed; none for anything else.
std::optional<FileFacts> regular_file(const std::string& path) {
  auto st = platform::stat_path(path.c_str(), true);
  if (!st || st->kind != platform::EntryKind::file) return std::nullopt;
  // The folder walk converts times the same way, and this second goes into item ids: 1,999,999,999
  // ns counts as 1, a time before 1970 as 0.
  return FileFacts{st->size, file_times(st->mtime_ns, st->birth_ns).mtime};
}

}  // namespace

json::value inbox_state() {
  // Asked before the lock is taken, because the editor request can block.
  auto info = editor_project_folders(true);
  const std::string clip_to = clip_pictures_folder();
  const std::string project = info ? info->project : "", guess = info ? info->guess : "";
  json::object o;
  Guard g;
  const InboxConf& c = g->conf.inbox;
  auto entry = c.orders.find(project);
  o["project"] = paths::utf8_lossy(project);
  o["guess"] = paths::utf8_lossy(guess);
  // Tells a declined project from one never asked about: a stored empty folder gives true here
  // with an empty order, no entry gives false.
  o["asked"] = entry != c.orders.end();
  o["order"] = entry != c.orders.end() ? paths::utf8_lossy(entry->second) : "";
  o["clip"] = !c.clip_off;
  o["own"] = paths::utf8_lossy(own_clip_folder());
  o["clip_to"] = paths::utf8_lossy(clip_to);
  o["shots"] = texts(screenshot_dirs());
  o["dl"] = existing_dir_text(platform::downloads_dir());
  o["desk"] = existing_dir_text(platform::desktop_dir());
  o["msg"] = texts(telegram_download_dirs());
  o["dirs"] = texts(c.dirs);
  o["off"] = texts(c.off);
  o["days"] = kWindowDays;
  return o;
}

void inbox_full_pass() {
  rescan_all_sources();
  build_inbox_list();
}

Reply set_project_folder(const std::string& project, const std::string& path) {
  if (text::trim_white_space(project).empty()) return std::unexpected(std::string("Нет проекта DaVinci"));
  // A blank path is a valid choice: it is stored as an empty entry, which records that the user
  // declined.
  const std::string folder = tidy_path(path);
  if (!folder.empty() && !is_dir(folder)) return std::unexpected(std::string("Папка не найдена"));
  edit([&](InboxConf& c) { c.orders[project] = folder; });
  build_inbox_list();
  return kNull;
}

Reply set_source(const std::string& kind, bool on) {
  static constexpr std::string_view kKinds[] = {"dl", "screen", "desk", "order", "clip"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
    return std::unexpected(std::string("bad_args"));
  edit([&](InboxConf& c) {
    if (kind == "clip") {
      c.clip_off = !on;
      return;
    }
    // Removed before it is added, so switching a source off twice leaves a single entry.
    std::erase(c.off, kind);
    if (!on) c.off.push_back(kind);
  });
  build_inbox_list();
  return kNull;
}

Reply set_clip(bool on) {
  edit([&](InboxConf& c) { c.clip_off = !on; });
  return kNull;
}

Reply add_dir(const std::string& path) {
  const std::string folder = tidy_path(path);
  if (folder.empty() || !is_dir(folder)) return std::unexpected(std::string("Папка не найдена"));
  // Compared by key, so /a/clips and /a/clips/ are one folder; adding it again changes nothing and
  // still succeeds.
  const std::string key = path_key(folder);
  edit([&](InboxConf& c) {
    if (std::none_of(c.dirs.begin(), c.dirs.end(), [&](const std::string& d) { return path_key(d) == key; }))
      c.dirs.push_back(folder);
  });
  build_inbox_list();
  return kNull;
}

Reply rm_dir(const std::string& path) {
  // The disk is not checked: a folder that has since vanished can still be taken off the list.
  const std::string key = path_key(path);
  edit([&](InboxConf& c) { std::erase_if(c.dirs, [&](const std::string& d) { return path_key(d) == key; }); });
  build_inbox_list();
  return kNull;
}

Reply hide(const std::vector<std::string>& ids) {
  const std::uint64_t now = inbox_now();
  edit([&](InboxConf& c) {
    // Ids of the files the user dropped in, made from their present size and time: hiding such a
    // file does not expire while the file stays unchanged.
    std::unordered_set<std::string> picked_ids;
    for (const auto& [path, t] : c.picked)
      if (auto f = platform::stat_path(path.c_str(), true)) {
        const std::string text = paths::utf8_lossy(path);
        const std::uint64_t mtime = file_times(f->mtime_ns, f->birth_ns).mtime;
        picked_ids.insert(foot_cache_key(text, f->size, mtime));
        picked_ids.insert(folded_cache_key(text, f->size, mtime));  // hidden by an earlier build
      }
    std::erase_if(c.hidden, [&](const auto& h) {
      // A stamp ahead of the clock counts as age 0; the unsigned subtraction would otherwise wrap
      // to a huge age and expire the entry.
      const std::uint64_t age = h.second > now ? 0 : now - h.second;
      return age >= kHiddenLife && !picked_ids.contains(h.first);
    });
    // Filled after the expired entries are gone, so an expired id sent again gets a fresh time,
    // while one still hidden keeps its old time. An id given twice is added once.
    std::unordered_set<std::string> present;
    for (const auto& h : c.hidden) present.insert(h.first);
    const std::size_t n = std::min(ids.size(), kMaxHideIds);
    for (std::size_t i = 0; i < n; ++i)
      if (present.insert(ids[i]).second) c.hidden.emplace_back(ids[i], now);
  });
  build_inbox_list();
  return kNull;
}

Reply unhide(const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> out(ids.begin(), ids.end());
  edit([&](InboxConf& c) { std::erase_if(c.hidden, [&](const auto& h) { return out.contains(h.first); }); });
  build_inbox_list();
  return kNull;
}

Reply drop(const std::vector<std::string>& paths) {
  const std::uint64_t now = inbox_now();
  std::uint64_t count = 0;
  edit([&](InboxConf& c) {
    std::unordered_set<std::string> dropped;
    // The cap counts paths given, not taken: of 60 paths the last 10 are not looked at.
    const std::size_t n = std::min(paths.size(), kMaxDropPaths);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& given = paths[i];
      auto f = regular_file(given);
      if (!f || !paths::is_footage_media_ext(given)) continue;
      std::string path = tidy_path(given);
      dropped.insert(foot_cache_key(paths::utf8_lossy(path), f->size, f->mtime));
      dropped.insert(folded_cache_key(paths::utf8_lossy(path), f->size, f->mtime));  // hidden by an earlier build
      const std::string key = path_key(path);
      // Erasing and then appending moves a file dropped again to the end, so the newest drops
      // stand last. A path given twice is kept once yet counted twice.
      std::erase_if(c.picked, [&](const auto& p) { return path_key(p.first) == key; });
      c.picked.emplace_back(std::move(path), now);
      ++count;
    }
    // Vanished files go first and use up no room under the cap; with 305 left, the 5 at the front
    // are then cut.
    std::erase_if(c.picked, [](const auto& p) { return !regular_file(p.first); });
    if (c.picked.size() > kMaxPicked)
      c.picked.erase(c.picked.begin(), c.picked.end() - static_cast<std::ptrdiff_t>(kMaxPicked));
    std::erase_if(c.hidden, [&](const auto& h) { return dropped.contains(h.first); });
  });
  build_inbox_list();
  return json::value(count);
}

Reply copy_into_project(const std::string& id) {
  std::string source;
  {
    // Held just long enough to copy the path out, as the item belongs to the locked state and the
    // editor request below may block.
    Guard g;
    const FootItem* it = g->items.find(id);
    if (!it) return std::unexpected(std::string("Файл не найден"));
    source = it->path;
  }
  auto info = editor_project_folders(false);
  if (!info) return std::unexpected(std::string("DaVinci не подключён"));
  std::string folder;
  {
    Guard g;
    folder = project_order_folder(g->conf.inbox, info->project);
  }
  if (folder.empty()) return std::unexpected(std::string("Для этого проекта папка не выбрана"));
  const fs::path target = fs::path(folder) / "Вставки";
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  auto name = paths::file_name_of(source);
  if (!name) return std::unexpected(std::string("Файл не найден"));
  // A dropped file may be a link: its file is what is copied.
  fs::path from = fs::canonical(source, ec);
  if (ec) from = source;
  const fs::path n(*name);
  // Taken from the item's own path, so the copy of a link bears the link's name, not its target's.
  const std::string stem = n.stem().string(), ext = n.extension().string();
  // Never over a file: a name that is taken, or taken meanwhile, moves on to the next number.
  for (std::uint64_t k = 1;; ++k) {
    // For clip.mov the names tried are clip.mov, clip 2.mov, clip 3.mov and so on.
    const fs::path to = target / (k == 1 ? *name : fmt::format("{} {}{}", stem, k, ext));
    // Links are not followed here, so a link whose target is gone still counts as a taken name.
    if (platform::stat_path(to.c_str(), false)) continue;
    const std::error_code e = platform::copy_file_keep_times(from, to);
    if (e == std::errc::file_exists) continue;
    if (e) return std::unexpected(paths::format_error_text(e));
    build_inbox_list();
    return json::value(paths::string_from_lossy(to));
  }
}

}  // namespace tw::footage::inbox
