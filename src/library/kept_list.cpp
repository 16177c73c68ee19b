#include "library/kept_list.h"

#include "core/config.h"
#include "core/folders.h"
#include "core/json_record.h"
#include "core/paths.h"
#include "core/tasks.h"
#include "library/audio_files.h"
#include "library/cloud.h"
#include "library/durations.h"
#include "library/list_parts.h"
#include "library/manifests.h"
#include "library/stats.h"
#include "library/trims.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/watch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace tw::library {

namespace {

using namespace list_parts;
using platform::DirListing;
using platform::FileStat;
using platform::FolderChange;

constexpr std::size_t kManyItems = 512;  // fewer are worked on this thread alone
constexpr auto kNames = DirListing::Detail::names_only;

// Runs fn over [0, n) on this thread and, for long runs, a few of the pool's; those hand back
// what they let go of once they are idle again.
void each_index(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n < kManyItems) return tasks::for_each_index(n, 64, 0, fn);
  tasks::for_each_index(n, 64, 3, [&fn](std::size_t i) {
    platform::give_back_when_idle();
    fn(i);
  });
}

// A member given a value, noting whether it changed (a NaN is its own value).
template <class T, class U>
void set(T& member, U&& v, bool& changed) {
  if (!(member == v)) {
    member = std::forward<U>(v);
    changed = true;
  }
}
void set(double& member, double v, bool& changed) {
  if (std::memcmp(&member, &v, sizeof v) != 0) {
    member = v;
    changed = true;
  }
}

// What tells one state of a file from another (its kind, size, times and identity), in one
// number; 0 for none (it could not be looked at).
std::uint64_t stamp_of(const std::optional<FileStat>& st) {
  if (!st) return 0;
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint64_t v : {static_cast<std::uint64_t>(st->kind), st->size, static_cast<std::uint64_t>(st->mtime_ns),
                          static_cast<std::uint64_t>(st->birth_ns), st->dev, st->ino})
    h = (h ^ v) * 1099511628211ull + (h >> 29);
  return h | 1;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// One item of the reply with the keys it is found and sorted by. Its text is held once, in the
// kept reply (the list keeps where, by the slot's index); it is written there again when it
// changed.
struct Slot {
  std::string use_key;  // its statistics key
  std::string lower;    // its name fully lower-cased
  double score = 0;
  std::uint64_t last_used = 0;
  bool stale = true;    // changed since the reply was made: its text is to be written again

  Slot() = default;
  Slot(Slot&&) = default;
  Slot& operator=(Slot&&) = default;
  virtual ~Slot() = default;
  // The item as the reply gives it.
  virtual LibraryItem item() const = 0;
  // The name its use may be recorded under.
  virtual const std::string& name() const = 0;

  // Appends the item's text.
  void write_text(std::string& out) const {
    json::Writer w(out);
    json::write(w, item());
  }
  void use(const SfxStatsMap& stats) {
    const Use u = use_of(stats, use_key, name());
    bool changed = false;
    set(score, u.score, changed);
    set(last_used, u.last_used, changed);
    stale |= changed;
  }
};

// A row of the server library: its item as the manifest gives it.
struct CloudSlot final : Slot {
  LibraryItem row;  // all but its use
  LibraryItem item() const override {
    LibraryItem it = row;
    it.score = score;
    it.last_used = last_used;
    return it;
  }
  const std::string& name() const override { return row.name; }
};

// A sound of a source folder. What the reply gives of it is kept as figures, its names worked
// out again from the path whenever its text is written.
struct LocalFile final : Slot {
  // (Its flags first, in what the slot leaves free after its own: many files are kept.)
  bool named = false;     // its names and keys are worked out
  bool split = false;     // of a split source folder
  bool listed = false;    // among the files the list shows (within its source's limit, not a repeat)
  bool cached = false;    // its length came from the durations cache
  bool measured = false;  // its length was measured for this signature
  bool dirty = true;      // met anew, or its metadata changed: everything is worked out again
  bool picked = false;    // (while the files to work on are gathered)
  std::string file;  // the path as the walk makes it
  std::size_t root_len = 0;  // of its source folder's text
  std::string display;       // its name, as the reply gives it
  std::size_t key_hash = 0;  // of its path key
  std::uint64_t stamp = 0;   // of its metadata as last looked at
  std::optional<paths::FileSignature> sig;  // from that metadata
  std::uint64_t dated = 0;   // its time of arrival from that metadata
  std::uint64_t added = 0;
  double dur = 0;
  std::unique_ptr<TrimInfo> trim;  // the trimmed copy that applies, when one does
  std::uint64_t listed_in = 0;  // the last walk order it was listed in
  std::uint64_t in_seq = 0;     // the last walk order it was in

  // Its path key (worked out when asked: it is needed seldom).
  std::string key() const { return path_key(file); }
  LibraryItem item() const override {
    LibraryItem it;
    name_local_item(it, paths::utf8_lossy(file), rel_below(file, root_len));
    it.score = score;
    it.last_used = last_used;
    it.added = added;
    it.dur = dur;
    if (trim) it.trim = *trim;
    return it;
  }
  const std::string& name() const override { return display; }
};

struct Folder {
  struct Entry {
    std::string name;
    std::unique_ptr<LocalFile> file;  // a sound, or
    std::unique_ptr<Folder> folder;   // a folder entered
  };
  std::string path;
  unsigned depth = 0;
  int watch = -1;
  std::uint64_t dev = 0, ino = 0;
  std::vector<Entry> entries;  // in listing order
  bool relist = true;
  std::vector<std::string> touched;  // names of files written since the last listing
};

