// The modules manager's one picture of every module (status, sizes, speed, last error) and the
// facts of the whole, read by the page through `modules_state` and the `modules-progress` event.
//
// Three locks, never held together: the state's, the halt request's and the progress clock's.
// None is held across a download, a file operation or an emission.
#pragma once

#include "core/json.h"
#include "core/json_record.h"
#include "engine/modules.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::engine {

// Status words: ok, need, wait, load, unpack, pause, err. Error words: net, none, disk, space,
// sha, size.
struct ModStatus {
  std::string id;
  std::string status;
  std::uint64_t size = 0;   // bytes of all the module's rows
  std::uint64_t done = 0;   // bytes present
  std::uint64_t speed = 0;  // bytes a second while downloading
  std::string error;
  std::uint64_t need = 0;   // free space still missing (with the error "space")
};
BOOST_DESCRIBE_STRUCT(ModStatus, (), (id, status, size, done, speed, error, need))

struct ModulesState {
  bool running = false;  // a modules thread runs
  std::string net;       // "", "offline" or "none": the last pass's feed check
  std::string dir;       // the data root
  std::string gen_dir;   // the music generation root
  std::string ver;       // the manifest's version
  std::uint64_t disk = 0;
  std::vector<ModStatus> mods;
};
BOOST_DESCRIBE_STRUCT(ModulesState, (), (running, net, dir, gen_dir, ver, disk, mods))

// ---- the state ----

ModulesState state_snapshot();
// Runs `fn` under the state lock.
void with_state(const std::function<void(ModulesState&)>& fn);
// Runs `fn` on the module's entry under the state lock; nothing when it has none.
void with_mod(std::string_view id, const std::function<void(ModStatus&)>& fn);
// The module's status word; "" when it has no entry.
std::string mod_status(std::string_view id);

// Emits `modules-progress` to every window with a copy of the state. Unforced calls are dropped
// while the last emission is less than 200 ms old.
void emit_modules_progress(bool force);

// ---- the halt request: pause or cancel of the module being downloaded ----

struct HaltRequest {
  std::string id;
  std::string action;  // "pause" or "cancel"
};
void request_halt(std::string_view id, std::string_view action);
// Clears the request when it names one of `ids`.
void clear_halt_for(std::span<const std::string_view> ids);
std::optional<HaltRequest> take_halt_request();
bool module_halt_requested(std::string_view id);

// Set when a pass is asked for while one runs: the modules thread then runs one more.
std::atomic<bool>& modules_rerun();

// ---- statuses from disk ----

std::vector<ModStatus> compute_module_statuses(const fs::path& data_root, std::span<const ModuleFile> rows);
// Recomputes the entries of `ids` and stores them (a queued module shows "wait" while a pass runs).
void refresh_module_statuses(const fs::path& data_root, std::span<const ModuleFile> rows,
                             std::span<const std::string_view> ids);
// Deletes the module's .want and .pause markers and the part files of its rows.
void forget_module_download(const fs::path& data_root, std::string_view id, std::span<const ModuleFile> rows);

// Markers: <data root>/<id>.want, <id>.pause holding "1".
fs::path marker_path(const fs::path& data_root, std::string_view id, std::string_view kind);
void write_marker(const fs::path& data_root, std::string_view id, std::string_view kind);
// True when the marker was there and is gone.
bool remove_marker(const fs::path& data_root, std::string_view id, std::string_view kind);
bool has_marker(const fs::path& data_root, std::string_view id, std::string_view kind);

// ---- folder helpers ----

// Bytes below a path; links count 0 and are not followed; what cannot be read counts 0.
std::uint64_t folder_size(const fs::path& p);
// The bytes of the module folders that count as disk use: helper, models, piper and subs.
std::uint64_t modules_disk_use(const fs::path& data_root);
// Copies a folder tree; a link is copied as what it points to. Stops at the first failure.
std::expected<void, std::string> copy_folder_tree(const fs::path& from, const fs::path& to);

// Back to the empty state of a new process (the tests' fixtures).
void reset_modules_state();

}  // namespace tw::engine
