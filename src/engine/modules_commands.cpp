/*
 * Carries out the page's module commands: it reports the state and pauses, cancels or deletes
 * generation tiers. The tier commands first widen the id to the chain of tiers built on it. In a
 * pause or cancel, a tier the worker is writing only gets a halt request, and the pass does the
 * rest once the worker has stopped; an idle tier is changed here, on disk first and in the shared
 * state after. A delete refuses to begin while part of its chain is being written.
 */
#include "engine/modules_commands.h"

#include "commands/registry.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "engine/modules_links.h"
#include "engine/modules_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace tw::engine {

namespace {

// A tier whose files the install worker is writing: it is stopped through a halt request, and
// its files are not deleted under it.
bool being_written(const std::string& status) { return status == "load" || status == "unpack"; }

// Deletes empty folders from `folder` upwards, never `checkpoints` and never the root itself or
// anything outside it.
void prune_empty_folders(fs::path folder, const fs::path& root) {
  std::error_code ec;
  const fs::path top = root.lexically_normal();
  for (;;) {
    folder = folder.lexically_normal();
    // Purely lexical, which is why both sides are normalized first. With root /d, /d/a/b gives
    // "a/b" and may go, /d gives "." and /e gives "../e", which both end the climb.
    const auto rel = folder.lexically_relative(top);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return;
    if (!folder.has_filename() || folder.filename() == "checkpoints") return;
    if (!fs::exists(fs::symlink_status(folder, ec))) return;
    // remove takes only an empty directory: the first one that still holds something sets ec and
    // ends the climb, so its parents are not tried.
    if (!fs::remove(folder, ec) || ec) return;
    folder = folder.parent_path();
  }
}

// Success becomes JSON null, and the error word goes to the page unchanged.
cmd::Result reply_of(const Outcome& r) {
  if (!r) return std::unexpected(r.error());
  return json::value(nullptr);
}

}  // namespace

// Works in two steps: the top folders the tier's archives unpack into go whole, then its plain
// files go one by one. Archive rows are skipped in the second step because their stamp file lies
// below such a folder.
std::uint64_t remove_module_files(const fs::path& data_root, std::string_view tier, std::span<const ModuleFile> rows) {
  std::uint64_t freed = 0;
  std::error_code ec;
  const fs::path music_root = links::musicgen_root_dir(data_root);
  if (!links::generator_override_active()) {
    auto names = next_extract_top_folder(rows, tier);
    // Several archives can share one top folder, and unique drops only neighbours, hence the sort.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& name : names) {
      // module_part_path keeps the partial downloads of the other generation tiers in dl as well,
      // so a row that names it must not wipe it.
      if (!paths::sanitize_file_name(name) || name == "dl" || name == "checkpoints") continue;
      const fs::path folder = music_root / name;
      // Measured before the deletion, and added only when remove_all reports no error: a folder
      // deleted in part counts as 0.
      const std::uint64_t size = folder_size(folder);
      ec.clear();
      fs::remove_all(folder, ec);
      if (!ec) freed += size;
    }
  }
  for (const auto& row : rows) {
    if (row.id != tier || row.extract) continue;
    const fs::path file = module_local_path(data_root, row.path);
    // symlink_status looks at the link itself, so a link is removed without touching its target
    // and adds 0 bytes.
    auto st = fs::symlink_status(file, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) {
      const std::uint64_t len = fs::is_regular_file(st) ? fs::file_size(file, ec) : 0;
      if (fs::remove(file, ec) && !ec) freed += len;
    }
    // The climb must stop at the root the row lies under, because the music root can be outside
    // the data root. It runs even when the file was already gone, to clear folders left empty
    // earlier.
    prune_empty_folders(file.parent_path(),
                        std::string_view(row.path).starts_with("musicgen/") ? music_root : data_root);
  }
  return freed;
}

json::value modules_state() {
  auto root = local_data_root();
  if (root) {
    const auto list = load_modules_list(*root, modules_base_url());
    // The disk work is done before the lock is taken. `running` is then tested under the lock,
    // since a pass may have started meanwhile and its live statuses must not be overwritten.
    auto computed = compute_module_statuses(*root, list.files);
    const std::uint64_t disk = modules_disk_use(*root);
    const std::string dir = paths::string_from_lossy(*root);
    const std::string gen_dir = paths::string_from_lossy(links::musicgen_root_dir(*root));
    with_state([&](ModulesState& s) {
      if (s.running) return;
      s.dir = dir;
      s.gen_dir = gen_dir;
      s.ver = list.version;
      s.disk = disk;
      for (auto& m : computed) {
        auto old = std::find_if(s.mods.begin(), s.mods.end(), [&](const ModStatus& o) { return o.id == m.id; });
        // The disk yields only "ok", "pause" or "need", so the last failure would vanish at each
        // query. It is carried over until the files turn out complete.
        if (old != s.mods.end() && old->status == "err" && m.status != "ok") {
          m.status = "err";
          m.error = old->error;
          m.need = old->need;
        }
      }
      s.mods = std::move(computed);
    });
  }
  return json::to_value(state_snapshot());
}

