// The footage library's one state behind one lock, its start-up on the first footage command,
// the events it sends, and the writer of footage_index.json. Shared by the footage sources and
// their scans, and by the footage media and the inbox once those are built.
//
// Lock order, where locks nest: the rescan lock, the scan-queue lock, the index-write lock, the
// footage lock, the dir-stamps lock. Events are sent with no lock held.
#pragma once

#include "core/json.h"
#include "core/slot.h"
#include "footage/records.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw::footage {

namespace fs = std::filesystem;

// The items by id, with the keys of each item's source and folder kept beside it, so that the
// counts per source and the items of one folder are found without a pass over the library.
class ItemStore {
 public:
  ItemStore() = default;
  // Its indexes point into its own map: never copied or moved.
  ItemStore(const ItemStore&) = delete;
  ItemStore& operator=(const ItemStore&) = delete;
  const FootItem* find(const std::string& id) const;
  // For changes of the media members; id, path and source change only through the calls below.
  FootItem* find_mut(const std::string& id);
  bool contains(const std::string& id) const { return map_.contains(id); }
  // Inserts or replaces the item of its id. A caller that knows the key of the item's source
  // passes it (a scan inserts thousands of one source).
  // Gives the item as stored.
  const FootItem* insert(FootItem item, const std::string* source_key = nullptr);
  // Room for `n` more items, so that a scan's inserts do not grow the table step by step.
  void reserve(std::size_t n);

 private:
  struct Entry {
    FootItem item;
    std::string source_key, dir_key;
  };
  using Map = std::unordered_map<std::string, Entry>;

 public:
  // Items made into the store's entries ahead of their insert, without the store (on another
  // thread, before the store's lock is taken): the merge under the lock only links them in.
  class Batch {
   public:
    explicit Batch(std::size_t n) { map_.reserve(n), order_.reserve(n); }
    // Adds an item of the source of that key; false when its id is in the batch already.
    bool add(FootItem item, const std::string& source_key);
    // Takes the entries out of the batch's own table, in the order added, ready to be linked in
    // (done by the thread that made them, since it costs a look-up each).
    void finish();

   private:
    friend class ItemStore;
    Map map_;
    std::vector<Map::iterator> order_;  // as added (the map is never rehashed)
    std::vector<Map::node_type> made_;  // once finished
    std::string last_parent_, last_parent_key_;
  };
  // Inserts the finished batch's item added `i`-th as insert() would, its entry moved in as it is.
  const FootItem* insert_made(Batch& b, std::size_t i);
  bool erase(const std::string& id);
  // A new source text or a new path text for the same id.
  void set_source(const std::string& id, std::string source);
  void set_path(const std::string& id, std::string path);
  std::size_t size() const { return map_.size(); }
  std::size_t count_of_source(const std::string& source_key) const;
  // Ids of the items whose source has the key (in no particular order).
  std::vector<std::string> ids_of_source(const std::string& source_key) const;
  // Ids of the items of a source whose file lies directly in the folder of key `dir_key`.
  std::vector<std::string> ids_in_dir(const std::string& source_key, const std::string& dir_key) const;
  std::vector<FootItem> all() const;
  // Counts the changes (and the find_mut calls, which may change an item): equal numbers, the
  // same items.
  std::uint64_t generation() const { return generation_; }
  template <class F>
  void each(F&& f) const {
    for (const auto& [id, e] : map_) f(e.item);
  }

 private:
  using Slot = Map::value_type;
  void unindex(const Slot& s);
  void index(const Slot& s);
  // The folder key of an item's path, known already when it is `last_parent`'s.
  static void key_dir(Entry& e, std::string& last_parent, std::string& last_parent_key);
  Map map_;
  std::uint64_t generation_ = 0;
  std::string last_parent_, last_parent_key_;  // files of one folder come together
  // The ids by source and, within it, by folder: views of the map's own keys, which stay where
  // they are while their items do. No set of a whole source: a scan's inserts go into the small
  // set of one folder after another.
  using Ids = std::unordered_set<std::string_view>;
  struct OfSource {
    std::size_t count = 0;
    std::unordered_map<std::string, Ids> dirs;  // folder key -> ids
  };
  std::unordered_map<std::string, OfSource> by_source_;
  // The folder set the last insert went into, while it is there: of `last_source_`.
  OfSource* last_source_ = nullptr;
  Ids* last_dir_ = nullptr;
  std::string last_source_key_, last_dir_key_;
};

// The kinds of preparation job, numbered as the preview service's table and the failed marks
// number them.
enum class PreviewKind : std::uint8_t { basic = 0, scrub = 1, view = 2, loop = 3 };

// A poster asked for a file the page shows before it is a library item.
struct ThumbJob {
  std::string id;    // the cache key of the file
  std::string path;  // as the page sent it
};

