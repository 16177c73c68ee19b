/*
 * Decides which sounds need a new trimmed copy, makes the copies and records the outcomes in the
 * trim store. Both trims hold the run lock throughout and follow one path: reuse a current entry,
 * otherwise choose a copy name through the claims, decode and write, then save. The folder trim
 * spreads the decoding over worker threads and stores all outcomes in one update at the end. The
 * reverts change only the store's lists and do not take the run lock.
 */
#include "library/trim_folder.h"

#include "core/config.h"
#include "core/folders.h"
#include "core/paths.h"
#include "core/try.h"
#include "library/audio_files.h"
#include "library/sections.h"
#include "library/silence.h"
#include "library/trims.h"
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace tw::library {

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(120);
constexpr unsigned kMostWorkers = 4;

bool names_a_file(const fs::path& p) {
  auto st = platform::stat_path(p, true);
  return st && st->kind == platform::EntryKind::file;
}

// An entry answers for the file as it is now: same size and time, its copy (if it names one)
// still there, and not a copy that could not be written, which is always tried again.
bool is_current(const TrimEntry& e, const fs::path& file) {
  // An entry with err alone can still be current, so a sound that could not be decoded is not
  // tried again until its size or time changes.
  if (e.write_err) return false;
  auto now = paths::path_exists(file);
  if (!now || now->size != e.size || now->mtime != e.mtime) return false;
  return !e.out || names_a_file(*e.out);
}

bool inside_or_equal(const std::string& key, const std::string& folder_key) {
  return key == folder_key || path_within_root(key, folder_key);
}

std::string strip_trailing_separators(std::string s) {
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// The copies folder a file's copy goes to, by the sound section's sources and the export folder.
struct CopyPlace {
  // Both settings are read once, when the object is made, so every file of a run is placed by the
  // same sources and export folder.
  std::vector<std::string> sources = current_config()->sfx_paths;
  std::string export_folder = get_export_path();
  fs::path folder_for(const fs::path& file) const { return trimmed_copy_path(sources, export_folder, file); }
};

struct TrimJob {
  fs::path source;
  fs::path copy;
  std::string key;
};

// Runs the jobs on up to four threads of their own, each taking the next job as it becomes
// free; `done(key, entry, n)` follows each job, n counting the finished ones.
void run_jobs(const std::vector<TrimJob>& jobs, CopyClaims& claims,
              const std::function<void(const std::string&, TrimEntry, std::uint64_t)>& done) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> finished{0};
  auto work = [&] {
    // fetch_add hands each index to one thread only; an index past the end stops that worker.
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      TrimEntry e = trim_audio_silence(jobs[i].source, jobs[i].copy, claims);
      // Workers may call done at the same time, so the callback has to do its own locking.
      done(jobs[i].key, std::move(e), finished.fetch_add(1) + 1);
    }
  };
  const unsigned hw = std::thread::hardware_concurrency();
  // An unknown core count (0) gives two threads. Otherwise, 16 cores with 10 jobs give 4 threads,
  // and with 3 jobs give 3.
  const std::size_t want = std::min<std::size_t>(hw == 0 ? 2 : std::min(hw, kMostWorkers), jobs.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < want; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones started, or this one, do the rest
    }
  }
  if (threads.empty()) work();
  // The workers use this function's locals and the caller's jobs by reference, so they must all
  // end before it returns.
  for (auto& th : threads) th.join();
}

}  // namespace

// Waits for the run lock, unlike trim_folder, which gives up at once.
std::expected<TrimFileResult, std::string> trim_file(const std::string& path) {
  std::lock_guard run(trim_run_lock());
  const fs::path p(path);
  if (!names_a_file(p)) return std::unexpected(std::string("Файл не найден"));
  const std::string k = path_key(path);
  auto db = load_sfx_trims();

  TrimEntry outcome;
  std::string write_error;
  auto it = db->items.find(k);
  if (it != db->items.end() && is_current(it->second, p)) {
    outcome = it->second;
  } else {
    CopyClaims claims(claimed_copies(*db));
    const CopyPlace place;
    const fs::path copy = claims.choose(place.folder_for(p), p, k);
    outcome = trim_audio_silence(p, copy, claims, &write_error);
  }

  // The outcome is saved before its errors are reported, so a failed trim leaves an entry too. A
  // file under a trimmed folder is only taken off the off list; files gets just those no folder
  // covers, each once.
  auto saved = update_sfx_trims([&](TrimDb& d) {
    d.items.insert_or_assign(k, outcome);
    std::erase(d.off, k);
    const bool covered = std::any_of(d.folders.begin(), d.folders.end(),
                                     [&](const std::string& f) { return path_within_root(k, path_key(f)); });
    if (!covered && std::find(d.files.begin(), d.files.end(), k) == d.files.end()) d.files.push_back(k);
  });
  TW_TRY(saved);
  // Tested before err, because a failed write sets both flags and would otherwise be reported as a
  // decoding failure.
  if (outcome.write_err) return std::unexpected("не удалось записать копию: " + write_error);
  if (outcome.err) return std::unexpected(std::string("не удалось прочитать звук"));
  return TrimFileResult{outcome.out, outcome.lead, outcome.tail, outcome.dur};
}

