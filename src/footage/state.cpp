/*
 * Keeps the library's state in memory, loads it once, and passes changes on to the page and to
 * disk. The start-up fills a FootState completely, publishes it through an atomic pointer and only
 * then starts the detached threads that scan, rescan and write the index. From then on callers
 * reach the state through Guard, copy or serialise what they need under the lock, and send or save
 * after releasing it. The item store keeps its per-source and per-folder indexes in step by taking
 * an item out before its keys change and putting it back afterwards. Settings are saved at the
 * moment of change, while items only set a dirty flag that the periodic writer picks up.
 */
#include "footage/state.h"

#include "core/app.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/tasks.h"
#include "core/events.h"
#include "footage/cache.h"
#include "footage/items.h"
#include "footage/rekey.h"
#include "footage/scan.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tw::footage {

namespace {

std::once_flag g_once;
std::mutex g_lock;                   // the footage lock
// Detached threads use the state until the process ends, so there is no moment at which it could
// be freed.
std::atomic<FootState*> g_state{nullptr};  // filled once by the start-up, never freed
std::atomic<App*> g_app{nullptr};    // the application handle of the first footage command
std::mutex g_index_write;            // one index write at a time: the writer's and the quit's

fs::path conf_path(const FootState& st) { return st.data_dir / "footage.json"; }
fs::path index_path(const FootState& st) { return st.data_dir / "footage_index.json"; }

void make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);  // a failure shows where the folder is used
}

// Runs once, with nobody else able to see the new state, so it is filled without the lock. The
// order matters: the sources are tidied before their keys are taken, old keys are converted before
// anything is filtered by key, and the state is published before a thread can ask for it.
void init() {
  if (!g_app.load()) g_app = tw::app();
  auto st = std::make_unique<FootState>();
  st->data_dir = app_data_dir().value_or(platform::temp_dir() / "tarnwick_corvel");
  make_dirs(st->data_dir);
  st->cache_dir = local_data_root().value_or(st->data_dir) / "footage_cache";
  for (auto sub : kCacheDirs) make_dirs(st->cache_dir / sub);

  // A footage.json that cannot be read is kept aside by the store; the defaults stand in.
  st->conf = store::Document<Conf>(conf_path(*st)).load().value_or(Conf{});
  Conf& c = st->conf;
  if (c.cache_limit == 0) c.cache_limit = kDefaultCacheLimit;
  std::unordered_set<std::string> keys;
  for (auto& s : c.sources) {
    s = tidy_path(s);
    keys.insert(path_key(s));
  }
  IndexFile index = store::Document<IndexFile>(index_path(*st)).load().value_or(IndexFile{});
  // Keys of earlier builds, which folded letter case, become this build's; both files are
  // written again with them.
  const Rekeyed rekeyed = carry_over_folded_keys(c, index, st->cache_dir);
  // Exclusions of folders that are no longer sources are dropped in memory; this alone does not
  // cause a write.
  std::erase_if(c.exclude, [&](const auto& e) { return !keys.contains(e.first); });
  if (rekeyed.conf) (void)save_footage_conf(*st, c);
  // The converted index is not written here: the flag leaves it to the periodic writer.
  st->index_dirty = rekeyed.index;

  // The items of configured sources and of the inbox; a later item of the same id wins.
  for (auto& it : index.items)
    if (it.source == "inbox" || keys.contains(path_key(it.source))) st->items.insert(std::move(it));
  // A last-use time is kept only for an item that was loaded, so this must follow the items.
  for (auto& [id, t] : index.used)
    if (st->items.contains(id)) st->used.emplace(id, t);

  // From here Guard finds a state; the threads below rely on it.
  g_state = st.release();

  // A copy for the threads, since the settings may change under the lock while they run.
  std::vector<std::string> sources = c.sources;
  const Hooks& h = hooks();
  auto start = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
  start([cache = h.start_cache.get(), sources] {
    if (cache) cache(sources);
    else start_source_scan(sources);
  });
  if (auto f = h.watch_inbox_sources.get()) start(std::move(f));
  // The pause comes after each pass, so a slow pass delays the next one and passes of this thread
  // never overlap.
  start([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      rescan_all_sources();
    }
  });
  start([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      write_index_if_dirty();
    }
  });
  if (auto f = h.watch_engine_change.get()) start(std::move(f));
}

