// The one helper behind every file the program keeps: whole-file writes (a temporary file of the
// writer's own, flushed, renamed over the target, then the folder flushed), one lock per file for
// a whole read-change-write, and a file that cannot be used kept aside before anything writes
// over it. Stored files are opened without blocking, must be regular files and are read up to a
// size bound, so a FIFO or a link to /dev/zero in a file's place cannot hang or exhaust memory.
//
// A JSON file is a Document of a record described once (core/json_record.h):
//
//   struct Footage { std::vector<Clip> clips; };
//   BOOST_DESCRIBE_STRUCT(Footage, (), (clips))
//
//   store::Document<Footage> doc(dir / "footage.json");   // any number of handles share one file
//   json::Res<Footage> f = doc.load();                     // no file: the defaults
//   auto done = doc.update([&](Footage& f) { f.clips.push_back(c); });  // one read-change-write
//   auto saved = doc.save(*f);                             // a failed write is returned, not hidden
//   std::shared_ptr<const Footage> p = *doc.get();         // shared; from memory when kept there
//
// A file that cannot be read (an I/O error, not a regular file, too large) or whose text is not
// the record is moved aside to `<name>.bad` (then `<name>.bad.1`, … : an older one is never
// replaced) and logged once; the defaults stand in. When it cannot be moved aside, loads and
// writes fail instead: nothing writes defaults over a file that is still there.
//
// Rules of one document, optional, found beside the record by argument-dependent look-up:
//
//   constexpr store::DocRules<Footage> document_rules(const Footage*) {
//     return {.defaults = footage_defaults, .indent = 2, .log_prefix = "footage: "};
//   }
#pragma once

#include "core/json_record.h"
#include "core/try.h"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tw::store {

namespace fs = std::filesystem;

inline constexpr std::size_t kDefaultMaxBytes = 64u << 20;

// The lock of one file (by its path text); the same path always gives the same mutex.
std::recursive_mutex& lock_for(const fs::path& file);

// Writes a temporary file of this writer in the same folder (`<name>.<pid>.<n>.tmp`, n a random
// number; created exclusively, never through a link), flushes it,
// renames it over `file` and flushes the folder. Creates the folder. On failure the target is
// unchanged and the temporary file removed. `mode` applies to the new file.
std::expected<void, std::string> write_atomic(const fs::path& file, std::string_view bytes,
                                              unsigned mode = 0644);

// Writes several files as write_atomic writes one, their flushes overlapping and each folder
// flushed once at the end. The files are put in place in order; the first that fails ends it
// there, its temporary file and those of the files after it removed, the files before it kept.
struct Placed {
  std::size_t placed = 0;            // files put in place, from the first
  std::optional<std::string> error;  // the system's error text of the file that failed
};
Placed write_atomic_all(std::span<const std::pair<fs::path, std::string_view>> files, unsigned mode = 0644);

// Removes the temporary files that writers which no longer run left in `dir` and in its folders
// down to `depth` levels below it (0: `dir` alone): plain files named `<name>.<pid>.<n>.tmp`
// whose pid is not a running process. Links are neither followed nor removed. Returns how many
// were removed. For the start of the program, over the folders it keeps its files in.
std::size_t remove_stale_temporaries(const fs::path& dir, unsigned depth);

// The file's bytes; none when it does not exist; an error text when it exists but cannot be
// read, is not a regular file or is larger than `max_bytes`.
std::expected<std::optional<std::string>, std::string> read(const fs::path& file,
                                                            std::size_t max_bytes = kDefaultMaxBytes);

// Renames an unusable file to `<file>.bad` (or the first free `<file>.bad.N`) and logs `why`
// once, with `prefix` ("footage: "…) in front. Returns whether the file was moved.
bool keep_aside(const fs::path& file, std::string_view prefix, std::string_view why);

// ---- documents ----

// What a load does with a file it cannot use.
enum class OnFault {
  keep_aside,  // move it aside (logged once) and give the defaults
  remove,      // delete it and give the defaults (a cache that is fetched again)
  fail,        // leave it and fail the load with the reason
  ignore,      // leave it and give the defaults (the next write replaces it)
};

