#include "library/rekey.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace tw::library {

namespace {

using Target = std::function<std::optional<std::string>(const std::string&)>;

bool all_lower(std::string_view key) { return paths::lower_full(key) == key; }

bool exists(const std::string& path) { return platform::stat_path(path.c_str(), true).has_value(); }

std::string joined(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The non-empty parts of a key between separators.
std::vector<std::string> parts_of(std::string_view key, char sep) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= key.size();) {
    std::size_t end = key.find(sep, at);
    if (end == std::string_view::npos) end = key.size();
    if (end > at) out.emplace_back(key.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

void add_once(std::vector<std::string>& list, const std::string& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Each key that has a target goes to it and leaves: a target that has a value of its own keeps
// it, joined with the old one by `merge`.
template <class Map, class Merge>
bool move_keys(Map& m, const Target& target, Merge merge) {
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& [k, v] : m)
    if (auto to = target(k)) moves.emplace_back(k, std::move(*to));
  for (auto& [k, to] : moves) {
    auto node = m.extract(k);
    auto [it, fresh] = m.try_emplace(std::move(to), std::move(node.mapped()));
    if (!fresh) merge(it->second, node.mapped());
  }
  return !moves.empty();
}

constexpr auto keep_own = [](auto&, const auto&) {};
constexpr auto join_lists = [](std::vector<std::string>& own, const std::vector<std::string>& old) {
  for (const auto& n : old) add_once(own, n);
};

// The same for a list of keys: an old key gives way to its target, in its place.
bool move_listed(std::vector<std::string>& list, const Target& target) {
  std::vector<std::string> out;
  bool moved = false;
  for (const auto& k : list) {
    auto to = target(k);
    moved |= to.has_value();
    add_once(out, to ? *to : k);
  }
  if (moved) list = std::move(out);
  return moved;
}

std::vector<std::string> every_source(const Config& c) {
  std::vector<std::string> out;
  for (const auto* l : {&c.sfx_paths, &c.music_paths})
    for (const auto& f : *l) add_once(out, f);
  return out;
}

// One read-change-write of the file under its lock, and no write when nothing moved. A file that
// cannot be read or is not the record is left in place: its reader shows it as it shows such a
// file (the layout's as the empty record, never as a missing file) and keeps it aside.
template <class T, class Carry>
void rewrite(const fs::path& file, Carry carry) {
  std::lock_guard g(store::lock_for(file));
  auto text = store::read(file);
  if (!text || !*text) return;
  auto rec = json::read<T>(**text);
  if (!rec || !carry(*rec)) return;
  (void)store::Document<T>(file).save(*rec);
}

void carry_file(const fs::path& file, KeptFile kind) {
  auto st = platform::stat_path(file, false);
  if (!st || st->kind != platform::EntryKind::file) return;  // nothing stored, nothing to carry
  FoldedFinder find;
  const auto cfg = current_config();
  switch (kind) {
    case KeptFile::durations:
      return rewrite<DurDb>(file, [&](DurDb& d) { return carry_over_keys(d, find); });
    case KeptFile::trims:
      return rewrite<TrimDb>(file, [&](TrimDb& d) { return carry_over_keys(d, find); });
    case KeptFile::stats:
      return rewrite<SfxStatsDB>(file, [&](SfxStatsDB& d) { return carry_over_keys(d, *cfg, find); });
    case KeptFile::sfx_metadata:
    case KeptFile::music_metadata: {
      const Section s = kind == KeptFile::music_metadata ? Section::music : Section::sfx;
      return rewrite<SfxMetadata>(file, [&](SfxMetadata& m) { return carry_over_keys(m, s, *cfg, find); });
    }
  }
}

}  // namespace

std::optional<fs::path> carried_over(std::optional<fs::path> file, KeptFile kind) {
  if constexpr (platform::kPathsFoldCase) return file;
  if (!file) return file;
  static std::mutex mu;
  static std::map<std::string, std::once_flag> done;  // by place: nodes stay where they are
  std::once_flag* once = nullptr;
  {
    std::lock_guard g(mu);
    once = &done[file->native()];
  }
  std::call_once(*once, [&] { carry_file(*file, kind); });
  return file;
}

const FoldedFinder::Listing& FoldedFinder::listing(const std::string& dir) {
  auto [it, fresh] = listed_.try_emplace(dir);
  if (!fresh) return it->second;
  auto l = platform::DirListing::open(dir, platform::DirListing::Detail::names_only);
  if (!l) return it->second;
  while (auto e = l->next()) {
    auto kind = e->kind;
    if (kind == platform::EntryKind::link) {
      auto st = platform::stat_path(joined(dir, e->name).c_str(), true);
      kind = st ? st->kind : platform::EntryKind::other;
    }
    if (kind != platform::EntryKind::folder && kind != platform::EntryKind::file) continue;
    auto& same = it->second[paths::lower_full(e->name)];
    same.push_back({std::move(e->name), kind == platform::EntryKind::folder, kind == platform::EntryKind::file});
  }
  return it->second;
}

std::optional<FoldedFinder::Id> FoldedFinder::identity(const std::string& dir) {
  auto [it, fresh] = ids_.try_emplace(dir);
  if (fresh)
    if (auto st = platform::stat_path(dir.c_str(), true); st && st->kind == platform::EntryKind::folder)
      it->second = Id{st->dev, st->ino};
  return it->second;
}

// One spelling's way down: the folders on it (a link back into one of them is not followed),
// the spellings found, and what is left of its steps.
struct FoldedFinder::Walk {
  const std::vector<std::string>& parts;
  bool folder;
  std::size_t steps;
  std::string at;
  std::set<Id> on_way;
  std::vector<std::string> found;
};

// Keys spell through few folders whose names lower-case alike: past this many entries tried for
// each level, the key is left as it is rather than followed further.
constexpr std::size_t kStepsPerLevel = 8;

std::vector<std::string> FoldedFinder::spell(const std::string& base, const std::vector<std::string>& parts,
                                             bool folder) {
  auto id = identity(base);
  if (parts.empty() || !id) return {};
  Walk w{parts, folder, kStepsPerLevel * parts.size(), base, {*id}, {}};
  descend(w, 0);
  return std::move(w.found);
}

void FoldedFinder::descend(Walk& w, std::size_t level) {
  const auto& here = listing(w.at);
  auto same = here.find(w.parts[level]);
  if (same == here.end()) return;
  const bool last = level + 1 == w.parts.size();
  const std::size_t keep = w.at.size();
  for (const auto& e : same->second) {
    if (w.found.size() > 1) return;
    if (w.steps == 0) {
      // Too wide to follow: counted as more than one spelling.
      w.found.resize(2);
      return;
    }
    --w.steps;
    if (!(last && !w.folder ? e.file : e.folder)) continue;
    if (w.at.empty() || w.at.back() != '/') w.at += '/';
    w.at += e.name;
    if (last && !w.folder) {
      w.found.push_back(w.at);
    } else if (auto id = identity(w.at); id && w.on_way.insert(*id).second) {
      if (last) w.found.push_back(w.at);
      else descend(w, level + 1);
      w.on_way.erase(*id);
    }
    w.at.resize(keep);
  }
}

std::optional<std::string> FoldedFinder::full(const std::string& key, bool folder) {
  // Host paths only: "\home\…" (a Windows text such as "c:\…" names nothing here).
  if (key.empty() || key.front() != '\\' || !all_lower(key)) return std::nullopt;
  std::string path = key;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (exists(path)) return std::nullopt;
  auto found = spell("/", parts_of(key, '\\'), folder);
  if (found.size() != 1) return std::nullopt;
  return path_key(found.front());
}

std::optional<std::string> FoldedFinder::below(const std::vector<std::string>& sources, const std::string& key) {
  if (key.empty() || key.front() == '/' || key.starts_with("tarnwick/") || !all_lower(key)) return std::nullopt;
  std::vector<std::string> roots;
  for (const auto& s : sources) {
    std::string r = s;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (r.empty() || r.front() != '/') continue;
    if (exists(joined(r, key))) return std::nullopt;  // the key names a file as it is
    add_once(roots, r);
  }
  const auto parts = parts_of(key, '/');
  // Sources of the same item key are one target: the item key is what the record holds.
  std::vector<std::string> out;
  for (const auto& r : roots) {
    auto found = spell(r, parts, false);
    if (found.size() > 1) return std::nullopt;
    const std::size_t skip = r == "/" ? 1 : r.size() + 1;
    for (const auto& p : found) add_once(out, paths::case_key(text::trim(std::string_view(p).substr(skip))));
    if (out.size() > 1) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out.front();
}
bool carry_over_keys(DurDb& db, FoldedFinder& find) {
  return move_keys(db, [&](const std::string& k) { return find.full(k, false); }, keep_own);
}

bool carry_over_keys(TrimDb& db, FoldedFinder& find) {
  const Target files = [&](const std::string& k) { return find.full(k, false); };
  bool moved = move_keys(db.items, files, keep_own);
  moved |= move_listed(db.files, files);
  moved |= move_listed(db.off, files);
  return moved;
}

bool carry_over_keys(SfxStatsDB& db, const Config& c, FoldedFinder& find) {
  const auto sources = every_source(c);
  return move_keys(db.stats, [&](const std::string& k) { return find.below(sources, k); }, keep_own);
}

bool carry_over_keys(SfxMetadata& m, Section s, const Config& c, FoldedFinder& find) {
  const auto& sources = source_folders(c, s);
  const Target items = [&](const std::string& k) { return find.below(sources, k); };
  bool moved = move_keys(m.folder_associations, items, join_lists);
  moved |= move_keys(m.tag_associations, items, join_lists);
  moved |= move_keys(m.kind_overrides, items, keep_own);
  moved |= move_keys(m.names, items, keep_own);
  moved |= move_keys(m.disk_covers, [&](const std::string& k) { return find.full(k, true); }, keep_own);
  return moved;
}

}  // namespace tw::library