// Goes upwards only: pausing gen_normal also pauses gen_best, but leaves gen_fast alone.
Outcome modules_pause(std::string_view id) {
  if (!is_gen_tier(id)) return std::unexpected(std::string("id"));
  auto root = local_data_root();
  if (!root) return std::unexpected(std::string("disk"));
  for (std::string_view d : tier_dependants(id)) {
    const std::string status = mod_status(d);
    if (status == "need" || status == "ok") continue;
    // The worker stops at its next check; the pass then writes the marker.
    if (being_written(status)) {
      request_halt(d, "pause");
      continue;
    }
    // The marker comes first because the pass checks it before it starts a module; the status only
    // informs the page.
    write_marker(*root, d, "pause");
    with_mod(d, [](ModStatus& m) {
      m.status = "pause";
      m.speed = 0;
    });
  }
  emit_modules_progress(true);
  return {};
}

Outcome modules_cancel(std::string_view id) {
  if (!is_gen_tier(id)) return std::unexpected(std::string("id"));
  auto root = local_data_root();
  if (!root) return std::unexpected(std::string("disk"));
  const auto list = load_modules_list(*root, modules_base_url());
  for (std::string_view t : tier_dependants(id)) {
    const std::string status = mod_status(t);
    if (status == "ok") continue;
    if (being_written(status)) {
      request_halt(t, "cancel");
      continue;
    }
    // Taking away the "want" marker first lets the refresh below report "need" instead of "wait"
    // while a pass is running.
    forget_module_download(*root, t, list.files);
    remove_module_files(*root, t, list.files);
    const std::string_view one[] = {t};
    refresh_module_statuses(*root, list.files, one);
  }
  emit_modules_progress(true);
  return {};
}

// The whole chain is checked under one lock before the first deletion, so "busy" means nothing was
// touched. An unknown id has an empty chain and frees 0 bytes.
std::expected<std::uint64_t, std::string> modules_delete(std::string_view id) {
  auto root = local_data_root();
  if (!root) return std::unexpected(std::string("disk"));
  const auto list = load_modules_list(*root, modules_base_url());
  const auto chain = tier_dependants(id);
  bool busy = false;
  with_state([&](ModulesState& s) {
    for (const auto& m : s.mods)
      if (std::find(chain.begin(), chain.end(), m.id) != chain.end() && being_written(m.status)) busy = true;
  });
  if (busy) return std::unexpected(std::string("busy"));
  // The service may hold the model files open, so it has to end before they are deleted.
  links::stop_musicgen_service();
  std::uint64_t freed = 0;
  for (std::string_view t : chain) {
    forget_module_download(*root, t, list.files);
    freed += remove_module_files(*root, t, list.files);
  }
  refresh_module_statuses(*root, list.files, chain);
  emit_modules_progress(true);
  log::line(fmt::format("modules: удалена модель {} ({} МБ)", id, freed / 1048576));
  return freed;
}

void register_modules_commands() {
  cmd::bind("modules_state", [](const cmd::Args&) -> cmd::Result { return modules_state(); });
  // A false reply is no error: it says that a pass is already running.
  cmd::bind("modules_install", [](const cmd::Args&) -> cmd::Result { return json::value(modules_install()); });
  cmd::bind("modules_want", [](const cmd::Args& a) { return reply_of(modules_want(a.str("id"))); });
  cmd::bind("modules_pause", [](const cmd::Args& a) { return reply_of(modules_pause(a.str("id"))); });
  cmd::bind("modules_cancel", [](const cmd::Args& a) { return reply_of(modules_cancel(a.str("id"))); });
  cmd::bind("modules_delete", [](const cmd::Args& a) -> cmd::Result {
    std::string id = a.str("id");
    if (!is_gen_tier(id)) return std::unexpected(std::string("id"));
    auto freed = modules_delete(id);
    if (!freed) return std::unexpected(freed.error());
    return json::value(*freed);
  });
}

}  // namespace tw::engine