bool by_page_order(const FootItem& a, const FootItem& b) {
  if (a.source != b.source) return a.source < b.source;
  if (a.dir != b.dir) return a.dir < b.dir;
  return a.name < b.name;
}

}  // namespace

// ---- ItemStore ----

const FootItem* ItemStore::find(const std::string& id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : &it->second.item;
}

// The number goes up even when the id is unknown: a caller comparing generations may see a change
// that was none, but never misses one.
FootItem* ItemStore::find_mut(const std::string& id) {
  ++generation_;
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : &it->second.item;
}

// Remembers the folder set used last, so a run of files from one folder skips both look-ups. The
// pointers survive growth of the tables, because an unordered_map keeps its elements in place;
// only an erase ends them.
void ItemStore::index(const Slot& s) {
  const Entry& e = s.second;
  if (last_dir_ == nullptr || e.source_key != last_source_key_ || e.dir_key != last_dir_key_) {
    last_source_ = &by_source_[e.source_key];
    last_dir_ = &last_source_->dirs[e.dir_key];
    last_source_key_ = e.source_key;
    last_dir_key_ = e.dir_key;
  }
  // The count follows what was really inserted, so indexing the same id twice counts it once.
  if (last_dir_->insert(s.first).second) ++last_source_->count;
}

// Must run while the entry still has its old keys and its node is still in the map: the keys lead
// to the right set, and the set holds only a view of the id. Emptied folders and sources are
// removed, so a source without items has no entry.
void ItemStore::unindex(const Slot& s) {
  last_source_ = nullptr;  // a set may go
  last_dir_ = nullptr;
  auto src = by_source_.find(s.second.source_key);
  if (src == by_source_.end()) return;
  auto dir = src->second.dirs.find(s.second.dir_key);
  if (dir == src->second.dirs.end() || dir->second.erase(s.first) == 0) return;
  --src->second.count;
  if (dir->second.empty()) src->second.dirs.erase(dir);
  if (src->second.dirs.empty()) by_source_.erase(src);
}

// The key is worked out only when the parent folder differs from the last one: 1,000 files in a
// row from one folder cost one path_key() call.
void ItemStore::key_dir(Entry& e, std::string& last_parent, std::string& last_parent_key) {
  std::string parent = parent_text(e.item.path);
  if (parent != last_parent) {
    last_parent_key = path_key(parent);
    last_parent = std::move(parent);
  }
  e.dir_key = last_parent_key;
}

// The returned pointer holds until the item is erased; growth of the table does not move it.
const FootItem* ItemStore::insert(FootItem item, const std::string* source_key) {
  ++generation_;
  Entry e{std::move(item), {}, {}};
  e.source_key = source_key ? *source_key : path_key(e.item.source);
  key_dir(e, last_parent_, last_parent_key_);
  auto [it, fresh] = map_.try_emplace(e.item.id);  // one look-up, whether new or not
  // Before the assignment below, which overwrites the keys under which the old item is indexed.
  if (!fresh) unindex(*it);
  it->second = std::move(e);
  index(*it);
  return &it->second.item;
}

// The first item of an id wins here, whereas insert() lets the later one win. `order_` holds
// iterators, so no more new items may be added than the constructor reserved for, or a rehash
// would end them.
bool ItemStore::Batch::add(FootItem item, const std::string& source_key) {
  Entry e{std::move(item), source_key, {}};
  key_dir(e, last_parent_, last_parent_key_);
  auto [it, fresh] = map_.try_emplace(e.item.id, std::move(e));
  if (fresh) order_.push_back(it);
  return fresh;
}

