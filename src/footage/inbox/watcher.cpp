// The inbox watcher: one thread for the life of the process that keeps the inbox list current.
// The folders the last build opened are watched through the system's folder watch (an entry
// that comes, goes or is renamed, or the folder itself gone, is a change); a folder that cannot
// be watched is compared by its last-write time instead. A tick each second rebuilds the list
// on a change, and in any case 15 seconds after the last build; every 20 seconds it lets the
// editor's answer be refreshed, whose project the build reads.
#include "footage/inbox/watcher.h"

#include "footage/inbox/list.h"
#include "footage/inbox/places.h"
#include "footage/inbox/project.h"
#include "footage/items.h"
#include "platform/watch.h"

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

namespace tw::footage::inbox {

namespace {

using Clock = std::chrono::steady_clock;

class Watches {
 public:
  Watches() {
    if (auto w = platform::FolderWatch::open()) watch_.emplace(std::move(*w));
  }

  // Follows the folders of the last build: new ones are watched, those no longer listed let go.
  void follow(const std::vector<std::string>& dirs) {
    std::map<std::string, int> next;
    std::unordered_map<int, int> uses;
    stamped_.clear();
    for (const auto& d : dirs) {
      if (next.contains(d)) continue;
      int id = -1;
      if (auto it = by_path_.find(d); it != by_path_.end() && it->second >= 0) id = it->second;
      else if (watch_)
        if (auto r = watch_->add(fs::path(d))) id = *r;
      next[d] = id;
      if (id >= 0) ++uses[id];
      else stamped_.emplace_back(d, modified_time_ns(d));
    }
    for (const auto& [d, id] : by_path_)
      if (id >= 0 && !uses.contains(id)) {
        watch_->remove(id);
        uses[id] = 0;  // removed once
      }
    std::erase_if(uses, [](const auto& u) { return u.second == 0; });
    by_path_ = std::move(next);
    ids_ = std::move(uses);
  }

  // Whether a watched folder changed since the last look.
  bool changed() {
    bool any = false;
    if (watch_) {
      const bool whole = watch_->read([&](const platform::FolderChange& c) {
        if (!ids_.contains(c.id)) return;
        if (c.kind == platform::FolderChange::Kind::content) return;
        any = true;
        if (c.kind == platform::FolderChange::Kind::gone) forget(c.id);
      });
      if (!whole) any = true;
    }
    for (const auto& [d, t] : stamped_)
      if (modified_time_ns(d) != t) any = true;
    return any;
  }

 private:
  // A watch that ended: its folders are watched afresh after the next build.
  void forget(int id) {
    ids_.erase(id);
    for (auto& [d, i] : by_path_)
      if (i == id) i = -1;
  }

  std::optional<platform::FolderWatch> watch_;
  std::map<std::string, int> by_path_;  // folder -> its watch, -1 for none
  std::unordered_map<int, int> ids_;    // live watch -> folders it serves
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> stamped_;  // unwatched folders
};

}  // namespace

void inbox_watcher() {
  constexpr auto kTick = std::chrono::seconds(1);
  constexpr auto kProjectCheck = std::chrono::seconds(20);
  constexpr auto kRebuild = std::chrono::seconds(15);
  Watches w;
  auto last_build = Clock::now();
  std::optional<Clock::time_point> last_check;
  build_inbox_list();
  w.follow(inbox_watch_dirs().copy());
  for (;;) {
    std::this_thread::sleep_for(kTick);
    if (!last_check || Clock::now() - *last_check >= kProjectCheck) {
      last_check = Clock::now();
      editor_project_folders(false);
    }
    const bool changed = w.changed();
    if (!changed && Clock::now() - last_build < kRebuild) continue;
    build_inbox_list();
    last_build = Clock::now();
    w.follow(inbox_watch_dirs().copy());
  }
}

}  // namespace tw::footage::inbox
