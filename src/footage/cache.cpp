#include "footage/cache.h"

#include "footage/state.h"

#include <thread>

namespace tw::footage {

std::string cache_file_key(std::string_view name) {
  std::size_t n = 0;
  auto key_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  while (n < name.size() && key_char(name[n])) ++n;
  return std::string(name.substr(0, n));
}

std::unordered_set<std::string> poster_ids_in_cache(const fs::path& cache_dir) {
  std::unordered_set<std::string> out;
  if (auto l = walk::open_listing(cache_dir / "posters")) walk::list_cache_media_files(*l, out);
  out.erase("");
  return out;
}

std::string poster_cache_path(const fs::path& cache_dir, const std::string& id) {
  return (cache_dir / "posters" / (id + ".webp")).string();
}

bool remove_cache_file(const walk::Entry& e) {
  if (!e.is_plain_file()) return false;
  std::error_code ec;
  // remove() unlinks a file and never recurses; had the name become a folder since the listing,
  // only an empty one would go.
  return fs::remove(e.path, ec) && !ec;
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
      auto l = walk::open_listing(cache / sub);
      if (!l) continue;
      for (const walk::Entry& e : *l)
        if (ids.contains(cache_file_key(e.name)) && remove_cache_file(e)) freed += e.size;
    }
    Guard g;
    g->cache_bytes = g->cache_bytes > freed ? g->cache_bytes - freed : 0;
  }).detach();
}

}  // namespace tw::footage
