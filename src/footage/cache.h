// The footage cache's folder rules: the seven kind folders, the key a cached file's name begins
// with, the poster of a key, the removal of one cached file, and the purge of the cached files of
// items that left the library. The size bookkeeping and the limit are the footage media's.
#pragma once

#include "core/walk.h"
#include "platform/safe_files.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tw::footage {

namespace fs = std::filesystem;

// In the order they are made, measured and purged. The first two are never evicted.
inline constexpr std::array<std::string_view, 7> kCacheDirs = {"posters", "sprites", "proxies", "scrub",
                                                               "view",    "stock",   "loop"};
// The folders the limit and clearing take files from, in their walk order.
inline constexpr std::array<std::string_view, 5> kEvictableDirs = {"proxies", "scrub", "view", "stock", "loop"};

// The leading run of ASCII letters, digits and "-" of a cached file's name (the item's key).
std::string cache_file_key(std::string_view name);
// Whether a name is of the form the cache gives its files: a key, alone or followed by "." and
// an ending ("<key>.webp", "<key>.part.mp4"). Nothing else in a kind folder is the cache's.
bool is_cache_file_name(std::string_view name);

// One kind folder of the cache, opened without following a link: a link in its place is not the
// cache (it is logged, once, and left alone) and gives none; so does a folder that cannot be
// opened.
std::optional<platform::Folder> open_cache_folder(const fs::path& cache_dir, std::string_view sub);
// The entries of an open kind folder, with the kind, size and time that the listing gives.
walk::Listing list_cache_folder(const platform::Folder& folder);

// The names, less ".webp", of the pictures in the cache's "posters" folder; empty when it
// cannot be listed.
std::unordered_set<std::string> poster_ids_in_cache(const fs::path& cache_dir);
std::string poster_cache_path(const fs::path& cache_dir, const std::string& id);

// Removes one listed entry of a kind folder, by its name in that folder, when it is a plain file
// with a name of the cache's form: a folder is never entered and a link never followed. True
// when it was removed.
bool remove_cache_file(const platform::Folder& folder, const walk::Entry& e);

// Deletes on a thread of its own every cached file whose name begins with one of the ids (its
// leading run of letters, digits and "-"), in each cache folder, and lowers the cache's byte
// count by what it deleted. Nothing for an empty set.
void spawn_cache_purge(std::unordered_set<std::string> ids);

}  // namespace tw::footage