std::expected<TrimFolderSummary, std::string> trim_folder(const std::string& folder,
                                                          const TrimProgressFn& progress) {
  std::unique_lock run(trim_run_lock(), std::try_to_lock);
  if (!run.owns_lock()) return std::unexpected(std::string("busy"));
  const std::string text = strip_trailing_separators(folder);
  // A text of nothing but separators is empty by now and is refused here.
  if (text.empty() || !is_existing_folder(text)) return std::unexpected(std::string("Папка не найдена"));
  const std::string fkey = path_key(text);

  // The folder joins the trimmed ones first: folders inside it give way, its files switched
  // off are on again.
  paths::UsedNames claimed;
  // Saved before any decoding, so the folder stays marked even if the final save fails. The
  // claimed names are collected in the same update, from the very table being saved.
  auto marked = update_sfx_trims([&](TrimDb& d) {
    std::erase_if(d.folders, [&](const std::string& f) { return inside_or_equal(path_key(f), fkey); });
    d.folders.push_back(text);
    std::erase_if(d.off, [&](const std::string& k) { return path_within_root(k, fkey); });
    claimed = claimed_copies(d);
  });
  TW_TRY(marked);
  CopyClaims claims(std::move(claimed));

  auto db = load_sfx_trims();
  std::vector<AudioFileEntry> listed;
  walk_audio_files(text, listed);
  std::vector<std::string> keys;
  keys.reserve(listed.size());
  std::vector<TrimJob> jobs;
  const CopyPlace place;
  for (const auto& f : listed) {
    keys.push_back(path_key(f.path));
    const std::string& key = keys.back();
    auto it = db->items.find(key);
    if (it != db->items.end() && is_current(it->second, f.path)) continue;
    // Copy names are chosen here, one after another, before the threads start; a worker asks the
    // claims for another only when its write fails.
    jobs.push_back({f.path, claims.choose(place.folder_for(f.path), f.path, key), key});
  }

  const std::uint64_t total = jobs.size();
  std::mutex progress_lock;
  auto last = std::chrono::steady_clock::now();
  if (progress) progress({text, 0, total});
  std::mutex results_lock;
  std::vector<std::pair<std::string, TrimEntry>> results;
  results.reserve(jobs.size());
  run_jobs(jobs, claims, [&](const std::string& key, TrimEntry e, std::uint64_t done) {
    {
      std::lock_guard g(results_lock);
      results.emplace_back(key, std::move(e));
    }
    std::lock_guard g(progress_lock);
    const auto now = std::chrono::steady_clock::now();
    // The last job passes whatever the time since the previous call, so a short run still reports
    // its end.
    if (done == total || now - last > kProgressEvery) {
      last = now;
      if (progress) progress({text, done, total});
    }
  });

  TrimFolderSummary sum;
  sum.total = listed.size();
  // The summary covers every listed file, not just this run's jobs. With 10 files of which 7 are
  // current, progress counts to 3 while the summary's total is 10, and earlier copies add to cut
  // and saved. A sound with nothing to cut counts only in total.
  auto stored = update_sfx_trims([&](TrimDb& d) {
    for (auto& [key, e] : results) d.items.insert_or_assign(key, std::move(e));
    for (const auto& key : keys) {
      auto it = d.items.find(key);
      if (it == d.items.end()) continue;
      if (it->second.out) {
        ++sum.cut;
        sum.saved += it->second.lead + it->second.tail;
      } else if (it->second.err) {
        ++sum.failed;
      }
    }
  });
  TW_TRY(stored);
  return sum;
}

std::expected<void, std::string> revert_trim_folder(const std::string& folder) {
  const std::string key = path_key(folder);
  return update_sfx_trims([&](TrimDb& d) {
    // Folders are stored as text and need path_key before comparing; files and off already hold
    // keys.
    std::erase_if(d.folders, [&](const std::string& f) { return inside_or_equal(path_key(f), key); });
    auto inside = [&](const std::string& k) { return path_within_root(k, key); };
    std::erase_if(d.files, inside);
    std::erase_if(d.off, inside);
  });
}

std::expected<void, std::string> revert_trim_file(const std::string& path) {
  const std::string key = path_key(path);
  return update_sfx_trims([&](TrimDb& d) {
    std::erase(d.files, key);
    // The off list matters only under a trimmed folder, so the key goes there only if one covers
    // it. The first match is enough, and a repeated revert adds no duplicate.
    for (const auto& f : d.folders) {
      if (!path_within_root(key, path_key(f))) continue;
      if (std::find(d.off.begin(), d.off.end(), key) == d.off.end()) d.off.push_back(key);
      break;
    }
  });
}

TrimStatus trim_status() {
  auto db = load_sfx_trims();
  TrimStatus s{db->folders, db->off, (fs::path(get_export_path()) / "Обрезанные звуки").string(), 0};
  for (const auto& [key, e] : db->items) {
    if (!e.out) continue;
    auto st = platform::stat_path(*e.out, true);
    // A recorded copy that is gone from the disk adds nothing.
    if (st && st->kind == platform::EntryKind::file) s.bytes += st->size;
  }
  return s;
}

}  // namespace tw::library