template <class T>
struct DocRules {
  T (*defaults)() = nullptr;          // the record of a missing file (T{} when none)
  void (*after_load)(T&) = nullptr;   // applied to every loaded record, the defaults included
  // Reads an older form of the file that the strict reader refuses; none: not that either.
  std::optional<T> (*migrate)(std::string_view bytes) = nullptr;
  OnFault unparsable = OnFault::keep_aside;  // the text is not the record
  OnFault unreadable = OnFault::keep_aside;  // an I/O error, not a regular file, too large
  unsigned mode = 0644;                      // 0600 for a file that holds a secret
  int indent = 0;                            // 0: compact text; else the indented form
  bool keep_in_memory = false;               // get() answers from memory while the file is unchanged
  std::size_t max_bytes = kDefaultMaxBytes;
  const char* log_prefix = "";               // "footage: " …
};

void document_rules() = delete;  // the name for look-up; records give their own

template <class T>
constexpr DocRules<T> document_rules_of() {
  if constexpr (requires { document_rules(static_cast<const T*>(nullptr)); })
    return document_rules(static_cast<const T*>(nullptr));
  else
    return DocRules<T>{};
}

namespace detail {

// What tells one version of a file from another: a rename gives a new inode, an edit in place a
// new modification time or size.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Identity&) const = default;
};

struct FileRead {
  enum class Kind { missing, read, unreadable } kind = Kind::missing;
  std::string bytes;  // at least json::kPadding readable bytes follow size()
  std::string error;
  Identity id;
};
FileRead read_stored(const fs::path& file, std::size_t max_bytes);
std::optional<Identity> identity_of(const fs::path& file);
std::expected<Identity, std::string> write_whole(const fs::path& file, std::string_view bytes,
                                                 unsigned mode);

// The state that every Document of one file shares.
struct DocState {
  std::recursive_mutex* lock = nullptr;
  std::shared_ptr<const void> cached;   // the record as last read or written
  std::optional<Identity> cached_id;    // of the file it came from; none: no file
  bool have_cache = false;
  std::optional<Identity> refused;      // a file that could not be used nor moved aside
};
DocState& state_for(const fs::path& file);

// Applies `how` to a file that cannot be used; an error when the load must fail.
std::expected<void, std::string> on_fault(DocState& st, const fs::path& file, OnFault how,
                                          std::string_view why, const Identity& id,
                                          std::string_view prefix);
// An error while a refused file is still in place.
std::expected<void, std::string> check_writable(DocState& st, const fs::path& file);

template <class F, class T>
std::expected<void, std::string> apply(F& change, T& v) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, T&>>) {
    change(v);
    return {};
  } else {
    return change(v);
  }
}

}  // namespace detail

template <class T>
class Document {
 public:
  explicit Document(fs::path file) : file_(std::move(file)), st_(&detail::state_for(file_)) {}

  const fs::path& path() const { return file_; }

  // The record in the file, shared. Fails only where the rules say so or a file that cannot be
  // used cannot be moved aside.
  std::expected<std::shared_ptr<const T>, std::string> get() {
    std::lock_guard g(*st_->lock);
    return get_locked();
  }

  // A copy of the record in the file.
  json::Res<T> load() {
    auto p = TW_TRY(get());
    return *p;
  }

  // Writes the whole record.
  std::expected<void, std::string> save(const T& v) {
    std::lock_guard g(*st_->lock);
    return save_locked(v, nullptr);
  }

  // Load, change and save as one step under the file's lock. `change(T&)` returns nothing or an
  // expected<void, string>; a refusal writes nothing.
  template <class F>
  std::expected<void, std::string> update(F&& change) {
    std::lock_guard g(*st_->lock);
    auto cur = TW_TRY(get_locked());
    std::shared_ptr<T> mine;
    if (cur.use_count() <= 2 && (!st_->have_cache || st_->cached == cur)) {
      // Nobody else holds the record: change it where it is rather than copy it.
      mine = std::const_pointer_cast<T>(std::move(cur));
      drop_cache();
    } else {
      mine = std::make_shared<T>(*cur);
    }
    T& changed = *mine;
    TW_TRY(detail::apply(change, changed));
    return save_locked(changed, std::move(mine));
  }

 private:
  static constexpr DocRules<T> rules = document_rules_of<T>();

  static T defaults() {
    if constexpr (rules.defaults != nullptr) return rules.defaults();
    else return T{};
  }