struct FootState {
  fs::path data_dir;   // footage.json and footage_index.json
  fs::path cache_dir;  // posters, sprites, proxies, scrub, view, stock, loop
  Conf conf;
  ItemStore items;
  std::unordered_map<std::string, std::uint64_t> used;  // id -> unix seconds of the last use
  std::set<std::string> scanning;                        // path keys of sources queued or scanned
  std::map<std::string, std::uint64_t> scan_counts;      // files found so far by a running scan
  // Preparation and the cache: written by the footage media, read by the snapshot.
  std::uint64_t prep_done = 0, prep_total = 0;
  std::string prep_current;
  std::uint64_t cache_bytes = 0;
  bool full = false;
  // What the preparation worker is asked for first, and its marks (never saved).
  std::deque<std::string> prepare_queue, loop_queue;  // an id at most once each
  // The ask (numbered from 1) that put each id of prepare_queue at the front; an ask's ids stand
  // together, the latest ask first. An id without a number counts as of ask 0.
  std::unordered_map<std::string, std::uint64_t> prepare_asks;
  std::uint64_t asks = 0;
  std::unordered_set<std::string> prepare_attempted;  // basic runs taken from prepare_queue
  std::unordered_set<std::string> posters_first;      // posters made ahead of their items' basic runs
  std::set<std::pair<std::string, PreviewKind>> failed_kinds;  // scrub, view, loop only
  std::deque<ThumbJob> thumb_queue;
  std::unordered_set<std::string> thumbs_current;  // thumbnails being made now
  std::uint64_t thumbs_cancelled = 0;              // footage_thumbs_cancel calls so far
  // The worker's jobs being run now, in the order they started.
  struct Running {
    std::string id, name;
    PreviewKind kind = PreviewKind::basic;
    bool asked = false;  // from the prepare or loop queue, not the whole-library pass
  };
  std::vector<Running> prep_running;
  std::optional<std::chrono::steady_clock::time_point> thumbs_at;  // the last footage_thumbs
  // Keys whose files are being made right now: eviction leaves them alone.
  std::unordered_set<std::string> busy_keys;
  std::unordered_map<std::string, FootItem> stock_items;  // prepared stock clips by key
  bool index_dirty = false;  // items or used changed since footage_index.json was written
  std::uint64_t state_seq = 0;  // of the last snapshot
};

// What the footage media and the inbox add to the library. Empty until those parts are built;
// filled before the library starts. An empty slot does nothing and answers false or none.
struct Hooks {
  // The cache start-up, given the tidied sources; it queues them for a scan when done. Without
  // it the sources are queued at once.
  core::Slot<void(std::vector<std::string>)> start_cache;
  core::Slot<void()> watch_inbox_sources;  // a thread of its own, for the life of the process
  core::Slot<void()> watch_engine_change;  // likewise
  core::Slot<bool()> preview_available;    // the preview service can be started
  core::Slot<void()> wake_prepare_worker;
  // The clipboard pictures' watcher, started last by the cache start-up: a thread of its own.
  core::Slot<void()> watch_clipboard;
  core::Slot<std::optional<bool>()> stock_direct;  // the stock probe's result, none before
};
Hooks& hooks();

// Passes the start-up once: reads footage.json and footage_index.json and starts the threads.
void ensure_started();

// The state under the footage lock, for as long as the guard lives.
class Guard {
 public:
  Guard();
  FootState* operator->() { return st_; }
  FootState& operator*() { return *st_; }
  void unlock() { lk_.unlock(); }

 private:
  std::unique_lock<std::mutex> lk_;
  FootState* st_;
};

// ---- settings ----

// Writes `next` as footage.json and, once it is there, makes it the settings in memory; the
// caller holds the footage lock. A failure is logged and returned, and the settings stay.
std::expected<void, std::string> save_footage_conf(FootState& st, Conf next);

// ---- the state for the page ----

// The state JSON of the moment (the caller holds the footage lock), numbered by "seq": a later
// snapshot has a larger number.
json::value snapshot_footage_state(FootState& st);
void emit_footage_state(const json::value& snapshot);
// Takes a snapshot under the lock and sends it; called without the lock.
void publish_footage_state();

// ---- items for the page ----

json::value foot_item_json(const FootItem& item);
// The "footage-items" events of a batch of items, at most 400 items each, every item's text
// written once as it is added (by a merge, under the footage lock, in place of a copy of the
// item) and sent later by send(), without the lock. Nothing is written while no application
// handle is kept.
class ItemEvents {
 public:
  void add(const FootItem& item);
  // Adds many at once, their events written on several threads (the items must stay as they
  // are meanwhile: the caller holds the footage lock).
  void add_all(const std::vector<const FootItem*>& items);
  // Whether nothing was added (written or not).
  bool empty() const { return count_ == 0; }
  // Sends the events in order; nothing for an empty batch.
  void send();

 private:
  std::vector<std::shared_ptr<std::string>> chunks_;
  std::size_t count_ = 0, in_last_ = 0;
};

// Sends "footage-items" in events of at most 400 items; nothing for an empty list.
void emit_footage_items(std::vector<FootItem> items);
void emit_footage_removed(const std::vector<std::string>& ids);
// What a merge of listed files tells the page and the cache: the changed items (and a wake of the
// preparing worker), the removed ids (and a purge of their cache files). Called without the lock.
void announce_merge(ItemEvents changed, const std::vector<std::string>& removed);
void announce_merge(const std::vector<FootItem>& changed, const std::vector<std::string>& removed);
// The page's list: sorted by source, dir and name, byte-wise.
json::value footage_items_json();

// ---- the index file ----

// Writes footage_index.json when something changed since the last write; a failed write stays
// due and is tried again by the next call. The periodic writer and the quit both call it.
void write_index_if_dirty();
// At quit: what changed since the last write reaches the disk. Nothing when the library never
// started.
void save_at_quit();

// Sends an event to every window through the application handle kept at start-up.
void emit_event(std::string_view name, const json::value& payload);
// Whether events go anywhere (a handle was kept).
bool can_emit();

}  // namespace tw::footage
