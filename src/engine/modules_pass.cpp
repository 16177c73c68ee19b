/*
 * Runs the refresh passes on one detached thread and starts them on request. A pass takes the
 * feed's list, or the saved or built-in one when the fetch fails, publishes the statuses, then
 * gives each enabled module's missing rows to the install worker in the order of kModuleIds. The
 * `running` flag admits one thread; a modules_want that finds it set raises the rerun flag
 * instead, for another pass. Pauses and cancels of a module in work arrive as a halt request,
 * which the pass carries out after the worker has returned "halt".
 */
#include "engine/modules_commands.h"

#include "core/folders.h"
#include "core/http.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "engine/modules_links.h"
#include "engine/modules_state.h"
#include "engine/modules_worker.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace tw::engine {

namespace {

using namespace std::chrono_literals;

// The sound-analysis cache of the older folder layout, copied once into the data root.
void move_old_analysis_cache(const fs::path& root) {
  auto old_root = cutfold_local_dir();
  if (!old_root || old_root->lexically_normal() == root.lexically_normal()) return;
  const fs::path old_cache = *old_root / "cache";
  const fs::path cache = root / "cache";
  std::error_code ec;
  if (fs::is_directory(old_cache / "sfx", ec) && !fs::exists(cache / "sfx", ec)) {
    // Copied under another name and renamed at the end, so "sfx" appears only when complete. A
    // part folder left by an interrupted copy is cleared first, and a failed copy is tried again
    // by the next pass.
    const fs::path part = cache / "sfx.part";
    fs::remove_all(part, ec);
    bool moved = false;
    if (copy_folder_tree(old_cache / "sfx", part)) {
      fs::rename(part, cache / "sfx", ec);
      moved = !ec;
    }
    if (moved) log::line("modules: разбор звуков перенесён из старой папки");
    else fs::remove_all(part, ec);
  }
  if (fs::is_regular_file(old_cache / "tags.json", ec) && !fs::exists(cache / "tags.json", ec)) {
    fs::create_directories(cache, ec);
    fs::copy_file(old_cache / "tags.json", cache / "tags.json", ec);
  }
}

// The feed's manifest, or the failure word "net" or "none".
std::expected<ModulesList, std::string> fetch_feed(const fs::path& root, const std::string& base) {
  http::Settings s;
  s.connect_timeout = 10s;
  s.timeout = 20s;
  auto client = http::Client::build(s);
  if (!client) return std::unexpected(std::string("net"));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  auto r = client->get(links::modules_feed_url(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  if (!r) return std::unexpected(std::string("net"));
  if (r->status == 404) return std::unexpected(std::string("none"));
  if (r->status < 200 || r->status > 299) return std::unexpected(std::string("net"));
  if (paths::utf8_lossy(r->body) != r->body) return std::unexpected(std::string("net"));
  auto lead = r->body.find_first_not_of(" \t\r\n\f\v");
  // A server may answer an unknown address with an HTML page and a success code; a leading "<" is
  // therefore treated like a 404.
  if (lead != std::string::npos && r->body[lead] == '<') return std::unexpected(std::string("none"));
  // Only a body that parses replaces the saved list, so a bad answer leaves the previous one for
  // offline use.
  auto list = parse_modules_manifest(r->body, base);
  if (!list) return std::unexpected(std::string("net"));
  (void)store::write_atomic(root / "modules_list.txt", r->body);
  return std::move(*list);
}

// The page sees "none", "offline" or, when the feed was read, an empty text.
std::string net_text(const std::optional<std::string>& word) {
  if (!word) return {};
  return *word == "none" ? "none" : "offline";
}

void modules_thread() {
  try {
    // exchange reads and clears the flag in one step, so several requests during a pass lead to
    // one more pass, not one each.
    do refresh_modules();
    while (modules_rerun().exchange(false));
  } catch (const std::exception& e) {
    log::report_panic("modules thread", e.what());
  } catch (...) {
    log::report_panic("modules thread", "");
  }
  // Also reached after an exception; if the flag stayed set, modules_install would never start a
  // thread again.
  with_state([](ModulesState& s) { s.running = false; });
  emit_modules_progress(true);
}

}  // namespace

void refresh_modules() {
  auto root_opt = local_data_root();
  if (!root_opt) return;
  const fs::path root = *root_opt;
  std::error_code ec;
  fs::create_directories(root / "dl", ec);
  if (ec) return;
  move_old_analysis_cache(root);

  const std::string base = modules_base_url();
  std::optional<std::string> feed_word;
  ModulesList list;
  if (auto feed = fetch_feed(root, base)) list = std::move(*feed);
  else {
    feed_word = feed.error();
    list = load_modules_list(root, base);
  }
  // Needed for the feed's list; the loaded list is merged already, and a second merge does not
  // change it.
  list.files = merge_gen_manifest(std::move(list.files), base);
  const std::vector<ModuleFile>& rows = list.files;

  with_state([&](ModulesState& s) {
    s.dir = paths::string_from_lossy(root);
    s.gen_dir = paths::string_from_lossy(links::musicgen_root_dir(root));
    s.ver = list.version;
    s.net = net_text(feed_word);
    // Computed with the state lock held, which works because compute_module_statuses takes no lock
    // of its own.
    s.mods = compute_module_statuses(root, rows);
    for (auto& m : s.mods)
      if (m.status != "ok" && m.status != "pause" && module_enabled(root, m.id)) m.status = "wait";
  });
  emit_modules_progress(true);

  InstalledModules installed = load_installed_modules(root);
  for (std::string_view id : kModuleIds) {
    // Read again for each module, so a pause or cancel made while it was still queued takes effect
    // here.
    if (!module_enabled(root, id) || has_marker(root, id, "pause")) continue;
    std::vector<ModuleFile> missing;
    bool any = false;
    for (const auto& r : rows) {
      if (r.id != id) continue;
      any = true;
      if (!module_file_installed(root, r, installed)) missing.push_back(r);
    }
    if (!any) {
      // Having no rows is normal for "subs", which is then simply not listed; for the others it is
      // an error.
      if (id != "subs") {
        with_mod(id, [](ModStatus& m) {
          m.status = "err";
          m.error = "none";
        });
        emit_modules_progress(true);
      }
      continue;
    }
    if (missing.empty()) continue;

    // The generation rows come from their own manifest, so a feed failure says nothing about them
    // and is not passed on.
    const std::optional<std::string> word = is_gen_tier(id) ? std::nullopt : feed_word;
    auto done = run_modules_install(root, id, missing, installed, word);
    if (!done && done.error() == "halt") {
      auto halt = take_halt_request();
      // Files are deleted only now, because the worker has returned and no longer writes them.
      if (halt && halt->action == "cancel") {
        forget_module_download(root, id, rows);
        remove_module_files(root, id, rows);
      } else if (halt) {
        write_marker(root, id, "pause");
      }
      // With no request left, the pause was taken back by a resume: the module stays queued
      // for the pass that the resume asked for.
      const std::string_view one[] = {id};
      refresh_module_statuses(root, rows, one);
      emit_modules_progress(true);
      continue;
    }
    if (!done) log::line(fmt::format("modules: {} — {}", id, done.error()));
    with_mod(id, [&](ModStatus& m) {
      m.speed = 0;
      if (done) {
        m.status = "ok";
        m.done = m.size;
        m.error.clear();
      } else {
        m.status = "err";
        m.error = done.error();
      }
    });
    emit_modules_progress(true);
    // With the feed reachable, any failure ends the pass. With the feed down, "net" on one module
    // still lets the next one try, but "sha", "disk" and "space" end the pass in both cases.
    const bool go_on = done || (feed_word && done.error() != "sha" && done.error() != "disk" && done.error() != "space");
    if (!go_on) {
      // The pass will not reach the queued modules any more, so they must not go on showing
      // "wait".
      with_state([](ModulesState& s) {
        for (auto& m : s.mods)
          if (m.status == "wait") m.status = "need";
      });
      break;
    }
  }
  const std::uint64_t disk = modules_disk_use(root);
  with_state([&](ModulesState& s) { s.disk = disk; });
}

bool modules_install() {
  bool started = false;
  // Test and set happen under one lock, so two callers at once cannot both start a thread.
  with_state([&](ModulesState& s) {
    if (s.running) return;
    s.running = true;
    started = true;
  });
  if (started) std::thread(modules_thread).detach();
  return started;
}

Outcome modules_want(std::string_view id) {
  if (!is_gen_tier(id)) return std::unexpected(std::string("id"));
  auto root = local_data_root();
  std::error_code ec;
  if (!root) return std::unexpected(std::string("disk"));
  fs::create_directories(*root, ec);
  if (ec) return std::unexpected(std::string("disk"));
  const auto prereqs = tier_prerequisites(id);
  // A pause or cancel not yet taken would otherwise still be carried out on a tier the user has
  // just asked for.
  clear_halt_for(prereqs);
  // The tier itself is included: gen_best marks all three as wanted, gen_fast only itself.
  for (std::string_view p : prereqs) {
    write_marker(*root, p, "want");
    remove_marker(*root, p, "pause");
    with_mod(p, [](ModStatus& m) {
      if (m.status == "ok") return;
      m.status = "wait";
      m.error.clear();
    });
  }
  for (std::string_view d : tier_dependants(id)) {
    // Higher tiers resume only if they were wanted and really paused, which remove_marker tells by
    // returning true. The tier itself is skipped, as its pause marker went above.
    if (!has_marker(*root, d, "want") || !remove_marker(*root, d, "pause")) continue;
    with_mod(d, [](ModStatus& m) {
      if (m.status != "ok") m.status = "wait";
    });
  }
  emit_modules_progress(true);
  // A running pass may already be past this tier, so it is asked to go round once more.
  if (!modules_install()) modules_rerun().store(true);
  return {};
}

}  // namespace tw::engine