struct Source {
  std::string folder;
  bool split = false;
  std::unique_ptr<Folder> root;  // none: not an existing folder
  bool watched = false;          // every folder of the tree has its watch
};

// What one watch serves: folders of the trees (one folder may be in two trees), the server
// files folder, folders of trimmed copies.
struct Watched {
  std::vector<Folder*> folders;
  bool cloud_files = false;
  bool copies = false;
  bool unused() const { return folders.empty() && !cloud_files && !copies; }
};

struct KeptList {
  std::mutex mu;
  Section section = Section::sfx;
  std::optional<fs::path> data_dir;  // the list is of this folder's files
  std::shared_ptr<const Config> cfg;
  std::vector<std::string> folders, split_paths;
  bool cloud_on = false;

  std::optional<platform::FolderWatch> watch;
  bool watch_tried = false;
  std::unordered_map<int, Watched> watched;
  std::vector<Source> sources;
  bool lost = false;  // changes were lost: every tree is walked again
  bool told = false;  // a watch told of a change since the trees were last visited

  // The server rows.
  std::optional<fs::path> cloud_root;
  std::shared_ptr<const Manifest> manifest;
  std::vector<CloudSlot> cloud;
  std::unordered_set<std::string> on_disk;
  int files_watch = -1;
  bool files_changed = true;

  // The stored files as last read.
  std::shared_ptr<const SfxStatsDB> stats;
  std::shared_ptr<const TrimDb> trims;
  std::vector<std::string> trim_folder_keys;
  std::shared_ptr<const DurDb> durs;
  std::unordered_map<std::string, int> copy_dirs;  // folder of a trimmed copy -> its watch (-1: none)
  bool copies_changed = false;

  // The sounds in walk order, the slots of the reply (server rows, then those sounds), and
  // their order.
  std::vector<LocalFile*> seq;
  std::uint64_t seq_number = 0;
  std::vector<LocalFile*> dirtied;  // made dirty by the walk order this call
  bool every_listed = false;  // no repeat and no split source: every file of the walk is shown
  std::atomic<bool> odd_names = false;  // a file's name held a backslash
  std::atomic<bool> tree_changed = true;  // a folder was listed again: the walk order is made again
  std::mutex tree_mu;  // the watches and what left the trees, while several folders are listed at once
  std::vector<Slot*> slots;
  bool slots_changed = true;
  // Where each slot's text stands in the reply (npos: it is not there) and its length, by the
  // slot's index: the reply is joined from these without going to every slot.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::vector<std::size_t> text_at, text_len;
  // Those and the sort keys as the slots change, made here and swapped in (no new memory for
  // each change of a long list).
  std::vector<std::size_t> next_at, next_len;
  std::vector<std::string_view> next_lower;
  // The slots worked on since the reply was made, the only ones that may be stale (all: any
  // may be).
  std::vector<Slot*> maybe_stale;
  bool all_maybe_stale = true;
  // What left the list this call, kept until its end: the last order still names it.
  std::vector<std::unique_ptr<LocalFile>> gone;
  std::vector<CloudSlot> gone_cloud;
  Keys keys;
  std::vector<std::size_t> order;
  bool order_ai = false;
  bool order_valid = false;
  std::uint64_t order_now = 0;
  std::shared_ptr<std::string> reply;
  bool reply_valid = false;
  bool rebuilt = false;  // a tree walked whole, or many texts written: much memory was let go of

  // ---- watches ----

  platform::FolderWatch* watcher() {
    if (!watch_tried) {
      watch_tried = true;
      if (auto w = platform::FolderWatch::open()) watch.emplace(std::move(*w));
    }
    return watch ? &*watch : nullptr;
  }

  void release(int id) {
    auto it = watched.find(id);
    if (it == watched.end() || !it->second.unused()) return;
    watched.erase(it);
    if (watch) watch->remove(id);
  }

  void unwatch(Folder& f) {
    if (f.watch < 0) return;
    const int id = f.watch;
    f.watch = -1;
    if (auto it = watched.find(id); it != watched.end()) std::erase(it->second.folders, &f);
    release(id);
  }

  // Forgets a folder's entries, and the watches of the folders among them.
  void drop_entries(std::vector<Folder::Entry>& entries) {
    for (auto& e : entries) {
      if (e.file) gone.push_back(std::move(e.file));
      if (e.folder) {
        drop_entries(e.folder->entries);
        unwatch(*e.folder);
      }
    }
    entries.clear();
  }

  void drop_tree(Source& src) {
    if (!src.root) return;
    drop_entries(src.root->entries);
    unwatch(*src.root);
    src.root.reset();
    tree_changed = true;
  }

  void forget_all() {
    for (auto& s : sources) drop_tree(s);
    sources.clear();
    watch.reset();
    watch_tried = false;
    watched.clear();
    cloud.clear();
    gone_cloud.clear();
    manifest.reset();
    cloud_root.reset();
    on_disk.clear();
    files_watch = -1;
    files_changed = true;
    stats.reset();
    trims.reset();
    durs.reset();
    copy_dirs.clear();
    seq.clear();
    slots.clear();
    text_at.clear();
    text_len.clear();
    next_at = {};
    next_len = {};
    next_lower = {};
    maybe_stale.clear();
    all_maybe_stale = true;
    gone.clear();
    tree_changed = slots_changed = true;
    order_valid = reply_valid = false;
  }

