// The trim store: which sounds of the sound section have a WAV copy with the silent edges cut
// off, where the copy lies and what was cut (sfx_trims.json), which folders and single files
// are switched to their copies, and where a copy goes under "Обрезанные звуки".
//
//   auto db = load_sfx_trims();                                  // shared, never fails
//   std::lock_guard run(trim_run_lock());                        // a trim that writes copies
//   update_sfx_trims([&](TrimDb& d) { d.items[key] = entry; });  // then the store's lock
//
// Lock order: the trim run lock is taken before the trim store lock (the document's lock of
// sfx_trims.json, held only inside update_sfx_trims and save_sfx_trims) whenever both are
// held; the store lock is never held while files are decoded or copies written. Readers that
// do not save (the library list, the trim status) load without either lock.
#pragma once

#include "core/json_record.h"
#include "core/paths.h"
#include "core/store.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// The outcome of trimming one source file.
struct TrimEntry {
  std::uint64_t size = 0;   // the source's size in bytes at the trim (0 when unreadable)
  std::uint64_t mtime = 0;  // its modification time, whole seconds since 1970 (0: unreadable)
  std::optional<std::string> out;  // the copy written, when one was
  double lead = 0;
  double tail = 0;
  double dur = 0;    // the copy's length with a copy, else the source's (0 when undecodable)
  bool err = false;  // the source could not be decoded, or no copy could be written
  // With `err`: decoding went well and only the copy could not be written, so the entry is not
  // kept as the file's answer; the next trim tries again.
  bool write_err = false;
  bool operator==(const TrimEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(TrimEntry, (), (size, mtime, out, lead, tail, dur, err, write_err))
constexpr auto json_rules(const TrimEntry*) {
  return json::Rules<TrimEntry>{}
      .required(&TrimEntry::size, &TrimEntry::mtime)
      .omit_when_absent(&TrimEntry::out)
      .omit_when_default(&TrimEntry::err, &TrimEntry::write_err);
}

struct TrimDb {
  std::vector<std::string> folders;          // folder texts as given, trailing "\" and "/" cut
  std::map<std::string, TrimEntry> items;    // path key of the source -> its entry
  std::vector<std::string> files;            // path keys of single files trimmed one by one
  std::vector<std::string> off;              // path keys whose copy the user switched off
  bool operator==(const TrimDb&) const = default;
};
BOOST_DESCRIBE_STRUCT(TrimDb, (), (folders, items, files, off))
constexpr store::DocRules<TrimDb> document_rules(const TrimDb*) {
  return {.keep_in_memory = true, .log_prefix = "library: "};
}

// The application data folder joined with "sfx_trims.json"; none without that folder. The first
// time a run asks, keys of earlier builds in it are carried over (rekey.h).
std::optional<fs::path> sfx_trims_path();
// The store; empty when there is no file, no place for one, or it cannot be used.
std::shared_ptr<const TrimDb> load_sfx_trims();
// Writes the whole store; "Нет папки данных" without a place for it.
std::expected<void, std::string> save_sfx_trims(const TrimDb& db);
// Load, change and save as one step under the store's lock.
std::expected<void, std::string> update_sfx_trims(const std::function<void(TrimDb&)>& change);

// Held for the whole of one trim (a folder or a single file), before the store's lock.
std::mutex& trim_run_lock();

// The trimmed copy that applies to a file now, if any: its path key is not in `off`, it is in
// `files` or inside one of `folder_keys` (the path keys of `folders`), and its entry is current
// (same size and modification time, not a copy that could not be written; a recorded copy
// must still be a regular file).
struct TrimHit {
  const TrimEntry* entry;
  bool copy_exists;  // the entry names a copy that is there
};
std::optional<TrimHit> current_trim(const TrimDb& db, const std::vector<std::string>& folder_keys,
                                    const std::string& key, const paths::FileSignature& now);

// The folder of a file's copy: the export folder's "Обрезанные звуки", then the innermost
// source folder's name and the file's folders below it (or the name of the file's own folder
// when it lies under no source folder).
fs::path trimmed_copy_path(const std::vector<std::string>& source_folders,
                           const std::string& export_folder, const fs::path& file);

// Copy path key -> source path key of every copy the store records.
paths::UsedNames claimed_copies(const TrimDb& db);
// "<stem>.wav" in the copy folder, else "<stem> (2).wav", (3)…: never the source itself nor a
// copy another source holds. Records the choice in `claimed`.
fs::path choose_copy_path(paths::UsedNames& claimed, const fs::path& copy_folder,
                          const fs::path& source, const std::string& source_key);

// The claimed copies of one trim, shared by the threads that write its copies. A name tried
// after a failed write comes from the same rule as the first one, so a retry never takes (and
// never overwrites) a copy that another sound holds.
class CopyClaims {
 public:
  explicit CopyClaims(paths::UsedNames claimed = {}) : claimed_(std::move(claimed)) {}
  fs::path choose(const fs::path& copy_folder, const fs::path& source, const std::string& source_key);
  // `failed` could not be written: it is given up for the rest of the trim, and the next free
  // name in its folder is claimed for the source.
  fs::path after_failure(const fs::path& failed, const fs::path& source, const std::string& source_key);

 private:
  std::mutex mu_;
  paths::UsedNames claimed_;
};

}  // namespace tw::library
