#include "footage/rekey.h"

#include "core/log.h"
#include "core/paths.h"
#include "footage/cache.h"
#include "footage/items.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <system_error>

namespace tw::footage {

namespace {

// A cached file of the item named by its old id, in one of the cache's kind folders: renamed to
// the new id (a plain file only; a link or anything else stays). The field follows the file.
void rename_cached(std::string& field, const std::string& old_id, const std::string& new_id, const fs::path& cache_dir) {
  if (field.empty()) return;
  const fs::path p(field);
  if (p.parent_path().parent_path() != cache_dir) return;
  const std::string name = p.filename().string();
  if (!name.starts_with(old_id) || cache_file_key(name) != old_id) return;
  auto st = platform::stat_path(p.c_str(), false);
  if (!st || st->kind != platform::EntryKind::file) return;
  const fs::path to = p.parent_path() / (new_id + name.substr(old_id.size()));
  std::error_code ec;
  fs::rename(p, to, ec);
  if (ec) {
    log::line(fmt::format("footage: {} не переименован: {}", p.string(), paths::format_error_text(ec)));
    return;
  }
  field = to.string();
}

void rekey_item(FootItem& it, const std::string& new_id, const fs::path& cache_dir) {
  for (std::string* f : {&it.poster, &it.sprite, &it.preview, &it.view}) rename_cached(*f, it.id, new_id, cache_dir);
  if (it.scrub) rename_cached(it.scrub->sheet, it.id, new_id, cache_dir);
  if (it.loop) rename_cached(it.loop->sheet, it.id, new_id, cache_dir);
  it.id = new_id;
}

// The page's data: ids in "fav", in each collection's "items" and as keys of "used".
bool rekey_page_data(json::value& data, const std::unordered_map<std::string, std::string>& ids) {
  auto* o = data.if_object();
  if (!o || ids.empty()) return false;
  bool changed = false;
  auto list = [&](json::value* v) {
    auto* a = v ? v->if_array() : nullptr;
    if (!a) return;
    for (auto& e : *a)
      if (auto* s = e.if_string())
        if (auto hit = ids.find(std::string(*s)); hit != ids.end()) {
          e = hit->second;
          changed = true;
        }
  };
  list(o->if_contains("fav"));
  if (auto* colls = o->if_contains("collections"); colls && colls->is_array())
    for (auto& c : colls->as_array())
      if (auto* co = c.if_object()) list(co->if_contains("items"));
  if (auto* used = o->if_contains("used"); used && used->is_object()) {
    json::object next;
    for (auto& [k, v] : used->as_object()) {
      auto hit = ids.find(std::string(k));
      if (hit != ids.end()) changed = true;
      next[hit != ids.end() ? hit->second : std::string(k)] = v;
    }
    *used = std::move(next);
  }
  return changed;
}

}  // namespace

Rekeyed carry_over_folded_keys(Conf& conf, IndexFile& index, const fs::path& cache_dir) {
  Rekeyed r;
  if constexpr (platform::kPathsFoldCase) return r;

  // Exclusions: a key that names no source of this build, but the folded key of one.
  std::unordered_map<std::string, std::string> by_folded;
  std::unordered_map<std::string, bool> fresh;
  for (const auto& s : conf.sources) {
    fresh[path_key(s)] = true;
    by_folded.emplace(paths::folded_path_key(tidy_path(s)), path_key(s));
  }
  for (auto it = conf.exclude.begin(); it != conf.exclude.end();) {
    auto to = by_folded.find(it->first);
    if (fresh.contains(it->first) || to == by_folded.end()) {
      ++it;
      continue;
    }
    auto& into = conf.exclude[to->second];
    for (auto& p : it->second) into.push_back(std::move(p));
    it = conf.exclude.erase(it);
    r.conf = true;
  }

  // Items keyed by their folded path, and what refers to them.
  for (auto& it : index.items) {
    if (it.id.empty() || it.id != folded_cache_key(it.path, it.size, it.mtime)) continue;
    std::string id = foot_cache_key(it.path, it.size, it.mtime);
    if (id == it.id) continue;
    r.ids.emplace(it.id, id);
    rekey_item(it, id, cache_dir);
  }
  if (!r.ids.empty()) {
    r.index = true;
    std::map<std::string, std::uint64_t> used;
    for (auto& [k, t] : index.used) {
      auto hit = r.ids.find(k);
      used[hit != r.ids.end() ? hit->second : k] = t;
    }
    index.used = std::move(used);
    if (rekey_page_data(conf.data, r.ids)) r.conf = true;
    log::line(fmt::format("footage: ключи {} файлов теперь с учётом регистра букв", r.ids.size()));
  }
  return r;
}

}  // namespace tw::footage
