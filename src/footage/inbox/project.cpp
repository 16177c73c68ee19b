/*
 * Asks the editor for its timeline, takes the project's name and clip paths from the answer, and
 * guesses the project's folder from where the clips lie. The answer is cached for 20 seconds
 * behind a mutex that is not held while the bridge works. Looking up the folder set for a project
 * is separate and uses the settings passed in, not the guess.
 */
#include "footage/inbox/project.h"

#include "bridge/bridge.h"
#include "bridge/task.h"
#include "core/folders.h"
#include "core/paths.h"
#include "footage/items.h"
#include "platform/platform.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace tw::footage::inbox {

namespace {

constexpr auto kCacheLife = std::chrono::seconds(20);

std::mutex g_cache_mu;
std::optional<EditorProjectInfo> g_cache;

void forget() {
  std::lock_guard g(g_cache_mu);
  g_cache.reset();
}

// A path text's components, "/" and "\" both separators, the root as a component of its own.
std::vector<std::string_view> components(std::string_view p) {
  // Repeated separators give no empty parts: "/media//clips/a" becomes "/", "media", "clips", "a".
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) {
    out.emplace_back(p.substr(0, 1));
    i = 1;
  }
  while (i < p.size()) {
    std::size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Whether `path` is `folder` or lies below it, component by component, exactly as written.
bool within_components(std::string_view path, std::string_view folder) {
  auto p = components(path), f = components(folder);
  // Comparing whole components keeps "/a/bc" from counting as inside "/a/b". The size test comes
  // first because std::equal would otherwise read past the end of the shorter path.
  return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

}  // namespace

// Folders too general to stand for one project, in the same normalized form that
// is_usable_project_folder compares with. Those the platform cannot name are left out.
std::vector<std::string> generic_folder_keys() {
  std::vector<std::string> out;
  auto add = [&](const std::optional<fs::path>& p) {
    if (p) out.push_back(paths::normalize_path_separators(p->string()));
  };
  add(platform::home_dir());
  add(platform::downloads_dir());
  add(platform::desktop_dir());
  add(platform::documents_dir());
  add(platform::pictures_dir());
  add(platform::videos_dir());
  add(platform::music_dir());
  add(default_exports_dir());
  return out;
}

// Refuses a folder with no parent, such as a root, and the generic folders themselves. A subfolder
// of Downloads can still pass, since the generic test is for equality.
bool is_usable_project_folder(const std::vector<std::string>& generic, const std::string& folder) {
  const std::string key = paths::normalize_path_separators(folder);
  if (parent_text(folder).empty()) return false;
  if (std::find(generic.begin(), generic.end(), key) != generic.end()) return false;
  // The maker's folders, however their name is written.
  return paths::folded_path_key(folder).find("\\blackmagic design\\") == std::string::npos;
}

std::string guess_project_folder(const std::vector<std::string>& files, const std::vector<std::string>& generic) {
  std::vector<std::string> parents;
  for (const auto& f : files)
    if (std::string p = parent_text(f); !p.empty()) parents.push_back(std::move(p));
  if (parents.empty()) return "";
  std::string common = parents.front();
  for (std::size_t i = 1; i < parents.size(); ++i) {
    // Climbs until the folder holds this parent too: "/v/trip/day1" and "/v/trip/day2" meet at
    // "/v/trip".
    while (!within_components(parents[i], common)) {
      std::string up = parent_text(common);
      // Paths with nothing in common, such as on two drives, stop here. The folder left has no
      // parent, so the usability test below refuses it and the groups decide.
      if (up.empty()) break;
      common = std::move(up);
    }
  }
  if (is_usable_project_folder(generic, common)) return common;
  // The folder that holds the most clips, among the usable ones.
  struct Group {
    std::string first;
    std::size_t n = 0, order = 0;
  };
  std::unordered_map<std::string, Group> groups;
  for (const auto& p : parents) {
    auto [it, fresh] = groups.try_emplace(paths::normalize_path_separators(p));
    // Keeps the first spelling of the path for the result and its place of appearance, counted
    // from 1 because the new group is already in the map.
    if (fresh) it->second = {p, 0, groups.size()};
    ++it->second.n;
  }
  const Group* best = nullptr;
  for (const auto& [key, g] : groups) {
    if (!is_usable_project_folder(generic, g.first)) continue;
    // The map's iteration order is unspecified, so ties need a rule: with 3, 5 and 5 clips in
    // order of appearance, the second folder wins.
    if (!best || g.n > best->n || (g.n == best->n && g.order < best->order)) best = &g;
  }
  return best ? best->first : "";
}

std::optional<EditorProjectInfo> editor_project_folders(bool force) {
  if (!force) {
    std::lock_guard g(g_cache_mu);
    // The steady clock keeps the age right when the system time is changed.
    if (g_cache && std::chrono::steady_clock::now() - g_cache->at < kCacheLife) return g_cache;
  }
  if (!bridge::davinci_bridge_alive()) {
    // Without a live bridge the remembered project is dropped, so cached_project_name() returns an
    // empty name from then on.
    forget();
    return std::nullopt;
  }
  // Runs with the cache unlocked, so others can read the last answer while the editor is working.
  auto data = bridge::davinci_bridge_run("timeline", json::object());
  if (!data) {
    // The bridge busy with another task still has the editor behind it: the last answer
    // stands, so that the inbox does not lose the project's folder for one collision.
    std::lock_guard g(g_cache_mu);
    if (data.error() != "busy") g_cache.reset();
    // After "busy" this may be older than 20 seconds, or empty if nothing was cached. Its time is
    // not renewed, so an expired answer leads to a new request at the next call.
    return g_cache;
  }
  EditorProjectInfo info;
  std::vector<std::string> files;
  // Missing fields or fields of another type are skipped, leaving an empty name or no files, and
  // the result is still cached.
  if (const json::object* o = data->if_object()) {
    if (auto* p = o->if_contains("project"); p && p->is_string()) info.project = std::string(p->get_string());
    if (auto* s = o->if_contains("segments"); s && s->is_array())
      for (const auto& seg : s->get_array())
        if (auto* so = seg.if_object())
          if (auto* f = so->if_contains("file"); f && f->is_string()) files.emplace_back(f->get_string());
  }
  info.guess = guess_project_folder(files, generic_folder_keys());
  info.at = std::chrono::steady_clock::now();
  std::lock_guard g(g_cache_mu);
  g_cache = info;
  return info;
}

// Ignores the answer's age and never asks the editor, which keeps it quick enough for a list
// build.
std::string cached_project_name() {
  std::lock_guard g(g_cache_mu);
  return g_cache ? g_cache->project : std::string();
}

void reset_project_cache() { forget(); }

std::string project_order_folder(const InboxConf& conf, const std::string& project) {
  auto it = conf.orders.find(project);
  return it == conf.orders.end() ? std::string() : it->second;
}

}  // namespace tw::footage::inbox
