/*
 * Keeps the module state shared by the page's commands and the modules thread, and the disk
 * helpers it is computed from. Changes are made under the state lock, while readers get copies.
 * Between runs only files, the installed record and the marker files remain: "ok", "pause" and
 * "need" are derived from them, while "wait" and "err" exist only in memory. A separate halt slot
 * carries a pause or cancel from a command to the pass.
 */
#include "engine/modules_state.h"

#include "core/app.h"
#include "core/events.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

namespace tw::engine {

namespace {

// No function here holds two of these mutexes at once, so there is no locking order to keep.
std::mutex state_mutex;
ModulesState state;

std::mutex halt_mutex;
// A single slot: a new request replaces one not yet taken. The pass installs one module at a time.
std::optional<HaltRequest> halt;

std::mutex clock_mutex;
std::optional<std::chrono::steady_clock::time_point> last_emit;

std::atomic<bool> rerun{false};

bool has_rows(std::span<const ModuleFile> rows, std::string_view id) {
  return std::any_of(rows.begin(), rows.end(), [&](const ModuleFile& r) { return r.id == id; });
}

}  // namespace

ModulesState state_snapshot() {
  std::lock_guard lk(state_mutex);
  return state;
}

// fn runs with a non-recursive mutex held, so it must not call with_mod, mod_status,
// state_snapshot or emit_modules_progress, which would lock it again.
void with_state(const std::function<void(ModulesState&)>& fn) {
  std::lock_guard lk(state_mutex);
  fn(state);
}

void with_mod(std::string_view id, const std::function<void(ModStatus&)>& fn) {
  std::lock_guard lk(state_mutex);
  for (auto& m : state.mods)
    if (m.id == id) return fn(m);
}

// An unlisted id gives an empty string, which equals none of the status words.
std::string mod_status(std::string_view id) {
  std::lock_guard lk(state_mutex);
  for (const auto& m : state.mods)
    if (m.id == id) return m.status;
  return {};
}

void emit_modules_progress(bool force) {
  {
    std::lock_guard lk(clock_mutex);
    const auto now = std::chrono::steady_clock::now();
    // Unforced events closer than 200 ms to the last one are dropped, not delayed: after one at 0
    // ms, 150 is dropped and 200 goes out. Status changes therefore use `force`, so the page does
    // not miss them.
    if (!force && last_emit && now - *last_emit < std::chrono::milliseconds(200)) return;
    last_emit = now;
  }
  json::value payload = json::to_value(state_snapshot());
  if (App* a = app()) a->emit_all(events::kModulesProgress, payload);
}

void request_halt(std::string_view id, std::string_view action) {
  std::lock_guard lk(halt_mutex);
  halt = HaltRequest{std::string(id), std::string(action)};
}

void clear_halt_for(std::span<const std::string_view> ids) {
  std::lock_guard lk(halt_mutex);
  if (halt && std::find(ids.begin(), ids.end(), halt->id) != ids.end()) halt.reset();
}

// Reads and empties the slot in one step, so a request is carried out once. module_halt_requested
// only looks and leaves it there.
std::optional<HaltRequest> take_halt_request() {
  std::lock_guard lk(halt_mutex);
  return std::exchange(halt, std::nullopt);
}

bool module_halt_requested(std::string_view id) {
  std::lock_guard lk(halt_mutex);
  return halt && halt->id == id;
}

std::atomic<bool>& modules_rerun() { return rerun; }

std::vector<ModStatus> compute_module_statuses(const fs::path& data_root, std::span<const ModuleFile> rows) {
  const InstalledModules installed = load_installed_modules(data_root);
  std::vector<ModStatus> out;
  for (std::string_view id : kModuleIds) {
    // "subs" shows only when the list has rows for it, a tier when it is wanted or has rows, and
    // the other modules in any case.
    const bool listed = id == "subs" ? has_rows(rows, id)
                        : is_gen_tier(id) ? module_enabled(data_root, id) || has_rows(rows, id)
                                          : true;
    if (!listed) continue;
    ModStatus m;
    m.id = std::string(id);
    bool any = false, all = true;
    for (const auto& row : rows) {
      if (row.id != id) continue;
      any = true;
      m.size += row.size;
      if (module_file_installed(data_root, row, installed)) {
        m.done += row.size;
        continue;
      }
      all = false;
      std::error_code ec;
      auto part = fs::file_size(module_part_path(data_root, row), ec);
      // The cap keeps `done` within `size`. With rows of 100 and 50 bytes, the first installed and
      // 20 bytes of the second in its part file, done is 120 of 150.
      if (!ec) m.done += std::min<std::uint64_t>(part, row.size);
    }
    // Complete files win over a pause marker, and a module without rows is never "ok".
    m.status = any && all ? "ok" : has_marker(data_root, id, "pause") ? "pause" : "need";
    out.push_back(std::move(m));
  }
  return out;
}

void refresh_module_statuses(const fs::path& data_root, std::span<const ModuleFile> rows,
                             std::span<const std::string_view> ids) {
  // The disk is read before locking, so that the page's reads do not wait for it.
  auto computed = compute_module_statuses(data_root, rows);
  std::lock_guard lk(state_mutex);
  for (std::string_view id : ids) {
    auto c = std::find_if(computed.begin(), computed.end(), [&](const ModStatus& m) { return m.id == id; });
    if (c == computed.end()) continue;
    // A running pass may still come to an enabled module, so it is shown as queued.
    if (c->status == "need" && state.running && module_enabled(data_root, id)) c->status = "wait";
    auto old = std::find_if(state.mods.begin(), state.mods.end(), [&](const ModStatus& m) { return m.id == id; });
    if (old != state.mods.end()) *old = *c;
    else state.mods.push_back(*c);
  }
}

// Removes the markers and partial downloads only; finished files are left to remove_module_files.
void forget_module_download(const fs::path& data_root, std::string_view id, std::span<const ModuleFile> rows) {
  remove_marker(data_root, id, "want");
  remove_marker(data_root, id, "pause");
  std::error_code ec;
  for (const auto& row : rows)
    if (row.id == id) fs::remove(module_part_path(data_root, row), ec);
}

// For example gen_best.pause in the data root. Only the file's existence is tested, not its
// content.
fs::path marker_path(const fs::path& data_root, std::string_view id, std::string_view kind) {
  return data_root / (std::string(id) + "." + std::string(kind));
}

void write_marker(const fs::path& data_root, std::string_view id, std::string_view kind) {
  (void)platform::write_private_file(marker_path(data_root, id, kind), "1");
}

// True only when the marker existed and was deleted; modules_want uses this to see which tiers
// were paused.
bool remove_marker(const fs::path& data_root, std::string_view id, std::string_view kind) {
  std::error_code ec;
  return fs::remove(marker_path(data_root, id, kind), ec);
}

bool has_marker(const fs::path& data_root, std::string_view id, std::string_view kind) {
  std::error_code ec;
  return fs::exists(marker_path(data_root, id, kind), ec);
}

// Links are neither followed nor counted, and a missing path gives 0. If the walk fails midway,
// the bytes counted so far are returned.
std::uint64_t folder_size(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec) return 0;
  if (fs::is_regular_file(st)) {
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
  }
  if (!fs::is_directory(st)) return 0;
  std::uint64_t total = 0;
  fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) {
      auto n = it->file_size(e2);
      if (!e2) total += n;
    }
  }
  return total;
}

