// The link downloader's one state behind its own lock (LdShared), its lazy start on the first
// link command, the queue file linkdl.json, the download-folder cell the footage inbox reads,
// the events to the page and the state snapshot.
//
// Locks: the lock of LdShared (with queue_signal), the download-folder cell's, the tools
// status's (tools.h) and the runner's (runner.h). None is held together with another, and none
// while a child runs, an event is sent or linkdl.json is written.
#pragma once

#include "core/json.h"
#include "linkdl/records.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::linkdl {

namespace fs = std::filesystem;

struct LdShared {
  fs::path file;                  // linkdl.json
  std::string dir;                // the save folder, never empty after the start
  std::vector<LdItem> items;      // newest first, at most 500 after the start
  std::deque<std::string> queue;  // ids of the queued items, in the worker's order
  std::uint64_t upd = 0;          // last check for a downloader update, unix seconds
  std::uint64_t save_seq = 0;     // copies taken for saving, so that an older one never lands last
};

inline constexpr std::size_t kMaxItems = 500;

// What later parts of the downloader add to its start: empty until they are built.
struct Hooks {
  std::function<void()> start_worker;         // the queue worker's thread, started once
  std::function<bool()> resolve_mux_engine;   // the mux engine can be found (under the state lock)
};
Hooks& hooks();

// The state under its lock for as long as the guard lives. Only after linkdl_engine_start.
class Guard {
 public:
  Guard();
  LdShared* operator->() { return st_; }
  LdShared& operator*() { return *st_; }
  std::unique_lock<std::mutex>& lock() { return lk_; }

 private:
  std::unique_lock<std::mutex> lk_;
  LdShared* st_;
};
// Paired with the lock of LdShared: the worker waits on it while the queue is empty.
std::condition_variable& queue_signal();

// The lazy start, once per process; callers that come meanwhile wait for it. Restores the list
// (items that were running come back as interrupted failures), fixes the save folder, saves,
// sets the tools' readiness and starts the worker and the housekeeping.
void linkdl_engine_start();
bool linkdl_started();

// ---- the queue file ----

// linkdl.json in the application data folder (the temporary folder's "tarnwick_corvel" when
// there is none).
fs::path linkdl_state_file();
// Parses linkdl.json strictly: a key twice, a value of the wrong type or text that is no JSON
// fails the whole read.
json::Res<Saved> read_linkdl_state(std::string_view bytes);
// Writes the list as it is now. Saves from several threads never land out of order.
void save_linkdl_state();
// A copy of the item with exactly this id.
std::optional<LdItem> find_linkdl_item(const std::string& id);

// The save folder, shared with the footage inbox; empty until the start (or the inbox) sets it.
std::string linkdl_folder_cache();
void set_linkdl_folder_cache(std::string dir);

// ---- events and the snapshot ----

// "linkdl-item" with one item; nothing before the start has kept the application handle.
void emit_linkdl_item(const LdItem& item);
// "linkdl-tools" with the tools status; likewise.
void emit_linkdl_tools(const LdTools& tools);
// {dir, tools, engine, items}: the reply of linkdl_state, of the tools update and of the
// folder change.
json::value linkdl_state_reply();

// Unix seconds now, 0 before 1970.
std::uint64_t unix_now();

}  // namespace tw::linkdl
