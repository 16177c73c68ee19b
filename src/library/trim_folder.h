// Trimming the silent edges of library sounds into copies: one picked sound, or every sound of a
// folder on up to four threads; switching a folder's or a file's copies off again; and the state
// the page shows (trimmed folders, switched-off files, the copies folder and its size).
//
//   auto r = trim_file(path);                        // waits for a running trim, then trims
//   auto s = trim_folder(folder, [](const TrimProgress& p) { emit(p); });   // "busy" if one runs
//   revert_trim_folder(folder);  revert_trim_file(path);  TrimStatus now = trim_status();
//
// Sources are never changed and no copy or entry is ever deleted: a revert only edits the
// store's lists, so a sound placed in an editor project keeps its file and a later trim finds
// its copies still valid. Locks as trims.h orders them: the trim run lock for a whole trim,
// the store's lock only around each load-change-save, never while files are decoded.
#pragma once

#include "core/json_record.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::library {

// The reply of a single-file trim: the copy (absent when there was nothing to cut) and what was
// cut; `dur` is the copy's length with a copy, else the source's.
struct TrimFileResult {
  std::optional<std::string> path;
  double lead = 0;
  double tail = 0;
  double dur = 0;
};
BOOST_DESCRIBE_STRUCT(TrimFileResult, (), (path, lead, tail, dur))
constexpr auto json_rules(const TrimFileResult*) {
  return json::Rules<TrimFileResult>{}.omit_when_absent(&TrimFileResult::path);
}

// The reply of a folder trim, over every audio file of the folder.
struct TrimFolderSummary {
  std::uint64_t total = 0;   // audio files listed
  std::uint64_t cut = 0;     // of them with a copy
  std::uint64_t failed = 0;  // could not be decoded or written
  double saved = 0;          // seconds cut off, over the files with a copy
};
BOOST_DESCRIBE_STRUCT(TrimFolderSummary, (), (total, cut, failed, saved))

// The "sfx-trim-progress" payload: `total` counts only the sounds this run trims.
struct TrimProgress {
  std::string folder;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(TrimProgress, (), (folder, done, total))

struct TrimStatus {
  std::vector<std::string> folders;  // as stored
  std::vector<std::string> off;      // path keys
  std::string dir;                   // the copies folder (need not exist)
  std::uint64_t bytes = 0;           // sizes of every recorded copy, reverted ones too
};
BOOST_DESCRIBE_STRUCT(TrimStatus, (), (folders, off, dir, bytes))

// Trims one sound of the sound section (or switches an unchanged one back to its earlier copy)
// and records it. Errors: "Файл не найден"; "не удалось прочитать звук" for a sound that cannot
// be decoded; "не удалось записать копию: " and the system's text when no copy could be
// written; the store's write error.
std::expected<TrimFileResult, std::string> trim_file(const std::string& path);

// Called once with done 0 before the sounds are trimmed, then at most every 120 ms and always
// for the last one; from the workers' threads, one call at a time.
using TrimProgressFn = std::function<void(const TrimProgress&)>;

// Trims every audio file of a folder that has no current entry. Errors: "busy" while another
// trim runs (nothing changed); "Папка не найдена"; the store's write error.
std::expected<TrimFolderSummary, std::string> trim_folder(const std::string& folder,
                                                          const TrimProgressFn& progress);

// The folder and every trimmed folder or single file inside it stop using their copies.
std::expected<void, std::string> revert_trim_folder(const std::string& folder);
// One file stops using its copy: out of the single files, and switched off under a trimmed folder.
std::expected<void, std::string> revert_trim_file(const std::string& path);

TrimStatus trim_status();

}  // namespace tw::library
