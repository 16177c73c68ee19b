/*
 * Measures how long sounds last and remembers the results in a file, so that a scan decodes only
 * what is new or changed. A scan walks the source folders, skips files whose stored size and
 * modification time still fit, and passes the rest as jobs to measure_and_store, which spreads
 * them over threads and saves the outcome. Results carry the index of their job, because the
 * threads finish in no fixed order. probe_durations stands apart and neither reads nor writes the
 * stored values.
 */
#include "library/durations.h"

#include "audio/decode.h"
#include "core/paths.h"
#include "core/try.h"
#include "library/audio_files.h"
#include "library/data_files.h"
#include "library/rekey.h"
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

namespace tw::library {

namespace {

constexpr int kWorkers = 4;

// Held by a scan from its start to its reply; a second scan only tries it.
std::mutex durations_scan_lock;

}  // namespace

// Loading and storing both take the path from here, so they cannot end up using different files.
std::optional<fs::path> sfx_durs_path() { return carried_over(data_file("sfx_durs.json"), KeptFile::durations); }

std::shared_ptr<const DurDb> load_sfx_durs() { return load_shared<DurDb>(sfx_durs_path()); }

std::string serialize_sfx_durs(const DurDb& db) { return json::to_text(db); }

// Size and modification time must both match. A stored 0 is a hit as well, so a file that could
// not be measured is not tried again until it changes.
std::optional<double> lookup(const DurDb& db, const std::string& key, std::uint64_t size,
                             std::uint64_t mtime) {
  auto it = db.find(key);
  if (it == db.end() || it->second.size != size || it->second.mtime != mtime) return std::nullopt;
  return it->second.seconds;
}

std::expected<void, std::string> store_durations(const std::vector<DurResult>& results) {
  auto file = sfx_durs_path();
  if (!file) return std::unexpected(std::string("нет папки данных"));
  // The entries are merged into the stored record, so files outside this batch keep theirs; a
  // changed file has its old entry replaced.
  return store::Document<DurDb>(*file).update([&](DurDb& db) {
    for (const auto& r : results) {
      DurEntry e = r.entry;
      if (!std::isfinite(e.seconds)) e.seconds = 0;  // the file holds numbers only
      db.insert_or_assign(r.key, e);
    }
  });
}

std::expected<std::vector<std::pair<std::size_t, double>>, std::string> measure_durations(
    const std::vector<fs::path>& files) {
  std::atomic<std::size_t> next{0};
  std::mutex results_lock;
  std::vector<std::pair<std::size_t, double>> results;
  results.reserve(files.size());
  auto work = [&] {
    for (;;) {
      // The atomic step hands each index to exactly one thread, with no lock around the list.
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      // A failure becomes 0, which is stored like a duration and so remembered.
      const double secs = audio::audio_duration_secs(files[i]).value_or(0.0);
      // Taken after decoding, so the threads wait for each other only while appending.
      std::lock_guard g(results_lock);
      results.emplace_back(i, secs);
    }
  };
  std::vector<std::thread> threads;
  std::string failed;
  for (int t = 0; t < kWorkers; ++t) {
    // Starting a thread can throw. Leaving with started threads unjoined would end the program, so
    // the error is kept as text until all of them are joined.
    try {
      threads.emplace_back(work);
    } catch (const std::system_error& e) {
      failed = e.what();
      next = files.size();  // the started ones stop after their current file
      break;
    }
  }
  // The threads use local variables by reference; only after the joins may results be read or the
  // function return.
  for (auto& th : threads) th.join();
  if (!failed.empty()) return std::unexpected("не удалось запустить поток: " + failed);
  return results;
}

std::expected<std::vector<std::pair<std::size_t, double>>, std::string> measure_and_store(
    const std::vector<DurJob>& jobs) {
  std::vector<fs::path> files;
  files.reserve(jobs.size());
  for (const auto& j : jobs) files.push_back(j.path);
  auto measured = TW_TRY(measure_durations(files));
  std::vector<DurResult> results;
  results.reserve(measured.size());
  // The index leads back to the job, which supplies the key and signature. A failed save is
  // ignored: the durations still reach the caller, and the files are measured again in the next
  // scan.
  for (const auto& [i, secs] : measured) results.push_back({jobs[i].key, {jobs[i].sig.size, jobs[i].sig.mtime, secs}});
  (void)store_durations(results);
  return measured;
}

std::expected<std::vector<std::pair<std::string, double>>, std::string> scan_sfx_durations(Section s) {
  // A second scan does not wait but answers with an empty list, the same reply as when nothing is
  // new.
  std::unique_lock scan(durations_scan_lock, std::try_to_lock);
  if (!scan.owns_lock()) return std::vector<std::pair<std::string, double>>{};

  const auto folders = source_folders(*current_config(), s);
  const auto cache = load_sfx_durs();
  std::vector<DurJob> jobs;
  for (const auto& folder : folders) {
    if (!is_existing_folder(folder)) continue;
    std::vector<AudioFileEntry> found;
    walk_audio_files(folder, found);
    for (auto& f : found) {
      // The signature is taken before measuring. If the file changes in between, the stored
      // signature no longer fits and the next scan measures it again.
      auto sig = paths::path_exists(f.path);
      if (!sig) continue;
      // Built while f.path is still whole, since the path is moved into the job below.
      std::string key = dur_key(f.path);
      if (lookup(*cache, key, sig->size, sig->mtime)) continue;
      jobs.push_back({std::move(f.path), std::move(key), *sig});
    }
  }
  std::vector<std::pair<std::string, double>> reply;
  if (jobs.empty()) return reply;

  auto measured = TW_TRY(measure_and_store(jobs));
  std::unordered_map<std::string, std::size_t> at;  // a later result of a path replaces its value
  for (const auto& [i, secs] : measured) {
    // Such files were stored above but are left out of the reply.
    if (!(secs > 0)) continue;  // 0, negative or NaN
    std::string text = paths::string_from_lossy(jobs[i].path);
    auto [it, fresh] = at.try_emplace(text, reply.size());
    if (fresh) reply.emplace_back(std::move(text), secs);
    else reply[it->second].second = secs;
  }
  return reply;
}

// Gives one answer for each path, in order, so every skipped path still adds an empty value.
std::vector<std::optional<double>> probe_durations(const std::vector<std::string>& paths) {
  std::vector<std::optional<double>> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto st = platform::stat_path(p, true);
    // A file marked offline is not opened, because decoding would need its contents.
    if (!st || platform::file_attributes(p).offline) {
      out.push_back(std::nullopt);
      continue;
    }
    auto secs = audio::audio_duration_secs(p);
    // Unlike in the scan, a duration of 0 is passed on as 0; only failures and non-finite values
    // become empty.
    out.push_back(secs && std::isfinite(*secs) ? secs : std::nullopt);
  }
  return out;
}

}  // namespace tw::library