  // ---- what changed since the last call ----

  void note(Folder& f, const FolderChange& c) {
    using K = FolderChange::Kind;
    if (c.kind != K::content || c.name.empty()) {
      f.relist = true;
      return;
    }
    if (c.folder) {
      for (auto& e : f.entries)
        if (e.folder && e.name == c.name) {
          e.folder->relist = true;  // its permissions, perhaps: can it still be listed?
          return;
        }
      f.relist = true;
      return;
    }
    f.touched.emplace_back(c.name);
  }

  void read_changes() {
    if (!watch) return;
    const bool whole = watch->read([&](const FolderChange& c) {
      auto it = watched.find(c.id);
      if (it == watched.end()) return;
      Watched& w = it->second;
      if (w.cloud_files) files_changed = true;
      if (w.copies) copies_changed = true;
      told |= !w.folders.empty();
      for (Folder* f : w.folders) note(*f, c);
      if (c.kind == FolderChange::Kind::gone) {
        // Deleted or moved away: whatever the path names now is listed and watched afresh.
        for (Folder* f : w.folders) f->watch = -1;
        if (w.cloud_files) files_watch = -1;
        if (w.copies) std::erase_if(copy_dirs, [&](const auto& d) { return d.second == c.id; });
        watched.erase(it);
        watch->remove(c.id);
      }
    });
    if (!whole) {
      lost = true;
      files_changed = copies_changed = true;
    }
  }

  // ---- the source trees ----

  static std::unique_ptr<LocalFile> make_file(std::string path, std::size_t root_len) {
    auto f = std::make_unique<LocalFile>();
    f->file = std::move(path);
    f->root_len = root_len;  // named with the metadata, on several threads
    return f;
  }

  void name_file(LocalFile& f) {
    if (f.file.find('\\') != std::string::npos) odd_names = true;
    f.key_hash = std::hash<std::string>{}(f.key());
    std::string rel = rel_below(f.file, f.root_len);
    f.use_key = use_key(rel);
    LibraryItem it;
    name_local_item(it, paths::utf8_lossy(f.file), std::move(rel));
    f.display = std::move(it.name);
    f.lower = paths::lower_full(f.display);
    f.named = true;
  }

  // Lists one folder again (its watch first), keeping what is known of the entries still there;
  // new files go to `to_stat`, files of the old tree to be reused come from `reuse`.
  void list_folder(Folder& f, Source& src, std::vector<LocalFile*>& to_stat,
                   std::unordered_map<std::string, std::unique_ptr<LocalFile>>* reuse) {
    tree_changed = true;
    f.relist = false;
    f.touched.clear();
    std::vector<Folder::Entry> old = std::move(f.entries);
    f.entries.clear();
    auto l = f.depth == 0 ? DirListing::open(f.path, kNames) : DirListing::open_no_link(f.path, kNames);
    if (!l) {
      // Nothing to list. A folder below the root is looked at again when its parent tells of
      // it; the root, whose parent is not watched, at every call.
      std::lock_guard g(tree_mu);
      drop_entries(old);
      if (f.depth == 0) src.watched = false;
      return;
    }
    if (auto self = l->stat_self()) {
      if (f.watch >= 0 && (self->dev != f.dev || self->ino != f.ino)) {
        std::lock_guard g(tree_mu);
        unwatch(f);  // another folder now
      }
      f.dev = self->dev;
      f.ino = self->ino;
    }
    if (f.watch < 0) {
      auto id = watch ? watch->add(*l) : std::unexpected(std::error_code());
      std::lock_guard g(tree_mu);
      if (id) {
        f.watch = *id;
        watched[*id].folders.push_back(&f);
      } else {
        src.watched = false;
      }
    }
    std::unordered_map<std::string_view, std::size_t> was;
    was.reserve(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) was.emplace(old[i].name, i);
    const std::size_t root_len = src.folder.size();
    while (auto e = l->next()) {
      const walk::Take t = source_walk_take(e->name, e->kind, f.depth);
      if (t == walk::Take::skip) continue;
      Folder::Entry n;
      n.name = std::move(e->name);
      auto it = was.find(n.name);
      Folder::Entry* prev = it == was.end() ? nullptr : &old[it->second];
      if (t == walk::Take::keep) {
        if (prev && prev->file) {
          n.file = std::move(prev->file);
        } else {
          std::string path = join(f.path, n.name);
          if (reuse)
            if (auto r = reuse->find(path); r != reuse->end()) n.file = std::move(r->second);
          if (!n.file) n.file = make_file(std::move(path), root_len);
        }
        to_stat.push_back(n.file.get());
      } else {
        if (prev && prev->folder) {
          n.folder = std::move(prev->folder);
          // The same name may now be another folder: listed afresh then.
          auto st = l->stat_entry(n.name);
          if (!st || st->dev != n.folder->dev || st->ino != n.folder->ino) n.folder->relist = true;
        } else {
          n.folder = std::make_unique<Folder>();
          n.folder->path = join(f.path, n.name);
          n.folder->depth = f.depth + 1;
        }
      }
      f.entries.push_back(std::move(n));
    }
    std::lock_guard g(tree_mu);
    drop_entries(old);  // what is left there has gone
  }

