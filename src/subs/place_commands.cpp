// The page's commands that put a finished job on the editor's timeline and take it off, hand out
// its SRT text, and open, use and close its edit session.
#include "commands/registry.h"
#include "core/paths.h"
#include "core/store.h"
#include "engine/stop.h"
#include "subs/engine.h"
#include "subs/bridge_tasks.h"
#include "subs/edit_session.h"
#include "subs/jobs.h"
#include "subs/pipeline.h"
#include "subs/place.h"
#include "subs/record.h"
#include "subs/srt.h"
#include "subs/timeline.h"

namespace tw::subs {

namespace {

using cmd::Args;
using cmd::Result;

Result fail(std::string code) { return std::unexpected(std::move(code)); }

// Reads the job folder again, so the page receives the state as it stands after the command's own
// updates.
Result record(std::string_view id, const fs::path& dir) { return subs_project_to_json(load_subs_project(id, dir)); }

Result place(const Args& a) {
  const std::string& id = a.str("id");
  auto dir = subs_job_dir(id);
  if (!dir) return fail(dir.error());
  // One of the two outputs is enough: titles.json comes from a live look, clips.tsv from an
  // effects look.
  if (!regular_file(*dir / "titles.json") && !regular_file(*dir / "clips.tsv")) return fail("no_out");
  // A running worker does its own placing and rewrites the same files, so the command is refused
  // with "busy" while the id is in the running set.
  if (is_subs_job_running(id)) return fail("busy");
  if (auto e = subs_refresh_timeline_words(*dir)) return fail(e->code);
  // A failure of the bridge task is not returned here: the command still succeeds, and the page
  // must look at "place_err" in the record.
  subs_place_for_look(id, *dir, /*keep=*/true);
  return record(id, *dir);
}

Result unplace(const Args& a) {
  const std::string& id = a.str("id");
  auto dir = subs_job_dir(id);
  if (!dir) return fail(dir.error());
  json::object args;
  args["track"] = json::string(json::text_of(load_project_json(*dir), "placed"));
  args["clips"] = json::string((*dir / "clips.tsv").string());
  auto r = subs_bridge_sync("remove", args);
  // On failure "placed" keeps its track name, so the command can be tried again with the same
  // track.
  if (!r) return fail(r.error());
  (void)update_project_json(*dir, [](json::object& o) { o["placed"] = ""; });
  return record(id, *dir);
}

Result srt(const Args& a) {
  auto text = subs_srt_text(a.str("id"));
  if (!text) return fail(text.error());
  return json::value(json::string(*text));
}

Result edit_open(const Args& a) { return subs_edit_open(a.str("id")); }

Result edit_close(const Args& a) {
  auto r = subs_edit_close(a.str("id"));
  if (!r) return fail(r.error());
  // Closing has nothing to hand back, so success is a JSON null.
  return json::value(nullptr);
}

Result edit_api(const Args& a) { return subs_edit_api(a.str("id"), a.str("path"), a.opt_json("body")); }

}  // namespace

void register_subs_place_commands() {
  cmd::bind("subs_place", place);
  cmd::bind("subs_unplace", unplace);
  cmd::bind("subs_srt", srt);
  cmd::bind("subs_edit_open", edit_open);
  cmd::bind("subs_edit_close", edit_close);
  cmd::bind("subs_edit_api", edit_api);
  // Before module files change: every job's engine and every edit server ended, and waited for.
  engine::set_stop_hook(engine::StopSlot::subtitle_jobs, [] {
    // Walks the ids that have an engine process, not the running set, so a worker still waiting
    // for the run lock is not in this list unless it has an engine.
    for (const auto& id : running_engine_ids()) stop_subs_job(id);
  });
  engine::set_stop_hook(engine::StopSlot::subtitle_editors, close_all_subs_edit_sessions);
}

}  // namespace tw::subs