// Items refused as repeats get no position: adding a, b, a, c gives a, b and c the positions 0, 1
// and 2 for insert_made().
void ItemStore::Batch::finish() {
  made_.reserve(order_.size());
  for (auto it : order_) made_.push_back(map_.extract(it));
  order_.clear();
}

// Each position can be used once, since its node is moved out. For an id already in the store the
// old node and its key stay, and only the contents are replaced, between unindex() and index() as
// in insert().
const FootItem* ItemStore::insert_made(Batch& b, std::size_t i) {
  ++generation_;
  auto r = map_.insert(std::move(b.made_[i]));
  if (!r.inserted) {
    unindex(*r.position);
    r.position->second = std::move(r.node.mapped());
  }
  index(*r.position);
  return &r.position->second.item;
}

void ItemStore::reserve(std::size_t n) { map_.reserve(map_.size() + n); }

bool ItemStore::erase(const std::string& id) {
  ++generation_;
  auto it = map_.find(id);
  if (it == map_.end()) return false;
  // Before the erase, as the index still views the key inside the node.
  unindex(*it);
  map_.erase(it);
  return true;
}

void ItemStore::set_source(const std::string& id, std::string source) {
  ++generation_;
  auto it = map_.find(id);
  if (it == map_.end()) return;
  unindex(*it);
  // The folder key stays, as the path is the same; only the source the item is filed under
  // changes.
  it->second.item.source = std::move(source);
  it->second.source_key = path_key(it->second.item.source);
  index(*it);
}

void ItemStore::set_path(const std::string& id, std::string path) {
  ++generation_;
  auto it = map_.find(id);
  if (it == map_.end()) return;
  unindex(*it);
  it->second.item.path = std::move(path);
  it->second.dir_key = path_key(parent_text(it->second.item.path));
  index(*it);
}

std::size_t ItemStore::count_of_source(const std::string& key) const {
  auto it = by_source_.find(key);
  return it == by_source_.end() ? 0 : it->second.count;
}

// Returns copies, so the caller may erase or move these items while going through the list.
std::vector<std::string> ItemStore::ids_of_source(const std::string& key) const {
  std::vector<std::string> out;
  auto it = by_source_.find(key);
  if (it == by_source_.end()) return out;
  out.reserve(it->second.count);
  for (const auto& [dir, ids] : it->second.dirs) out.insert(out.end(), ids.begin(), ids.end());
  return out;
}

std::vector<std::string> ItemStore::ids_in_dir(const std::string& source_key, const std::string& dir_key) const {
  auto it = by_source_.find(source_key);
  if (it == by_source_.end()) return {};
  auto dir = it->second.dirs.find(dir_key);
  if (dir == it->second.dirs.end()) return {};
  return {dir->second.begin(), dir->second.end()};
}

std::vector<FootItem> ItemStore::all() const {
  std::vector<FootItem> out;
  out.reserve(map_.size());
  for (const auto& [id, e] : map_) out.push_back(e.item);
  return out;
}

// ---- start-up and the lock ----

Hooks& hooks() {
  static Hooks h;
  return h;
}

// Callers arriving during the start-up wait until it is complete.
void ensure_started() { std::call_once(g_once, init); }

// Takes the lock first, then the pointer, which is null until ensure_started() has passed. The
// mutex is not recursive: code holding a Guard must not make another, which is why helpers called
// under the lock take the FootState instead.
Guard::Guard() : lk_(g_lock), st_(g_state.load()) {}

bool can_emit() { return g_app.load() != nullptr; }

void emit_event(std::string_view name, const json::value& payload) {
  if (App* a = g_app.load()) a->emit_all(name, payload);
}

// ---- settings ----

std::expected<void, std::string> save_footage_conf(FootState& st, Conf next) {
  auto r = store::Document<Conf>(conf_path(st)).save(next);
  if (!r) {
    log::line(fmt::format("footage: footage.json не записан: {}", r.error()));
    return r;
  }
  st.conf = std::move(next);
  return {};
}

// ---- the state for the page ----