// Covers the four ordinary module folders; the music generation root is not included.
std::uint64_t modules_disk_use(const fs::path& data_root) {
  std::uint64_t total = 0;
  for (const char* name : {"helper", "models", "piper", "subs"}) total += folder_size(data_root / name);
  return total;
}

// Existing files in the target are overwritten. A failed copy ends the work and leaves what was
// already copied, so the caller has to clear the target.
std::expected<void, std::string> copy_folder_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(ec.message());
  fs::directory_iterator it(from, ec), end;
  if (ec) return std::unexpected(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    std::error_code e2;
    const fs::path target = to / it->path().filename();
    if (it->is_directory(e2) && !it->is_symlink(e2)) {
      if (auto r = copy_folder_tree(it->path(), target); !r) return r;
      continue;
    }
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, e2);
    if (e2) return std::unexpected(e2.message());
  }
  return {};
}

// Each lock is taken and released in turn, so other threads can see a half-reset state.
void reset_modules_state() {
  {
    std::lock_guard lk(state_mutex);
    state = ModulesState{};
  }
  {
    std::lock_guard lk(halt_mutex);
    halt.reset();
  }
  {
    std::lock_guard lk(clock_mutex);
    last_emit.reset();
  }
  rerun.store(false);
}

}  // namespace tw::engine
