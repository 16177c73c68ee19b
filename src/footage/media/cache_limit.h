// The footage cache's size: the byte count kept in the state, the limit and its least recently
// used eviction, clearing, and the start-up that measures the cache and removes the files of
// keys that name no item. Every function taking a FootState runs under the footage lock.
#pragma once

#include "footage/state.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace tw::footage {

// The size of the file at a path; 0 for an empty path or one that cannot be read.
std::uint64_t cached_file_size(const std::string& path);
// The sizes of the files a job of this kind made for the item (basic: poster, sprite and, unless
// the original plays, the preview).
std::uint64_t item_cache_bytes(const FootItem& item, PreviewKind kind);

// Above the limit: deletes the evictable files, least recently used first and never those of
// `protected_keys` or busy keys, until the count is at nine tenths of the limit. Returns a copy
// of each library item whose fields it cleared.
std::vector<FootItem> enforce_cache_limit(FootState& st, const std::unordered_set<std::string>& protected_keys);

// The limit from a number of gibibytes (0.5 to 2000).
std::uint64_t cache_limit_of_gb(double gb);

// footage_set_cache_limit and footage_cache_clear: their whole work under the lock; the items
// they changed go into `changed`. Clearing returns the bytes it freed.
// A limit that cannot be stored in footage.json is the reply, and nothing changes.
std::expected<void, std::string> set_cache_limit(FootState& st, double gb, std::vector<FootItem>& changed);
std::uint64_t clear_cache(FootState& st, std::vector<FootItem>& changed);

// The start-up job: measures the cache, removes what belongs to no item, then starts the
// preparation worker, the scans of `sources` and the clipboard watcher.
void cache_startup(std::vector<std::string> sources);
// The start-up job's sweep of the cache: deletes the plain files of every kind folder whose key
// is not `known` (only names of the cache's own form; a kind folder that is a link is not
// walked), and gives the bytes of what stays.
std::uint64_t sweep_cache(const fs::path& cache, const std::unordered_set<std::string>& known);

}  // namespace tw::footage