json::value snapshot_footage_state(FootState& st) {
  const Conf& c = st.conf;
  json::array sources;
  for (const auto& s : c.sources) {
    std::string k = path_key(s);
    bool scanning = st.scanning.contains(k);
    std::uint64_t n = st.items.count_of_source(k);
    // The larger number wins, so the count does not drop during a scan: with 1,000 stored items
    // and 350 files found so far it shows 1,000, with an empty store 350.
    if (scanning)
      if (auto it = st.scan_counts.find(k); it != st.scan_counts.end()) n = std::max(n, it->second);
    sources.push_back(json::object{{"path", s}, {"name", display_name(s)}, {"n", n}, {"scanning", scanning}});
  }
  const Hooks& h = hooks();
  // An unknown or empty route in the settings is shown as "auto".
  std::string route = c.stock_route == "direct" || c.stock_route == "tarnwick" ? c.stock_route : "auto";
  // Called with the footage lock held, as is preview_available below, so neither hook may take
  // that lock.
  std::optional<bool> direct = h.stock_direct();
  json::object o;
  o["sources"] = std::move(sources);
  o["total"] = st.items.size();
  o["scanning"] = !st.scanning.empty();
  o["prep"] = json::object{{"done", st.prep_done}, {"total", st.prep_total}, {"current", st.prep_current}};
  o["all"] = c.all;
  o["cache_bytes"] = st.cache_bytes;
  o["cache_limit"] = c.cache_limit;
  o["cache_dir"] = paths::string_from_lossy(st.cache_dir);
  o["available"] = h.preview_available();
  o["full"] = st.full;
  o["stock_route"] = route;
  // Null tells the page that there is no probe result yet, as distinct from false.
  o["stock_direct"] = direct ? json::value(*direct) : json::value(nullptr);
  // Events from several threads arrive in any order: the page keeps the highest number.
  o["seq"] = ++st.state_seq;
  return o;
}

void emit_footage_state(const json::value& snapshot) { emit_event(tw::events::kFootageState, snapshot); }

void publish_footage_state() {
  json::value snap;
  {
    Guard g;
    snap = snapshot_footage_state(*g);
  }
  emit_footage_state(snap);
}

// ---- items for the page ----

json::value foot_item_json(const FootItem& item) { return json::to_value(item); }

namespace {
constexpr std::size_t kItemsPerEvent = 400;
}

// Gives the same events as calling add() for each item. With 150 items in the open event and 1,000
// to add, 250 fill it; the remaining 750 make two events of 400 and 350, and the last stays open
// with `in_last_` at 350.
void ItemEvents::add_all(const std::vector<const FootItem*>& items) {
  // Whole events of their own, after any open one is filled.
  std::size_t at = 0;
  while (at < items.size() && !chunks_.empty() && in_last_ != kItemsPerEvent) add(*items[at++]);
  if (at == items.size()) return;
  // The items that went through add() are counted already. Counting comes before the check for a
  // handle, so empty() tells the truth even when nothing is written.
  count_ += items.size() - at;
  if (!can_emit()) return;
  if (!chunks_.empty()) *chunks_.back() += "]}";
  const std::size_t first = chunks_.size(), n = (items.size() - at + kItemsPerEvent - 1) / kItemsPerEvent;
  // All slots exist before the threads start, and each thread fills only its own, so they need no
  // lock between them.
  chunks_.resize(first + n);
  tasks::for_each_index(n, 1, n < 4 ? 0 : 7, [&](std::size_t c) {
    auto text = std::make_shared<std::string>(R"({"items":[)");
    const std::size_t from = at + c * kItemsPerEvent, to = std::min(items.size(), from + kItemsPerEvent);
    for (std::size_t i = from; i < to; ++i) {
      if (i != from) *text += ',';
      json::Writer w(*text);
      json::write(w, *items[i]);
    }
    if (c + 1 < n) *text += "]}";  // the last stays open for more, as add() leaves it
    chunks_[first + c] = std::move(text);
  });
  in_last_ = items.size() - at - (n - 1) * kItemsPerEvent;
}

