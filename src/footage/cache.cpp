#include "footage/cache.h"

#include "core/walk.h"
#include "footage/state.h"

#include <thread>

namespace tw::footage {

namespace {
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
}  // namespace

std::unordered_set<std::string> poster_ids_in_cache(const fs::path& cache_dir) {
  std::unordered_set<std::string> out;
  if (auto l = walk::open_listing(cache_dir / "posters")) walk::list_cache_media_files(*l, out);
  out.erase("");
  return out;
}

std::string poster_cache_path(const fs::path& cache_dir, const std::string& id) {
  return (cache_dir / "posters" / (id + ".webp")).string();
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
    for (const char* sub : {"posters", "sprites", "proxies", "scrub", "view", "stock", "loop"}) {
      auto l = walk::open_listing(cache / sub);
      if (!l) continue;
      for (const walk::Entry& e : *l) {
        std::size_t n = 0;
        while (n < e.name.size() && id_char(e.name[n])) ++n;
        if (!ids.contains(e.name.substr(0, n))) continue;
        std::error_code ec;
        if (fs::remove_all(e.path, ec) > 0 && !ec) freed += e.size;
      }
    }
    Guard g;
    g->cache_bytes = g->cache_bytes > freed ? g->cache_bytes - freed : 0;
  }).detach();
}

}  // namespace tw::footage
