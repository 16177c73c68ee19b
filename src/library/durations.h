// The lengths of the library's sounds: the cache sfx_durs.json (path key -> [size, mtime,
// seconds]), valid for a file while its size and modification time are the recorded ones, the
// parallel measuring of the files it lacks, the scan command's body and the probe of given files.
//
//   auto cache = load_sfx_durs();                               // shared, never fails
//   if (auto e = lookup(*cache, key, size, mtime)) dur = *e;     // the reuse rule
//   auto done = measure_durations(paths);                       // four threads
//   store_durations(results);                                   // merged into the file
//
// The scan and the library list both write the cache: each merges its new entries into the
// file as it is at that moment, under the file's one lock, so neither undoes the other.
#pragma once

#include "core/json_record.h"
#include "core/paths.h"
#include "core/store.h"
#include "library/sections.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// One cached length: [size, mtime, seconds] in the file.
struct DurEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970, cut off
  double seconds = 0;       // 0 when measuring failed
  bool operator==(const DurEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(DurEntry, (), (size, mtime, seconds))
constexpr auto json_rules(const DurEntry*) { return json::Rules<DurEntry>{}.array_only(); }

using DurDb = std::unordered_map<std::string, DurEntry>;
constexpr store::DocRules<DurDb> document_rules(const DurDb*) {
  return {.keep_in_memory = true, .log_prefix = "library: "};
}

// The application data folder joined with "sfx_durs.json"; none without that folder. The first
// time a run asks, keys of earlier builds in it are carried over (rekey.h).
std::optional<fs::path> sfx_durs_path();
// The cache as stored; empty when there is no file, no place for one, or it cannot be used.
std::shared_ptr<const DurDb> load_sfx_durs();
// The file's text: compact, integers plain, seconds in the shortest form (12.0).
std::string serialize_sfx_durs(const DurDb& db);
// The cache key of a file: its path key.
inline std::string dur_key(const fs::path& p) { return path_key(p); }

// The cached seconds of a file when its entry serves it (same size and modification time).
std::optional<double> lookup(const DurDb& db, const std::string& key, std::uint64_t size,
                             std::uint64_t mtime);

struct DurResult {
  std::string key;
  DurEntry entry;
};
// Stores the entries (replacing older ones of the same keys) into the file as it is now.
// Failures are the caller's to ignore.
std::expected<void, std::string> store_durations(const std::vector<DurResult>& results);

// Measures the files with audio_duration_secs on exactly four threads, each taking the next
// file as it finishes the last; a file that cannot be measured gives 0. Pairs of (index into
// `files`, seconds) in the order the measurements finished. Fails when a thread cannot start.
std::expected<std::vector<std::pair<std::size_t, double>>, std::string> measure_durations(
    const std::vector<fs::path>& files);

// A length to measure: the file, its cache key and its signature now.
struct DurJob {
  fs::path path;
  std::string key;
  paths::FileSignature sig;
};
// Measures the jobs (as measure_durations) and stores every result in the cache, 0 seconds
// included; (index into `jobs`, seconds) in the order they finished. A failed store is ignored:
// those files are measured again next time.
std::expected<std::vector<std::pair<std::size_t, double>>, std::string> measure_and_store(
    const std::vector<DurJob>& jobs);

// The body of sfx_durations: measures the section's files the cache does not serve, stores
// them and returns path text -> seconds for those above 0, in the order they finished. A scan
// that meets a running one returns nothing at once.
std::expected<std::vector<std::pair<std::string, double>>, std::string> scan_sfx_durations(Section s);

// The body of audio_probe: each path's length, or none when it cannot be read, is offline, or
// has no length; in the order given, one after another, without the cache.
std::vector<std::optional<double>> probe_durations(const std::vector<std::string>& paths);

}  // namespace tw::library