  void drop_cache() {
    st_->cached.reset();
    st_->have_cache = false;
  }

  std::expected<std::shared_ptr<const T>, std::string> get_locked() {
    if (rules.keep_in_memory && st_->have_cache && detail::identity_of(file_) == st_->cached_id)
      return std::static_pointer_cast<const T>(st_->cached);
    detail::FileRead f = detail::read_stored(file_, rules.max_bytes);
    std::optional<T> v;
    std::optional<detail::Identity> id;
    using K = detail::FileRead::Kind;
    if (f.kind == K::read) {
      json::ReadOptions o;
      o.padded = true;
      auto r = json::read<T>(f.bytes, o);
      if (r) {
        v = std::move(*r);
      } else if (rules.migrate != nullptr) {
        v = rules.migrate(f.bytes);
      }
      if (v) {
        id = f.id;
      } else {
        TW_TRY(detail::on_fault(*st_, file_, rules.unparsable, r.error(), f.id, rules.log_prefix));
        if (rules.unparsable == OnFault::ignore) id = f.id;
      }
    } else if (f.kind == K::unreadable) {
      TW_TRY(detail::on_fault(*st_, file_, rules.unreadable, f.error, f.id, rules.log_prefix));
      if (rules.unreadable == OnFault::ignore) id = f.id;
    }
    if (!v) v = defaults();
    if constexpr (rules.after_load != nullptr) rules.after_load(*v);
    auto p = std::make_shared<T>(std::move(*v));
    if (rules.keep_in_memory) {
      st_->cached = p;
      st_->cached_id = id;
      st_->have_cache = true;
    }
    return std::shared_ptr<const T>(std::move(p));
  }

  std::expected<void, std::string> save_locked(const T& v, std::shared_ptr<T> owned) {
    TW_TRY(detail::check_writable(*st_, file_));
    auto text = TW_TRY(json::to_text_finite(v, rules.indent));
    auto id = detail::write_whole(file_, text, rules.mode);
    if (!id) {
      drop_cache();
      return std::unexpected(std::move(id.error()));
    }
    if (rules.keep_in_memory) {
      // What a load of the file just written would give.
      if (!owned) owned = std::make_shared<T>(v);
      if constexpr (rules.after_load != nullptr) rules.after_load(*owned);
      st_->cached = std::move(owned);
      st_->cached_id = *id;
      st_->have_cache = true;
    }
    return {};
  }

  fs::path file_;
  detail::DocState* st_;
};

// A value worked out from one file's bytes (a text format that is not a record), kept in memory
// while the file is unchanged by the same test as a Document's keep_in_memory. `salt` is what
// else the value depends on; a different one makes it again. A file that cannot be read is
// handed to `make` as missing and not kept.
//
//   static store::Kept<Manifest> kept;
//   auto m = kept.get(file, base, [&](const std::string* bytes) { return parse(bytes); });
template <class T>
class Kept {
 public:
  template <class Make>
  std::shared_ptr<const T> get(const fs::path& file, std::string_view salt, Make&& make,
                               std::size_t max_bytes = kDefaultMaxBytes) {
    {
      std::lock_guard g(lock_);
      if (value_ && file_ == file && salt_ == salt && detail::identity_of(file) == id_) return value_;
    }
    // The identity comes from the file as it was read, so a change after the read is seen next time.
    detail::FileRead f = detail::read_stored(file, max_bytes);
    using K = detail::FileRead::Kind;
    auto v = std::make_shared<const T>(make(f.kind == K::read ? &f.bytes : nullptr));
    std::lock_guard g(lock_);
    if (f.kind == K::unreadable) {
      value_.reset();
    } else {
      value_ = v;
      file_ = file;
      salt_ = salt;
      id_ = f.kind == K::read ? std::optional(f.id) : std::nullopt;
    }
    return v;
  }

 private:
  std::mutex lock_;
  std::shared_ptr<const T> value_;
  fs::path file_;
  std::string salt_;
  std::optional<detail::Identity> id_;
};

// ---- test seams ----

// Makes reads of `file` fail with `read_errno` and renames of it with `rename_errno` (0: as the
// system does), so that tests running as root can meet what a user meets.
struct Faults {
  fs::path file;
  int read_errno = 0;
  int rename_errno = 0;
};
void set_faults(std::optional<Faults> f);

}  // namespace tw::store
