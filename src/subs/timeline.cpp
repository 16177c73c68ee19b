/*
 * Links the timeline open in the editor to a job folder. The bridge's description supplies the
 * project and timeline names, and the id made from them is also the folder name under jobs_dir();
 * the query and the attach derive it the same way, so they meet at the same job. The timeline.json
 * saved at attach is the baseline a later refresh compares with the editor. The frame export uses
 * no job.
 */
#include "subs/timeline.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/try.h"
#include "subs/bridge_tasks.h"
#include "subs/jobs.h"

#include <atomic>
#include <mutex>

namespace tw::subs {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

json::value field_or_null(const json::value& v, std::string_view key) { return json_field_or_null(v, key); }

std::string os_text(const std::error_code& ec) { return paths::format_error_text(ec); }

}  // namespace

// Forbidden characters turn into spaces first, so the second pass folds them together with their
// neighbours: "A: B" becomes "A", two spaces and "B", then "A B".
std::string clean_name_part(std::string_view s) {
  std::u32string u = paths::to_scalars(s);
  for (char32_t& c : u)
    if (is_control(c) || std::u32string_view(U"\\/:*?<>|\"").find(c) != std::u32string_view::npos) c = U' ';
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : u) {
    if (paths::is_white_space(c)) {
      // A space is written only ahead of a later kept character, which trims both ends.
      pending_space = !out.empty();
      continue;
    }
    // Leaves pending_space as it is, so a format character between two words does not swallow
    // their space.
    if (paths::is_format_char(c)) continue;
    if (pending_space) out += U' ';
    pending_space = false;
    out += c;
  }
  return paths::from_scalars(out);
}

std::string timeline_job_name(std::string_view project, std::string_view timeline) {
  std::string p = clean_name_part(project), t = clean_name_part(timeline);
  std::string name = p.empty() ? t : p + " — " + t;
  std::u32string u = paths::to_scalars(name);
  // Counts code points, so no UTF-8 sequence is split. A project of 60 and a timeline of 80 make
  // 60 + 3 + 80 = 143, of which the timeline keeps its first 47; names that differ only after that
  // share a job.
  if (u.size() > 110) u.resize(110);
  name = std::string(text::trim_white_space(paths::from_scalars(u)));
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (paths::sanitize_file_name(name)) return name;
  return "Таймлайн";
}

std::string timeline_signature(const json::value& tl) {
  json::array a;
  a.push_back(field_or_null(tl, "segments"));
  a.push_back(field_or_null(tl, "dur"));
  a.push_back(field_or_null(tl, "fps"));
  return json::write(a);
}

std::optional<SubsEngineError> subs_refresh_timeline_words(const fs::path& dir) {
  json::object p = load_project_json(dir);
  auto t = subs_bridge_sync("timeline", {});
  if (!t) {
    if (t.error() == "offline") return SubsEngineError{"offline", "offline"};
    return SubsEngineError{"bridge", t.error()};
  }
  // Names are compared as the editor gives them, uncleaned, so of two differently named timelines
  // that share a job folder only the recorded one passes.
  if (json::text_of(p, "project") != json::text_of(*t, "project") || json::text_of(p, "timeline") != json::text_of(*t, "name"))
    return SubsEngineError{"other_timeline", ""};
  json::value old = read_json_value_file(dir / "timeline.json");
  // Without a stored description there is nothing to compare and the words stay. They are removed
  // before the new description is written: if the run stops in between, the old signature still
  // differs next time and the clearing repeats.
  if (!old.is_null() && timeline_signature(old) != timeline_signature(*t)) {
    std::error_code ec;
    fs::remove(dir / "words.json", ec);
    fs::remove(dir / "resp.txt", ec);
    clear_phrases_ok(dir);
    log::line("subs: таймлайн перемонтирован — слова заново");
  }
  (void)write_json_file(dir / "timeline.json", *t);
  return std::nullopt;
}

json::value subs_timeline_body() {
  json::object out;
  auto t = subs_bridge_sync("timeline", {});
  if (!t) {
    out["ok"] = false;
    out["err"] = json::string(t.error());
    return out;
  }
  std::string id = timeline_job_name(json::text_of(*t, "project"), json::text_of(*t, "name"));
  fs::path dir = jobs_dir() / id;
  std::error_code ec;
  json::value proj = nullptr;
  if (fs::is_regular_file(dir / "project.json", ec)) proj = subs_project_to_json(load_subs_project(id, dir));
  out["ok"] = true;
  out["tl"] = std::move(*t);
  out["id"] = json::string(id);
  out["proj"] = std::move(proj);
  return out;
}

std::expected<SubsJobInfo, std::string> subs_attach_body() {
  auto t = TW_TRY(subs_bridge_sync("timeline", {}));
  std::string project = json::text_of(t, "project"), timeline = json::text_of(t, "name");
  std::string id = timeline_job_name(project, timeline);
  fs::path dir = jobs_dir() / id;
  {
    // Two attaches of one timeline make the job once.
    std::lock_guard g(project_lock(dir));
    std::error_code ec;
    if (!fs::is_regular_file(dir / "project.json", ec)) {
      fs::create_directories(dir, ec);
      if (ec) return std::unexpected(os_text(ec));
      TW_TRY(write_json_file(dir / "timeline.json", t));
      json::object pj;
      pj["kind"] = "timeline";
      pj["project"] = json::string(project);
      pj["timeline"] = json::string(timeline);
      pj["name"] = json::string(timeline);
      pj["created"] = unix_now();
      pj["recipe"] = "";
      pj["state"] = "new";
      pj["media"] = "";
      // Written last, because project.json is what marks the job as made: if an earlier step
      // fails, the next attach goes through all of them again.
      TW_TRY(save_project_json(dir, pj));
    }
  }
  return load_subs_project(id, dir);
}

std::expected<json::value, std::string> subs_frame_body() {
  static std::atomic<std::uint64_t> counter{0};
  auto root = local_data_root();
  if (!root) return std::unexpected(std::string("disk"));
  fs::path folder = *root / "subs_frame";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_text(ec));
  // Calls alternate between two names, so the file handed out by the previous call is left alone
  // by the next one.
  fs::path still = folder / ((counter.fetch_add(1) & 1) == 0 ? "frame0.jpg" : "frame1.jpg");
  // Clears the old export, so that the existence test below speaks for this call.
  fs::remove(still, ec);
  json::object args;
  args["path"] = json::string(paths::string_from_lossy(still));
  auto r = TW_TRY(subs_bridge_sync("frame", args));
  if (!fs::exists(still, ec)) return std::unexpected(std::string("frame"));
  json::object out;
  out["path"] = json::string(paths::string_from_lossy(still));
  out["tc"] = field_or_null(r, "tc");
  return out;
}

}  // namespace tw::subs