  // Brings a folder and those below it up to date with what their watches told. With `fan_out`
  // (a tree walked whole), the folders below the first that holds several are walked at once.
  void visit(Folder& f, Source& src, std::vector<LocalFile*>& to_stat,
             std::unordered_map<std::string, std::unique_ptr<LocalFile>>* reuse, bool fan_out = false) {
    if (f.relist) {
      list_folder(f, src, to_stat, reuse);
    } else if (!f.touched.empty()) {
      std::sort(f.touched.begin(), f.touched.end());
      f.touched.erase(std::unique(f.touched.begin(), f.touched.end()), f.touched.end());
      for (auto& e : f.entries)
        if (e.file && std::binary_search(f.touched.begin(), f.touched.end(), e.name)) to_stat.push_back(e.file.get());
      f.touched.clear();
    }
    std::vector<Folder*> subs;
    for (auto& e : f.entries)
      if (e.folder) subs.push_back(e.folder.get());
    if (fan_out && subs.size() > 1) {
      std::vector<std::vector<LocalFile*>> found(subs.size());
      tasks::for_each_index(subs.size(), 1, 3, [&](std::size_t i) { visit(*subs[i], src, found[i], reuse); });
      for (auto& part : found) to_stat.insert(to_stat.end(), part.begin(), part.end());
      return;
    }
    for (Folder* sub : subs) visit(*sub, src, to_stat, reuse, fan_out);
  }

  void collect_files(Folder& f, std::unordered_map<std::string, std::unique_ptr<LocalFile>>& out) {
    for (auto& e : f.entries) {
      if (e.file) out.emplace(e.file->file, std::move(e.file));
      else if (e.folder) collect_files(*e.folder, out);
    }
  }

  void sync_source(Source& src, std::vector<LocalFile*>& to_stat) {
    auto st = platform::stat_path(src.folder.c_str(), true);
    if (!st || st->kind != platform::EntryKind::folder) {
      drop_tree(src);
      return;
    }
    const bool same_root = src.root && st->dev == src.root->dev && st->ino == src.root->ino;
    if (same_root && src.watched && !lost) {
      if (told) visit(*src.root, src, to_stat, nullptr);
      return;
    }
    // Walked whole again; the files met before keep what is known of them.
    rebuilt = true;
    std::unordered_map<std::string, std::unique_ptr<LocalFile>> reuse;
    if (src.root) collect_files(*src.root, reuse);
    auto fresh = std::make_unique<Folder>();
    fresh->path = src.folder;
    src.watched = true;
    watcher();  // opened before the folders are listed on several threads
    visit(*fresh, src, to_stat, &reuse, true);
    drop_tree(src);  // after the new tree took its watches: those of one folder carry over
    src.root = std::move(fresh);
    for (auto& [path, f] : reuse)
      if (f) gone.push_back(std::move(f));
  }

