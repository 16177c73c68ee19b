/*
 * Keeps the record of trimmed sound copies and decides where a new copy goes. Readers load a
 * shared snapshot and ask whether an entry still fits a source file; writers go through the store
 * document. A trim derives the copy's folder from the source folders, seeds its claims from the
 * copies already recorded, and then picks file names through those claims so that parallel writers
 * don't collide.
 */
#include "library/trims.h"

#include "library/data_files.h"
#include "library/rekey.h"
#include "library/sections.h"
#include "platform/files.h"

#include <algorithm>

namespace tw::library {

std::optional<fs::path> sfx_trims_path() { return carried_over(data_file("sfx_trims.json"), KeptFile::trims); }

std::shared_ptr<const TrimDb> load_sfx_trims() { return load_shared<TrimDb>(sfx_trims_path()); }

std::expected<void, std::string> save_sfx_trims(const TrimDb& db) {
  auto file = sfx_trims_path();
  if (!file) return std::unexpected(std::string("Нет папки данных"));
  return store::Document<TrimDb>(*file).save(db);
}

// Use this for edits that depend on the current content. A separate load followed by
// save_sfx_trims writes the whole store and would drop a change saved in between.
std::expected<void, std::string> update_sfx_trims(const std::function<void(TrimDb&)>& change) {
  auto file = sfx_trims_path();
  if (!file) return std::unexpected(std::string("Нет папки данных"));
  return store::Document<TrimDb>(*file).update(change);
}

std::mutex& trim_run_lock() {
  // A function-local static is built once, on first use, even with several threads, so callers
  // share one mutex.
  static std::mutex m;
  return m;
}

// The hit's `entry` points into `db`, so the caller must keep that snapshot alive while using it.
std::optional<TrimHit> current_trim(const TrimDb& db, const std::vector<std::string>& folder_keys,
                                    const std::string& key, const paths::FileSignature& now) {
  auto has = [&](const std::vector<std::string>& l) { return std::find(l.begin(), l.end(), key) != l.end(); };
  // Switching off wins over both ways of being chosen, so one file can be excluded from a folder
  // that is otherwise trimmed.
  if (has(db.off)) return std::nullopt;
  const bool chosen = has(db.files) || std::any_of(folder_keys.begin(), folder_keys.end(), [&](const std::string& f) {
                        return path_within_root(key, f);
                      });
  if (!chosen) return std::nullopt;
  auto it = db.items.find(key);
  if (it == db.items.end() || it->second.size != now.size || it->second.mtime != now.mtime) return std::nullopt;
  if (it->second.write_err) return std::nullopt;  // tried again by the next trim
  // An entry without a copy is still a valid answer for this file, so it is returned with
  // copy_exists false. A recorded copy that has since gone gives no hit at all.
  if (!it->second.out) return TrimHit{&it->second, false};
  auto st = platform::stat_path(*it->second.out, true);
  if (!st || st->kind != platform::EntryKind::file) return std::nullopt;
  return TrimHit{&it->second, true};
}

namespace {

std::string_view strip_trailing_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
  return s;
}

// UTF-8 continuation byte: a cut there would fall inside a character.
bool inside_character(std::string_view s, std::size_t at) {
  return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

}  // namespace

fs::path trimmed_copy_path(const std::vector<std::string>& source_folders,
                           const std::string& export_folder, const fs::path& file) {
  // Example: source folder "/s/Kit/", file "/s/Kit/drums/a.wav" and export folder "/out" give
  // "/out/Обрезанные звуки/Kit/drums".
  const fs::path base = fs::path(export_folder) / "Обрезанные звуки";
  const std::string file_key = path_key(file);
  std::optional<std::string_view> best;
  // `best` keeps a view into the folder text, so the loop must bind by reference; a per-iteration
  // copy would leave the view dangling.
  for (const auto& folder : source_folders) {
    std::string_view stripped = strip_trailing_separators(folder);
    if (!path_within_root(file_key, path_key(stripped))) continue;
    // The longest enclosing folder is the innermost one. At equal length the later entry wins.
    if (!best || stripped.size() >= best->size()) best = stripped;
  }
  // The file's folder as text, with "\" and "/" both separators (paths of Windows peers too).
  const std::string& text = file.native();
  const auto cut = text.find_last_of("\\/");
  const std::string p = cut == std::string::npos ? text : text.substr(0, cut);
  if (!best) {
    auto last = paths::file_name_of(p);
    return base / (last ? *last : std::string("Звуки"));
  }
  auto name = paths::file_name_of(*best);
  fs::path out = base / (name ? *name : std::string("Звуки"));
  const std::size_t n = best->size();
  // The match was made on path keys but the cut uses text length, so a position inside a character
  // is refused. A file directly in the source folder also ends here.
  if (p.size() <= n || inside_character(p, n)) return out;
  std::string_view rest = std::string_view(p).substr(n);
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = rest.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = rest.size();
    // Empty pieces are skipped and no piece holds a separator. Appending "/drums" whole would make
    // operator/= discard the path built so far.
    if (end > at) out /= std::string(rest.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

paths::UsedNames claimed_copies(const TrimDb& db) {
  paths::UsedNames used;
  for (const auto& [key, e] : db.items)
    if (e.out) used.insert_or_assign(path_key(*e.out), key);
  return used;
}

fs::path choose_copy_path(paths::UsedNames& claimed, const fs::path& copy_folder,
                          const fs::path& source, const std::string& source_key) {
  return paths::normalize_path(claimed, copy_folder, source, source_key);
}

fs::path CopyClaims::choose(const fs::path& copy_folder, const fs::path& source, const std::string& source_key) {
  // Choosing and recording happen under one lock, so two threads can't be given the same free
  // name.
  std::lock_guard g(mu_);
  return choose_copy_path(claimed_, copy_folder, source, source_key);
}

fs::path CopyClaims::after_failure(const fs::path& failed, const fs::path& source, const std::string& source_key) {
  std::lock_guard g(mu_);
  // Owned by a key no path has (a NUL byte): never handed out again.
  claimed_.insert_or_assign(path_key(failed), std::string(1, '\0'));
  // Calls the free function, not choose(), because mu_ is already held and a std::mutex can't be
  // locked again by its owner.
  return choose_copy_path(claimed_, failed.parent_path(), source, source_key);
}

}  // namespace tw::library
