/*
 * Finds, lists and deletes the cache's files through open folder handles, so a deletion acts on
 * the very folder that was listed. The key at the start of a file name ties it to its library
 * item, and the purge matches those keys against the ids it is given. The purge works on a
 * detached thread and takes the Guard only to read the cache path and to lower the byte count, not
 * during the disk work.
 */
#include "footage/cache.h"

#include "footage/state.h"

#include "core/log.h"

#include <fmt/format.h>

#include <mutex>

#include <thread>

namespace tw::footage {

// "abc-12.part.mp4" gives "abc-12"; a name that begins with any other character, such as ".webp",
// gives an empty key.
std::string cache_file_key(std::string_view name) {
  std::size_t n = 0;
  auto key_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  while (n < name.size() && key_char(name[n])) ++n;
  return std::string(name.substr(0, n));
}

bool is_cache_file_name(std::string_view name) {
  const std::size_t key = cache_file_key(name).size();
  // "abc_1.webp" is refused: its key is "abc" and "_" follows. The length is compared first, so
  // name[key] is not read past the end.
  return key > 0 && (key == name.size() || name[key] == '.');
}

std::optional<platform::Folder> open_cache_folder(const fs::path& cache_dir, std::string_view sub) {
  auto root = platform::Folder::open(cache_dir, true);
  if (!root) return std::nullopt;
  auto f = root->child(sub);
  if (f) return std::move(*f);
  // Asked only after the opening failed, to tell a link from other failures, which pass without a
  // log line.
  if (auto st = root->stat(sub); st && st->kind == platform::EntryKind::link) {
    // Once per folder and run: the walks that meet it come often.
    static std::mutex mu;
    static std::unordered_set<std::string> told;
    const fs::path where = cache_dir / std::string(sub);
    std::lock_guard g(mu);
    if (told.insert(where.string()).second)
      log::line(fmt::format("footage: {} — ссылка, а не папка кеша: оставлена как есть", where.string()));
  }
  return std::nullopt;
}

// A failed listing looks the same as an empty folder to the caller.
walk::Listing list_cache_folder(const platform::Folder& folder) {
  auto l = folder.list();
  return l ? walk::Listing(std::move(*l)) : walk::Listing();
}

std::unordered_set<std::string> poster_ids_in_cache(const fs::path& cache_dir) {
  std::unordered_set<std::string> out;
  if (auto f = open_cache_folder(cache_dir, "posters")) {
    walk::Listing l = list_cache_folder(*f);
    walk::list_cache_media_files(l, out);
  }
  out.erase("");
  return out;
}

std::string poster_cache_path(const fs::path& cache_dir, const std::string& id) {
  return (cache_dir / "posters" / (id + ".webp")).string();
}

bool remove_cache_file(const platform::Folder& folder, const walk::Entry& e) {
  if (!e.is_plain_file() || !is_cache_file_name(e.name)) return false;
  // Removed by its name in the folder: unlinkat never follows a link and never removes a
  // folder (had the name become one since the listing).
  return !folder.remove(e.name);
}

void spawn_cache_purge(std::unordered_set<std::string> ids) {
  if (ids.empty()) return;
  std::thread([ids = std::move(ids)] {
    fs::path cache;
    {
      Guard g;
      cache = g->cache_dir;
    }
    std::uint64_t freed = 0;
    for (std::string_view sub : kCacheDirs) {
      auto folder = open_cache_folder(cache, sub);
      if (!folder) continue;
      // The whole key must match: the id "abc" takes "abc.webp" and "abc.part.mp4", but not
      // "abc-2.webp".
      for (const walk::Entry& e : list_cache_folder(*folder))
        if (ids.contains(cache_file_key(e.name)) && remove_cache_file(*folder, e)) freed += e.size;
    }
    Guard g;
    // Held at 0: a count of 100 with 130 freed gives 0.
    g->cache_bytes = g->cache_bytes > freed ? g->cache_bytes - freed : 0;
  }).detach();
}

}  // namespace tw::footage
