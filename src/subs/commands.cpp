#include "subs/commands.h"

#include "commands/registry.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/try.h"
#include "platform/trash.h"
#include "subs/create.h"
#include "subs/engine.h"
#include "subs/jobs.h"
#include "subs/pipeline.h"
#include "subs/place.h"
#include "subs/record.h"
#include "subs/styles.h"
#include "subs/timeline.h"

#include <exception>
#include <fmt/format.h>

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;
using namespace subs;

Result null_or(const std::expected<void, std::string>& r) {
  TW_TRY(r);
  return json::value(nullptr);
}

// A body whose failure the page must never see as an error: it gets `fallback` instead, and the
// failure goes to the panic hook.
Result or_fallback(std::string_view command, const std::function<json::value()>& body, json::value fallback) {
  try {
    return body();
  } catch (const log::Panic& p) {
    log::report_panic(p.where, p.message);
  } catch (const std::exception& e) {
    log::report_panic(fmt::format("command {}", command), e.what());
  } catch (...) {
    log::report_panic(fmt::format("command {}", command), "");
  }
  return fallback;
}

Result job_or(const std::expected<SubsJobInfo, std::string>& r) {
  return subs_project_to_json(TW_TRY(r));
}

Result project(const Args& a) {
  auto dir = TW_TRY(subs_job_dir(a.str("id")));
  return subs_project_to_json(load_subs_project(a.str("id"), dir));
}

Result delete_job(const Args& a) {
  const std::string& id = a.str("id");
  auto dir = TW_TRY(subs_job_dir(id));
  stop_subs_job(id);
  close_subs_edit_session(id);
  if (int e = platform::trash_put(dir)) return std::unexpected(fmt::format("trash {}", e));
  return json::value(nullptr);
}

Result cancel(const Args& a) {
  if (!paths::sanitize_file_name(a.str("id"))) return std::unexpected(std::string("bad_id"));
  stop_subs_job(a.str("id"));
  return json::value(nullptr);
}

Result restyle(const Args& a) {
  const std::string& id = a.str("id");
  const std::string& recipe = a.str("recipe");
  auto dir = TW_TRY(subs_job_dir(id));
  if (!is_valid_recipe(recipe)) return std::unexpected(std::string("bad_recipe"));
  (void)update_project_json(dir, [&](json::object& o) { o["recipe"] = json::string(recipe); });
  if (json::text_of(load_project_json(dir), "state") == "new") return json::value(nullptr);
  RunMode mode = !present(dir / "words.json") || !present(dir / "resp.txt") ? RunMode::full
                 : present(dir / "titles.json")                            ? RunMode::restyle
                                                                           : RunMode::rebuild;
  return null_or(spawn_subs_job_thread(id, mode, recipe));
}

Result start_again(const Args& a, RunMode mode) {
  TW_TRY(subs_job_dir(a.str("id")));
  return null_or(spawn_subs_job_thread(a.str("id"), mode, std::nullopt));
}

Result start_media(const Args& a) {
  auto id = TW_TRY(create_subs_project(a.str("media"), a.opt_str("recipe"), a.opt_bool("run").value_or(true)));
  return json::value(json::string(id));
}

Result frame(const Args&) {
  return TW_TRY(subs_frame_body());
}

}  // namespace

void register_subs_commands() {
  cmd::bind("subs_projects", [](const Args&) -> Result {
    return or_fallback("subs_projects", [] {
      json::array out;
      for (const auto& r : subs_projects_sorted()) out.push_back(subs_project_to_json(r));
      return json::value(std::move(out));
    }, json::array());
  });
  cmd::bind("subs_project", project);
  cmd::bind("subs_status", [](const Args&) -> Result {
    return or_fallback("subs_status", [] { return json::value(subs_status_object()); }, nullptr);
  });
  cmd::bind("subs_styles", [](const Args&) -> Result {
    return or_fallback("subs_styles", [] { return json::value(subs_styles_list()); }, json::array());
  });
  cmd::bind("subs_delete", delete_job);
  cmd::bind("subs_cancel", cancel);
  cmd::bind("subs_restyle", restyle);
  cmd::bind("subs_resume", [](const Args& a) { return start_again(a, RunMode::full); });
  cmd::bind("subs_render", [](const Args& a) {
    return start_again(a, a.opt_bool("mov").value_or(false) ? RunMode::movie : RunMode::rebuild);
  });
  cmd::bind("subs_start", start_media);
  cmd::bind("subs_timeline", [](const Args&) -> Result {
    json::object panic;
    panic["ok"] = false;
    panic["err"] = "panic";
    return or_fallback("subs_timeline", subs_timeline_body, panic);
  });
  cmd::bind("subs_attach", [](const Args&) { return job_or(subs_attach_body()); });
  cmd::bind("subs_frame", frame);
  register_subs_place_commands();
}

}  // namespace tw
