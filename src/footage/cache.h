// What the scans need of the footage cache: the ids that already have a poster picture, the
// poster's path, and the purge of the cached files of items that left the library.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

namespace tw::footage {

namespace fs = std::filesystem;

// The names, less ".webp", of the pictures in the cache's "posters" folder; empty when it
// cannot be listed.
std::unordered_set<std::string> poster_ids_in_cache(const fs::path& cache_dir);
std::string poster_cache_path(const fs::path& cache_dir, const std::string& id);

// Deletes on a thread of its own every cached file whose name begins with one of the ids (its
// leading run of letters, digits and "-"), in each cache folder, and lowers the cache's byte
// count by what it deleted. Nothing for an empty set.
void spawn_cache_purge(std::unordered_set<std::string> ids);

}  // namespace tw::footage
