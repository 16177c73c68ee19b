/*
 * Lists the media files of a folder as if they were library items, without adding them. The walk
 * and the poster listing run without the footage lock, which is taken briefly for the cache path
 * and again to borrow posters from library items.
 */
#include "footage/media/peek.h"

#include "footage/cache.h"
#include "footage/items.h"
#include "footage/state.h"
#include "platform/files.h"

namespace tw::footage {

std::expected<json::value, std::string> peek_folder(const std::string& path) {
  const std::string folder = tidy_path(path);
  auto st = platform::stat_path(folder.c_str(), true);
  if (!st || st->kind != platform::EntryKind::folder) return std::unexpected(std::string("Папка не найдена"));
  // The walk stops at kPeekLimit files, so a larger folder gives only the first ones met.
  WalkResult walked = walk_source_dir(folder, {}, kPeekLimit, nullptr, nullptr);

  fs::path cache;
  {
    Guard g;
    cache = g->cache_dir;
  }
  // One listing answers for every file, in place of a disk lookup per file.
  const auto posters = poster_ids_in_cache(cache);
  std::vector<FootItem> items;
  items.reserve(walked.files.size());
  for (const WalkedFile& f : walked.files) {
    // The source is empty as the folder is not one yet. The id does not depend on it, so it
    // matches the library item and cached poster of the same file.
    FootItem it = make_foot_item("", folder, f.path, f.size, f.mtime);
    if (posters.contains(it.id)) it.poster = poster_cache_path(cache, it.id);
    items.push_back(std::move(it));
  }
  {
    // A library item's poster that lies elsewhere, while its file is there.
    Guard g;
    for (FootItem& it : items) {
      // Only files still without a poster cost a disk check under the lock.
      if (!it.poster.empty()) continue;
      const FootItem* lib = g->items.find(it.id);
      if (lib && !lib->poster.empty() && platform::stat_path(lib->poster.c_str(), true)) it.poster = lib->poster;
    }
  }
  json::array out;
  out.reserve(items.size());
  for (FootItem& it : items)
    out.push_back(json::object{{"id", std::move(it.id)}, {"path", std::move(it.path)}, {"name", std::move(it.name)},
                               {"dir", std::move(it.dir)}, {"ext", std::move(it.ext)}, {"size", it.size},
                               {"still", it.still}, {"poster", std::move(it.poster)}});
  return json::value(std::move(out));
}

}  // namespace tw::footage