  void sync_sources(const std::vector<std::string>& want) {
    const bool same = std::equal(sources.begin(), sources.end(), want.begin(), want.end(),
                                 [](const Source& s, const std::string& f) { return s.folder == f; });
    if (!same) tree_changed = true;  // come, gone or in another order
    std::vector<Source> next;
    next.reserve(want.size());
    for (const auto& folder : want) {
      auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.root && s.folder == folder; });
      if (it == sources.end())
        it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.folder == folder; });
      Source src;
      if (it != sources.end()) {
        src = std::move(*it);
        sources.erase(it);
      } else {
        src.folder = folder;
        tree_changed = true;
      }
      const bool split = std::find(split_paths.begin(), split_paths.end(), folder) != split_paths.end();
      if (split != src.split) {
        src.split = split;
        tree_changed = true;
      }
      next.push_back(std::move(src));
    }
    for (auto& s : sources) drop_tree(s);
    sources = std::move(next);
  }

  void stat_files(const std::vector<LocalFile*>& files) {
    each_index(files.size(), [&](std::size_t i) {
      LocalFile& f = *files[i];
      if (!f.named) name_file(f);
      std::optional<FileStat> st;
      if (auto s = platform::stat_path(f.file.c_str(), true)) st = *s;
      const std::uint64_t stamp = stamp_of(st);
      if (stamp != f.stamp || f.dirty) {
        f.stamp = stamp;
        f.dirty = true;
        f.sig.reset();
        f.dated = 0;
        if (st) {
          LibraryItem dated;
          f.sig = date_local_item(dated, *st);
          f.dated = dated.added;
        }
      }
    });
  }

  // The sounds in walk order, each source's first kMaxAudioFiles; a repeat of a path key is not
  // listed (the first folder that reaches a file wins).
  void flatten() {
    std::vector<LocalFile*> next;
    next.reserve(seq.size());
    const std::uint64_t last = seq_number++;
    // A repeat of a path key can come only from sources inside one another, or from names that
    // hold a backslash (keys are written with them): without either, every file is listed, and
    // one pass does it.
    bool repeats = odd_names.load();
    for (std::size_t a = 0; a < sources.size() && !repeats; ++a)
      for (std::size_t b = 0; b < sources.size() && !repeats; ++b)
        if (a != b) {
          const std::string ka = path_key(sources[a].folder), kb = path_key(sources[b].folder);
          repeats = kb.starts_with(ka) && (kb.size() == ka.size() || ka.ends_with('\\') || kb[ka.size()] == '\\');
        }
    // A file listed anew is worked out again. (The last order's files are not looked at: some
    // may be gone.)
    const auto take = [&](LocalFile* f, bool listed) {
      if (listed && (f->listed_in != last || !f->listed)) f->dirty = true;
      if (f->dirty) dirtied.push_back(f);
      f->listed = listed;
      f->in_seq = seq_number;
      if (listed) f->listed_in = seq_number;
    };
    for (auto& src : sources) {
      if (!src.root) continue;
      std::size_t n = 0;
      const auto walk = [&](auto&& self, Folder& f) -> void {
        for (auto& e : f.entries) {
          if (n >= kMaxAudioFiles) return;
          if (e.file) {
            LocalFile* file = e.file.get();
            if (file->split != src.split) file->dirty = true;
            file->split = src.split;
            next.push_back(file);
            if (!repeats) take(file, true);
            ++n;
          } else if (e.folder) {
            self(self, *e.folder);
          }
        }
      };
      walk(walk, *src.root);
    }
    if (repeats) {
      // (By the key's hash worked out with its name: only files of equal hashes compare keys.)
      const auto hash = [](const LocalFile* f) { return f->key_hash; };
      const auto same_key = [](const LocalFile* a, const LocalFile* b) { return a->file == b->file || a->key() == b->key(); };
      std::unordered_set<const LocalFile*, decltype(hash), decltype(same_key)> seen(next.size(), hash, same_key);
      for (LocalFile* f : next) take(f, seen.insert(f).second);
    }
    seq = std::move(next);
    every_listed = !repeats && std::none_of(sources.begin(), sources.end(), [](const Source& s) { return s.split; });
    tree_changed = false;
    slots_changed = true;
  }

  // ---- the items ----

  // Everything of a file but its use; true when it needs measuring.
  bool work_out(LocalFile& f, bool durs_only) {
    bool changed = false;
    if (!durs_only) {
      set(f.added, f.dated, changed);
      f.measured = false;
    }
    double dur = 0;
    f.cached = false;
    if (f.sig && !durs->empty())
      if (auto d = lookup(*durs, f.key(), f.sig->size, f.sig->mtime)) {
        dur = *d;
        f.cached = true;
      }
    if (!f.cached && f.measured) dur = f.dur;
    set(f.dur, dur, changed);
    f.stale |= changed;
    return f.sig && f.listed && f.split && !f.cached && !f.measured;
  }

  void trim_of(LocalFile& f, const std::string** copy) {
    std::optional<TrimInfo> t;
    const bool apply = section == Section::sfx && (!trims->folders.empty() || !trims->files.empty());
    if (apply && f.sig && f.listed) t = trim_info(*trims, trim_folder_keys, f.key(), *f.sig, copy);
    const bool same = t ? f.trim && *f.trim == *t : !f.trim;
    if (same) return;
    f.trim = t ? std::make_unique<TrimInfo>(std::move(*t)) : nullptr;
    f.stale = true;
  }

  // Watches the folders of the trimmed copies the items name, so that a copy that comes or goes
  // is seen; a copy whose folder cannot be watched makes the trims be looked at every call.
  void watch_copies(const std::vector<const std::string*>& copies) {
    for (const std::string* c : copies) {
      std::string dir = fs::path(*c).parent_path().string();
      if (copy_dirs.contains(dir)) continue;
      int id = -1;
      if (auto* w = watcher())
        if (auto got = w->add(fs::path(dir))) {
          id = *got;
          watched[id].copies = true;
        }
      copy_dirs.emplace(std::move(dir), id);
    }
  }

  std::expected<void, std::string> update_items(const std::vector<LocalFile*>& stat_now, bool stats_new,
                                               bool trims_new, bool durs_new) {
    dirtied.clear();
    if (!stat_now.empty()) stat_files(stat_now);
    if (tree_changed) flatten();
    const bool copies_all = trims_new || copies_changed || std::any_of(copy_dirs.begin(), copy_dirs.end(), [](const auto& d) { return d.second < 0; });
    copies_changed = false;
    // The files to work on: every one when a stored file they all read changed, else the dirty
    // ones (met anew, changed, or listed anew).
    std::vector<LocalFile*> some;
    const bool every = durs_new || stats_new || copies_all;
    if (!every) {
      for (const std::vector<LocalFile*>* from : {&stat_now, static_cast<const std::vector<LocalFile*>*>(&dirtied)})
        for (LocalFile* f : *from)
          if (f->dirty && f->in_seq == seq_number && !f->picked) {
            f->picked = true;
            some.push_back(f);
          }
      for (LocalFile* f : some) f->picked = false;
    }
    const std::vector<LocalFile*>& files = every ? seq : some;
    if (every) all_maybe_stale = true;
    else maybe_stale.insert(maybe_stale.end(), some.begin(), some.end());
    // Lengths: of every file when the cache changed, else of those met anew.
    std::vector<char> measure(files.size(), 0);
    each_index(files.size(), [&](std::size_t i) {
      LocalFile& f = *files[i];
      if (f.dirty || durs_new) measure[i] = work_out(f, !f.dirty);
    });
    std::vector<DurJob> jobs;
    std::vector<LocalFile*> job_files;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (measure[i]) {
        jobs.push_back({fs::path(files[i]->file), files[i]->key(), *files[i]->sig});
        job_files.push_back(files[i]);
      }
    if (!jobs.empty()) {
      auto measured = measure_and_store(jobs);
      if (!measured) return std::unexpected(measured.error());
      for (const auto& [i, secs] : *measured) {
        LocalFile& f = *job_files[i];
        bool changed = false;
        set(f.dur, secs, changed);
        f.stale |= changed;
        f.measured = true;
      }
    }
    // Trimmed copies and uses.
    std::vector<const std::string*> copies(files.size(), nullptr);
    each_index(files.size(), [&](std::size_t i) {
      LocalFile& f = *files[i];
      if (f.dirty || copies_all) trim_of(f, &copies[i]);
      if (f.dirty || stats_new) f.use(stats->stats);
      f.dirty = false;
    });
    std::erase(copies, nullptr);
    watch_copies(copies);
    return {};
  }

  // True when a server row's item changed.
  bool update_cloud(bool stats_new) {
    const bool was_on = !cloud.empty() || manifest;
    if (!cloud_on) {
      if (was_on) slots_changed = true;
      gone_cloud = std::move(cloud);
      cloud.clear();
      manifest.reset();
      return was_on;
    }
    auto root = cloud_dir(section);
    if (root != cloud_root) {
      gone_cloud = std::move(cloud);
      cloud.clear();
      manifest.reset();
      files_watch = -1;
      files_changed = true;
      cloud_root = root;
      slots_changed = true;
    }
    if (!root) return false;
    refresh_cloud_manifest(section, *root);
    auto m = parse_cloud_manifest(section, *root);
    bool cached_changed = false;
    if (files_changed || files_watch < 0) {
      // Watched first, then listed: a file that comes between is in one or the other.
      std::unordered_set<std::string> now;
      if (auto l = DirListing::open(*root / "files", kNames)) {
        if (files_watch < 0)
          if (auto* w = watcher())
            if (auto id = w->add(*l)) {
              files_watch = *id;
              watched[*id].cloud_files = true;
            }
        while (auto e = l->next()) now.insert(std::move(e->name));
      }
      files_changed = false;
      if (now != on_disk) {
        on_disk = std::move(now);
        cached_changed = true;
      }
    }
    if (m != manifest) {
      manifest = m;
      if (gone_cloud.empty()) gone_cloud = std::move(cloud);
      cloud = std::vector<CloudSlot>(m->rows.size());
      const std::string folder = cloud_folder_text(*root);
      each_index(m->rows.size(), [&](std::size_t i) {
        CloudSlot& c = cloud[i];
        fill_cloud_item(section, *m, m->rows[i], folder, c.row);
        c.row.cloud->cached = on_disk.contains(m->rows[i].file);
        c.use_key = paths::lower_full(c.row.rel);
        c.lower = paths::lower_full(c.row.name);
        c.use(stats->stats);
        c.stale = true;
      });
      for (auto& c : cloud) maybe_stale.push_back(&c);
      slots_changed = true;
      return true;
    }
    if (!cached_changed && !stats_new) return false;
    each_index(cloud.size(), [&](std::size_t i) {
      CloudSlot& c = cloud[i];
      if (cached_changed) {
        bool changed = false;
        set(c.row.cloud->cached, on_disk.contains(c.row.cloud->file), changed);
        c.stale |= changed;
      }
      if (stats_new) c.use(stats->stats);
    });
    for (auto& c : cloud) maybe_stale.push_back(&c);
    return true;
  }

  // ---- the reply ----

  bool dropped(const LocalFile& f) const {
    if (!f.listed) return true;
    if (!f.split || !f.sig) return false;
    return section == Section::music ? !is_long(f.dur) : is_long(f.dur);
  }

  void make_reply(bool ai, std::uint64_t now, double decay_days) {
    const bool carried = slots_changed;
    // Until the reply is joined again: should the making stop midway, the next one writes it whole.
    const bool had_reply = reply_valid;
    reply_valid = false;
    text_at.resize(slots.size(), npos);
    text_len.resize(slots.size(), 0);
    // The slots that stayed in the same relative places: their last order by name still holds.
    bool kept_places = !slots_changed;
    // Whether every slot is looked at for a change; else the slots met anew, by their index.
    const bool look_at_all = all_maybe_stale || !had_reply;
    std::unordered_map<Slot*, std::size_t> met;
    if (slots_changed) {
      std::vector<Slot*> old = std::move(slots);
      slots.clear();
      slots.reserve(cloud.size() + seq.size());
      for (auto& c : cloud) slots.push_back(&c);
      for (LocalFile* f : seq) slots.push_back(f);
      // The slots of the last list found among these, by pointer and in order: a few met anew or
      // gone between two found are stepped over; past a longer stretch the rest are looked up.
      // What is kept by slot moves with it; a slot not found is met anew.
      const std::size_t m = old.size(), n = slots.size();
      constexpr std::size_t none = static_cast<std::size_t>(-1);
      constexpr std::size_t kLook = 8;
      std::vector<std::size_t> now_at(m, none);
      std::vector<std::string_view>& lower = next_lower;
      std::vector<std::size_t>&at = next_at, &len = next_len;
      lower.assign(n, {});
      at.assign(n, npos);
      len.assign(n, 0);
      std::size_t last = 0;
      kept_places = true;
      const auto found = [&](std::size_t was, std::size_t j) {
        now_at[was] = j;
        kept_places &= was >= last;
        last = was;
        lower[j] = keys.lower[was];
        at[j] = text_at[was];
        len[j] = text_len[was];
      };
      const auto met_anew = [&](std::size_t j) {
        lower[j] = slots[j]->lower;
        if (!look_at_all) met.emplace(slots[j], j);
      };
      std::size_t i = 0, j = 0;
      while (j < n && i < m) {
        if (old[i] == slots[j]) {
          found(i++, j++);
          continue;
        }
        bool stepped = false;
        for (std::size_t d = 1; d <= kLook && !stepped; ++d) {
          if (j + d < n && slots[j + d] == old[i]) {
            for (const std::size_t to = j + d; j < to;) met_anew(j++);
            stepped = true;
          } else if (i + d < m && old[i + d] == slots[j]) {
            i += d;
            stepped = true;
          }
        }
        if (!stepped) break;
      }
      if (j < n && i < m) {
        std::unordered_map<const Slot*, std::size_t> in_old;
        in_old.reserve(m - i);
        for (std::size_t k = i; k < m; ++k) in_old.emplace(old[k], k);
        for (; j < n; ++j)
          if (auto it = in_old.find(slots[j]); it != in_old.end() && now_at[it->second] == none) found(it->second, j);
          else met_anew(j);
      }
      for (; j < n; ++j) met_anew(j);
      keys.lower.swap(lower);
      text_at.swap(at);
      text_len.swap(len);
      keys.faded.resize(n);
      keys.last_used.resize(n);
      if (!order_valid) order.clear();
      std::size_t kept_n = 0;
      for (std::size_t k : order)
        if (now_at[k] != none) order[kept_n++] = now_at[k];
      order.resize(kept_n);
      slots_changed = false;
    }
    // The slots that changed since the reply was made: those met anew, and of those worked on,
    // the ones that say so (looked for among all slots only when there are such).
    std::vector<char> stale(slots.size(), 0);
    if (look_at_all) {
      for (std::size_t i = 0; i < slots.size(); ++i) {
        stale[i] = slots[i]->stale;
        slots[i]->stale = false;
      }
    } else {
      std::unordered_set<const Slot*> changed;
      for (Slot* sl : maybe_stale)
        if (sl->stale) {
          sl->stale = false;
          if (auto it = met.find(sl); it != met.end()) stale[it->second] = 1;
          else changed.insert(sl);
        }
      for (auto& [sl, i] : met) {
        stale[i] = 1;
        sl->stale = false;
      }
      for (std::size_t i = 0, left = changed.size(); left && i < slots.size(); ++i)
        if (changed.contains(slots[i])) stale[i] = 1, --left;
    }
    maybe_stale.clear();
    all_maybe_stale = false;
    std::vector<std::size_t> idx;
    idx.reserve(slots.size());
    const std::size_t first_local = cloud.size();
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (i < first_local || every_listed || !dropped(*seq[i - first_local])) idx.push_back(i);
    if (ai)
      for (std::size_t i : idx) {
        const Slot& sl = *slots[i];
        keys.last_used[i] = sl.last_used;
        keys.faded[i] = decayed_score(sl.score, sl.last_used, now, decay_days);
      }

    // The order: the last one where it still holds for the items shown now (a pass, not a
    // sort), with the items shown anew put in their places; a sort when it no longer holds.
    std::vector<char> shown(slots.size(), 0), placed(slots.size(), 0);
    for (std::size_t i : idx) shown[i] = 1;
    std::vector<std::size_t> next;
    next.reserve(idx.size());
    if (order_ai == ai)
      for (std::size_t i : order)
        if (shown[i]) next.push_back(i), placed[i] = 1;
    bool holds = true;
    if (ai || !kept_places)  // names do not change, nor does an order by them of slots kept in place
      for (std::size_t j = 1; holds && j < next.size(); ++j) holds = goes_before(keys, ai, next[j - 1], next[j]);
    if (holds) {
      std::vector<std::size_t> added;
      for (std::size_t i : idx)
        if (!placed[i]) added.push_back(i);
      const auto before = [&](std::size_t a, std::size_t b) { return goes_before(keys, ai, a, b); };
      std::sort(added.begin(), added.end(), before);
      if (added.size() <= 64) {
        // A few: each found its place by halves (the order is total, so this is the merge's).
        for (std::size_t i : added) next.insert(std::lower_bound(next.begin(), next.end(), i, before), i);
      } else {
        std::vector<std::size_t> merged;
        merged.reserve(idx.size());
        std::merge(next.begin(), next.end(), added.begin(), added.end(), std::back_inserter(merged), before);
        next = std::move(merged);
      }
    } else {
      next = std::move(idx);
      sort_kept(next, keys, ai);
    }
    const bool same = !carried && order_valid && next == order && order_ai == ai;
    order = std::move(next);
    order_ai = ai;
    order_valid = true;
    order_now = now;
    if (same && had_reply &&
        std::none_of(order.begin(), order.end(), [&](std::size_t i) { return stale[i] || text_at[i] == npos; })) {
      reply_valid = true;
      return;
    }
    join_reply(shown, stale, had_reply);
  }

  // The reply joined again in the order. The texts that stand in the last reply are taken from
  // it, those next to each other there as one piece; the others are written anew. When nobody
  // else holds the last reply and its pieces keep their order (items came, went or changed in
  // their places), it is patched where it is: the pieces moved, the new texts put between them.
  // Otherwise the pieces are copied into a new text. The list then knows where each slot's text
  // stands (those not shown have none).
  void join_reply(const std::vector<char>& shown, const std::vector<char>& stale, bool had_reply) {
    struct Piece {
      bool kept;              // of the last reply, else of `fresh`
      std::size_t from, len;  // there
      std::size_t to;         // in the new reply
    };
    const std::string* old = had_reply ? reply.get() : nullptr;
    std::vector<Piece> pieces;
    std::string fresh;
    std::size_t written = 0, pos = 1;  // after the '['
    bool in_order = true;
    // (Each slot's place in the new reply is noted as its old one is read: a slot is shown once.)
    for (std::size_t j = 0; j < order.size(); ++j) {
      const std::size_t s = order[j];
      const std::size_t off = text_at[s];
      const bool kept = old && off != npos && !stale[s];
      if (kept && !pieces.empty() && pieces.back().kept && off == pieces.back().from + pieces.back().len + 1) {
        // The next text of the last reply, after its comma: the piece grows.
        text_at[s] = pos + 1;
        pieces.back().len += text_len[s] + 1;
        pos += text_len[s] + 1;
        continue;
      }
      if (j) ++pos;  // the comma
      text_at[s] = pos;
      if (kept) {
        if (!pieces.empty())
          for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
            if (it->kept) {
              in_order &= it->from < off;
              break;
            }
        pieces.push_back({true, off, text_len[s], pos});
      } else {
        const std::size_t from = fresh.size();
        slots[s]->write_text(fresh);
        text_len[s] = fresh.size() - from;
        pieces.push_back({false, from, text_len[s], pos});
        rebuilt |= ++written >= kManyItems;
      }
      pos += text_len[s];
    }
    const std::size_t total = pos + 1;  // and the ']'
    std::shared_ptr<std::string> next;
    if (old && in_order && reply.use_count() == 1) {
      std::string& buf = *reply;
      if (total > buf.size()) {
        if (total > buf.capacity()) buf.reserve(total + total / 8);
        buf.resize(total);
      }
      // Leftwards in order, then rightwards from the end: no piece is written over before it
      // has moved.
      for (const Piece& p : pieces)
        if (p.kept && p.to < p.from) std::memmove(buf.data() + p.to, buf.data() + p.from, p.len);
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        if (it->kept && it->to > it->from) std::memmove(buf.data() + it->to, buf.data() + it->from, it->len);
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k) buf[pieces[k].to - 1] = ',';
        if (!pieces[k].kept) std::memcpy(buf.data() + pieces[k].to, fresh.data() + pieces[k].from, pieces[k].len);
      }
      buf[0] = '[';
      buf.resize(total);
      buf[total - 1] = ']';
      next = std::move(reply);
    } else {
      next = std::make_shared<std::string>();
      next->reserve(total + total / 8);
      next->push_back('[');
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k) next->push_back(',');
        const Piece& p = pieces[k];
        next->append(p.kept ? *old : fresh, p.from, p.len);
      }
      next->push_back(']');
    }
    // A text left out of the reply goes with the last one: written again when it is shown again.
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (!shown[i]) text_at[i] = npos;
    reply = std::move(next);
    reply_valid = true;
  }

  std::expected<std::shared_ptr<const std::string>, std::string> answer(bool ai) {
    auto dir = app_data_dir();
    if (dir != data_dir) {
      forget_all();
      data_dir = dir;
    }
    auto c = current_config();
    if (c != cfg) {
      cfg = c;
      folders = source_folders(*c, section);
      split_paths = c->split_paths;
      cloud_on = section == Section::music ? c->sfx_cloud_lib : c->sfx_cloud_sfx;
    }
    if (folders.empty() && !cloud_on) {
      // Nothing to list, and nothing read.
      if (!sources.empty() || !cloud.empty()) forget_all();
      static const auto empty = std::make_shared<const std::string>("[]");
      return empty;
    }
    read_changes();
    auto st = load_sfx_stats(sfx_stats_path());
    const bool stats_new = st != stats;
    stats = st;
    const std::uint64_t now = unix_now();
    const bool cloud_changed = update_cloud(stats_new);

    static const auto no_trims = std::make_shared<const TrimDb>();
    auto t = section == Section::sfx ? load_sfx_trims() : no_trims;
    const bool trims_new = t != trims;
    if (trims_new) {
      trims = t;
      trim_folder_keys.clear();
      for (const auto& f : trims->folders) trim_folder_keys.push_back(path_key(f));
    }
    auto d = load_sfx_durs();
    const bool durs_new = d != durs;
    durs = d;

    sync_sources(folders);
    std::vector<LocalFile*> to_stat;
    for (auto& src : sources) sync_source(src, to_stat);
    lost = told = false;
    const bool copies_unwatched = std::any_of(copy_dirs.begin(), copy_dirs.end(), [](const auto& d) { return d.second < 0; });
    const bool work = !to_stat.empty() || tree_changed || stats_new || trims_new || durs_new || copies_changed || copies_unwatched;
    if (work)
      if (auto r = update_items(to_stat, stats_new, trims_new, durs_new); !r) return std::unexpected(r.error());
    // Nothing changed: the last reply stands (the use order fades with time, so it is looked at
    // again once a second).
    const bool remade = work || cloud_changed || slots_changed || !reply_valid || order_ai != ai || (ai && now != order_now);
    if (remade) make_reply(ai, now, stats->ai_config.decay_days);
    gone.clear();
    gone_cloud.clear();
    if (rebuilt) {
      // What the making let go of goes back to the system, not kept beside the list.
      rebuilt = false;
      platform::give_back_free_memory();
    } else if (remade && slots.size() >= kManyItems) {
      // So does what a change of a long list let go of, once this thread is idle.
      platform::give_back_when_idle();
    }
    return std::shared_ptr<const std::string>(reply);
  }
};

KeptList& kept(Section s) {
  static std::array<KeptList, 2> lists;
  KeptList& k = lists[s == Section::music ? 1 : 0];
  k.section = s;
  return k;
}

}  // namespace

std::expected<std::shared_ptr<const std::string>, std::string> kept_list_json(Section s, bool ai_enabled) {
  KeptList& k = kept(s);
  std::lock_guard g(k.mu);
  return k.answer(ai_enabled);
}

}  // namespace tw::library
