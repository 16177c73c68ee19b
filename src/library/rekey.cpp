#include "library/rekey.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

namespace tw::library {

namespace {

using Targets = std::function<std::vector<std::string>(const std::string&)>;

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

// Each key that has targets goes to them and leaves: a target that has a value of its own
// keeps it, joined with the old one by `merge`.
template <class Map, class Merge>
bool move_keys(Map& m, const Targets& targets, Merge merge) {
  std::vector<std::pair<std::string, std::vector<std::string>>> moves;
  for (const auto& [k, v] : m)
    if (auto to = targets(k); !to.empty()) moves.emplace_back(k, std::move(to));
  for (auto& [k, to] : moves) {
    auto node = m.extract(k);
    for (const auto& t : to) {
      auto [it, fresh] = m.try_emplace(t, node.mapped());
      if (!fresh) merge(it->second, node.mapped());
    }
  }
  return !moves.empty();
}

constexpr auto keep_own = [](auto&, const auto&) {};
constexpr auto join_lists = [](std::vector<std::string>& own, const std::vector<std::string>& old) {
  for (const auto& n : old) add_once(own, n);
};

// The same for a list of keys: an old key gives way to its targets, in its place.
bool move_listed(std::vector<std::string>& list, const Targets& targets) {
  std::vector<std::string> out;
  bool moved = false;
  for (const auto& k : list) {
    auto to = targets(k);
    if (to.empty()) {
      add_once(out, k);
      continue;
    }
    moved = true;
    for (const auto& t : to) add_once(out, t);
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

// One read-change-write of the file, and none when nothing moved.
template <class T, class Carry>
void rewrite(const fs::path& file, Carry carry) {
  (void)store::Document<T>(file).update([&](T& rec) -> std::expected<void, std::string> {
    if (carry(rec)) return {};
    return std::unexpected(std::string());
  });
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

const std::vector<FoldedFinder::Entry>& FoldedFinder::listing(const std::string& dir) {
  auto [it, fresh] = listed_.try_emplace(dir);
  if (!fresh) return it->second;
  auto l = platform::DirListing::open(dir, platform::DirListing::Detail::names_only);
  if (!l) return it->second;
  while (auto e = l->next()) {
    Entry x{e->name, paths::lower_full(e->name)};
    auto kind = e->kind;
    if (kind == platform::EntryKind::link) {
      auto st = platform::stat_path(joined(dir, e->name).c_str(), true);
      kind = st ? st->kind : platform::EntryKind::other;
    }
    x.folder = kind == platform::EntryKind::folder;
    x.file = kind == platform::EntryKind::file;
    it->second.push_back(std::move(x));
  }
  return it->second;
}

std::vector<std::string> FoldedFinder::spell(const std::string& base, const std::vector<std::string>& parts,
                                             bool folder) {
  std::vector<std::string> at{base};
  for (std::size_t i = 0; i < parts.size() && !at.empty(); ++i) {
    const bool last = i + 1 == parts.size();
    std::vector<std::string> next;
    for (const auto& dir : at)
      for (const auto& e : listing(dir))
        if (e.folded == parts[i] && (last && !folder ? e.file : e.folder)) next.push_back(joined(dir, e.name));
    at = std::move(next);
  }
  return parts.empty() ? std::vector<std::string>{} : at;
}

std::vector<std::string> FoldedFinder::full(const std::string& key, bool folder) {
  // Host paths only: "\home\…" (a Windows text such as "c:\…" names nothing here).
  if (key.empty() || key.front() != '\\' || !all_lower(key)) return {};
  std::string path = key;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (exists(path)) return {};
  std::vector<std::string> out;
  for (const auto& p : spell("/", parts_of(key, '\\'), folder)) add_once(out, path_key(p));
  return out;
}

std::vector<std::string> FoldedFinder::below(const std::vector<std::string>& sources, const std::string& key) {
  if (key.empty() || key.front() == '/' || key.starts_with("tarnwick/") || !all_lower(key)) return {};
  std::vector<std::string> roots;
  for (const auto& s : sources) {
    std::string r = s;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (r.empty() || r.front() != '/') continue;
    if (exists(joined(r, key))) return {};  // the key names a file as it is
    roots.push_back(std::move(r));
  }
  const auto parts = parts_of(key, '/');
  std::vector<std::string> out;
  for (const auto& r : roots) {
    const std::size_t skip = r == "/" ? 1 : r.size() + 1;
    for (const auto& p : spell(r, parts, false)) add_once(out, paths::case_key(text::trim(std::string_view(p).substr(skip))));
  }
  return out;
}

bool carry_over_keys(DurDb& db, FoldedFinder& find) {
  return move_keys(db, [&](const std::string& k) { return find.full(k, false); }, keep_own);
}

bool carry_over_keys(TrimDb& db, FoldedFinder& find) {
  const Targets files = [&](const std::string& k) { return find.full(k, false); };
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
  const Targets items = [&](const std::string& k) { return find.below(sources, k); };
  bool moved = move_keys(m.folder_associations, items, join_lists);
  moved |= move_keys(m.tag_associations, items, join_lists);
  moved |= move_keys(m.kind_overrides, items, keep_own);
  moved |= move_keys(m.names, items, keep_own);
  moved |= move_keys(m.disk_covers, [&](const std::string& k) { return find.full(k, true); }, keep_own);
  return moved;
}

}  // namespace tw::library
