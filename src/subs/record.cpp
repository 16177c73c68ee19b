/*
 * Builds the page's record of a job from what its folder holds at that moment, without writing
 * anything back. load_subs_project combines project.json, the measures, the output files on disk
 * and the pipeline's running set; the listing functions apply it to the jobs folder and sort the
 * result. Values of an unexpected type fall back to defaults, so one damaged job does not keep the
 * others from being listed.
 */
#include "subs/record.h"

#include "core/json_record.h"
#include "core/paths.h"
#include "core/store.h"
#include "subs/jobs.h"
#include "subs/pipeline.h"

#include <algorithm>
#include <chrono>

namespace tw::subs {

namespace {

// Signed and unsigned storage are both accepted, as the JSON value may hold either. 1920 passes;
// -1, 4294967296 and the floating-point 1920.0 give 0.
std::uint32_t u32_of(const json::value& meta, std::string_view key) {
  if (!meta.is_object()) return 0;
  auto it = meta.get_object().find(key);
  if (it == meta.get_object().end()) return 0;
  const json::value& v = it->value();
  if (v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= 0xFFFFFFFFll)
    return static_cast<std::uint32_t>(v.get_int64());
  if (v.is_uint64() && v.get_uint64() <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v.get_uint64());
  return 0;
}

std::int64_t i64_of(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->value().is_int64()) return it->value().get_int64();
  return 0;
}

// Size above zero: the path's last-write second (0 before 1970), else none.
std::optional<std::uint64_t> non_empty_mtime(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec || size == 0) return std::nullopt;
  auto t = fs::last_write_time(p, ec);
  // The file exists and has content, so it still counts as output; only its time is unknown, and 0
  // stands for that.
  if (ec) return std::uint64_t{0};
  // file_clock has an epoch that depends on the platform, so the time is converted to the system
  // clock before seconds are counted.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(t).time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string text(const fs::path& p) { return paths::string_from_lossy(p); }

}  // namespace

SubsJobInfo load_subs_project(std::string_view id, const fs::path& dir) {
  json::object pj = load_project_json(dir);
  json::value meta = read_json_value_file(dir / "words.json");
  // timeline.json stands in only while words.json gives null, as before the words stage of a
  // timeline job.
  if (meta.is_null()) meta = read_json_value_file(dir / "timeline.json");

  std::string mov_key = json::text_of(pj, "mov");
  // The "mov" key, when set, is used as the whole path; otherwise the movie is looked for as
  // out.mov in the job folder.
  fs::path movie = mov_key.empty() ? dir / "out.mov" : fs::path(mov_key);
  // Titles come before clips and clips before the movie, so a folder holding several outputs
  // reports the first of these.
  fs::path out = regular_file(dir / "titles.json") ? dir / "titles.json"
                 : regular_file(dir / "clips.tsv") ? dir / "clips.tsv"
                                              : movie;
  fs::path movie_srt = movie;
  // Appended to the full name, not swapped for the extension: out.mov gives out.mov.srt.
  movie_srt += ".srt";

  SubsJobInfo r;
  r.id = std::string(id);
  r.dir = text(dir);
  r.name = json::text_of(pj, "name");
  r.media = json::text_of(pj, "media");
  r.created = created_of(pj, "created");
  r.recipe = json::text_of(pj, "recipe");
  r.running = is_subs_job_running(id);
  r.state = json::text_of(pj, "state");
  static constexpr std::string_view kStages[] = {"queue", "words", "phrases", "place", "render"};
  // When project.json holds one of these names but no worker has the id, the record says
  // "stopped". Only the record changes; project.json keeps its value.
  if (!r.running && std::find(std::begin(kStages), std::end(kStages), r.state) != std::end(kStages))
    r.state = "stopped";
  r.err = json::text_of(pj, "err");
  r.err_text = json::text_of(pj, "err_text");
  r.heuristic = json::flag_of(pj, "heuristic");
  r.dur = json::number_of(meta, "dur");
  r.w = u32_of(meta, "w");
  r.h = u32_of(meta, "h");
  r.fps = json::number_of(meta, "fps");
  // An empty output file is treated as no output, leaving both the path and the time at their
  // defaults.
  if (auto t = non_empty_mtime(out)) {
    r.out = text(out);
    r.out_mtime = *t;
  }
  if (non_empty_mtime(movie)) r.mov = text(movie);
  if (regular_file(dir / "subs.srt")) r.srt = text(dir / "subs.srt");
  else if (regular_file(movie_srt)) r.srt = text(movie_srt);
  r.kind = json::text_of(pj, "kind");
  // A project.json without a kind describes a job made from a media file.
  if (r.kind.empty()) r.kind = "file";
  r.project = json::text_of(pj, "project");
  r.timeline = json::text_of(pj, "timeline");
  r.placed = json::text_of(pj, "placed");
  r.place_err = json::text_of(pj, "place_err");
  r.lost_edits = i64_of(pj, "lost_edits");
  r.look_kind = json::text_of(pj, "look_kind");
  return r;
}

json::value subs_project_to_json(const SubsJobInfo& info) { return json::to_value(info); }

std::vector<SubsJobInfo> list_subs_projects() {
  std::vector<SubsJobInfo> out;
  std::error_code ec;
  // The error_code form keeps a missing or unreadable jobs folder from throwing; it yields an
  // empty list.
  fs::directory_iterator it(jobs_dir(), ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    // If the listing breaks off part way, the jobs read so far are still returned.
    if (ec) break;
    std::string name = paths::string_from_lossy(it->path().filename());
    // The folder's name serves as the job id, so entries without a project.json or with an
    // unacceptable name are passed over.
    if (!regular_file(it->path() / "project.json")) continue;
    if (!paths::sanitize_file_name(name)) continue;
    out.push_back(load_subs_project(name, it->path()));
  }
  return out;
}

std::vector<SubsJobInfo> subs_projects_sorted() {
  auto list = list_subs_projects();
  // Jobs with equal "created" values keep their listing order.
  std::stable_sort(list.begin(), list.end(),
                   [](const SubsJobInfo& a, const SubsJobInfo& b) { return a.created > b.created; });
  return list;
}

}  // namespace tw::subs
