// The warm state the library benches start from: every local file under `lib` has a cached
// length, and a quarter of them have been used (`extra` adds more use records, e.g. of server
// rows, under the same update).
#pragma once

#include "core/paths.h"
#include "library/audio_files.h"
#include "library/durations.h"
#include "library/stats.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace tw::library::bench {

inline void cache_lengths_and_uses(const std::filesystem::path& lib,
                                   const std::function<void(SfxStatsDB&)>& extra = {}) {
  std::vector<DurResult> durs;
  std::vector<AudioFileEntry> files;
  walk_audio_files(lib, files);
  for (auto& f : files) {
    auto sig = tw::paths::path_exists(f.path);
    durs.push_back({dur_key(f.path), {sig->size, sig->mtime, 1.5}});
  }
  (void)store_durations(durs);
  (void)update_sfx_stats(sfx_stats_path(), [&](SfxStatsDB& db) {
    for (std::size_t i = 0; i < files.size(); i += 4)
      db.stats[tw::paths::lower_full(files[i].rel)] = {static_cast<double>(i % 30), unix_now() - i * 60, "sound"};
    if (extra) extra(db);
    return true;
  });
}

}  // namespace tw::library::bench