// Every event but the last is closed JSON; the last lacks its final "]}" until the next one is
// opened or send() runs.
void ItemEvents::add(const FootItem& item) {
  constexpr std::size_t kChunk = kItemsPerEvent;
  ++count_;
  if (!can_emit()) return;
  if (chunks_.empty() || in_last_ == kChunk) {
    // The size of the last chunk, a guess at this one's.
    const std::size_t guess = chunks_.empty() ? 0 : chunks_.back()->size() + 64;
    if (!chunks_.empty()) *chunks_.back() += "]}";
    chunks_.push_back(std::make_shared<std::string>());
    chunks_.back()->reserve(guess);
    *chunks_.back() += R"({"items":[)";
    in_last_ = 0;
  }
  std::string& text = *chunks_.back();
  if (in_last_++ != 0) text += ',';
  json::Writer w(text);
  json::write(w, item);
}

// Without an application handle no event was begun, so this returns at once. After sending, the
// batch is empty and can be filled again.
void ItemEvents::send() {
  if (chunks_.empty()) return;
  *chunks_.back() += "]}";
  // Each chunk's text framed as it is by every transport: no value is built, nothing written twice.
  if (App* a = g_app.load())
    for (auto& c : chunks_) a->emit_all_text(tw::events::kFootageItems, std::move(c));
  chunks_.clear();
  count_ = in_last_ = 0;
}

void emit_footage_items(std::vector<FootItem> items) {
  ItemEvents events;
  for (const auto& it : items) events.add(it);
  events.send();
}

void emit_footage_removed(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  json::array a;
  for (const auto& id : ids) a.emplace_back(id);
  emit_event(tw::events::kFootageRemoved, json::object{{"ids", std::move(a)}});
}

// The worker is woken for changed items even when no event could be written, since empty() goes by
// the count and not by the text.
void announce_merge(ItemEvents changed, const std::vector<std::string>& removed) {
  if (!changed.empty()) {
    changed.send();
    hooks().wake_prepare_worker();
  }
  if (!removed.empty()) {
    emit_footage_removed(removed);
    spawn_cache_purge({removed.begin(), removed.end()});
  }
}

void announce_merge(const std::vector<FootItem>& changed, const std::vector<std::string>& removed) {
  ItemEvents events;
  for (const auto& it : changed) events.add(it);
  announce_merge(std::move(events), removed);
}

json::value footage_items_json() {
  std::vector<FootItem> items;
  {
    Guard g;
    // Only the copying happens under the lock; sorting and building the JSON of a large library
    // would hold up everyone else.
    items = g->items.all();
  }
  std::stable_sort(items.begin(), items.end(), by_page_order);
  json::array a;
  a.reserve(items.size());
  for (const auto& it : items) a.push_back(foot_item_json(it));
  return a;
}

// ---- the index file ----

void write_index_if_dirty() {
  // Guard would hand out a null state if the library never started, which can be the case at quit.
  if (!g_state.load()) return;
  // Taken before the footage lock and held through the save. A quit during a periodic write waits
  // for it, then writes only if something is still due.
  std::lock_guard w(g_index_write);
  IndexFile f;
  fs::path path;
  {
    Guard g;
    if (!g->index_dirty) return;
    // Cleared under the same lock as the copy: a change made during the save sets it again and is
    // written next time.
    g->index_dirty = false;
    f.items = g->items.all();
    f.used.insert(g->used.begin(), g->used.end());
    path = index_path(*g);
  }
  // Saved without the footage lock, so a slow disk does not stop the library.
  auto r = store::Document<IndexFile>(path).save(f);
  static std::string last_error;  // under g_index_write
  if (r) {
    // Forgotten after a success, so the same failure is logged anew if it returns later.
    last_error.clear();
    return;
  }
  // Due again: the next period tries once more. One log line for a run of the same failure.
  {
    Guard g;
    g->index_dirty = true;
  }
  if (r.error() != last_error) log::line(fmt::format("footage: индекс не записан: {}", r.error()));
  last_error = r.error();
}

void save_at_quit() { write_index_if_dirty(); }

}  // namespace tw::footage
