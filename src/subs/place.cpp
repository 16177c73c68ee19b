/*
 * Puts a job's finished titles or rendered clips on the editor's timeline through a blocking
 * bridge task and writes the outcome to project.json. For titles, the arguments are gathered from
 * titles.json, timeline.json and the style folder, with frames rescaled and fonts installed on the
 * way; for clips, the editor gets the path of clips.tsv. The track name from the reply is stored
 * as "placed" and sent back with the next task, which ties repeated placings together. A failed
 * task changes only "place_err", so the earlier "placed" value survives it.
 */
#include "subs/place.h"

#include "core/folders.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/fonts.h"
#include "subs/bridge_tasks.h"
#include "subs/jobs.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tw::subs {

namespace {

constexpr const char* kTrackName = "Субтитры";
constexpr const char* kDefaultBin = "Tarnwick Субтитры";

// JSON has no infinity or NaN, so such results are sent as null.
json::value finite_or_null(double v) { return std::isfinite(v) ? json::value(v) : json::value(nullptr); }

// "lost_edits" of the editor's reply: a whole number that fits 64 signed bits, else 0.
std::int64_t lost_of(const json::value& reply) {
  // A number stored as floating point, such as 3.0, also counts as 0.
  json::value v = json_field_or_null(reply, "lost_edits");
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get_uint64());
  return 0;
}

// The track the editor reports, "Субтитры" when it names none.
std::string track_of(const json::value& reply) {
  json::value t = json_field_or_null(reply, "track");
  return t.is_string() ? std::string(t.get_string()) : std::string(kTrackName);
}

// Empty until a placing succeeds, and again after subs_unplace.
std::string placed_track(const fs::path& dir) { return json::text_of(load_project_json(dir), "placed"); }

void record_failure(const fs::path& dir, const std::string& error) {
  (void)update_project_json(dir, [&](json::object& o) { o["place_err"] = json::string(error); });
}

}  // namespace

json::array rescale_titles(json::array titles, double titles_fps, double timeline_fps) {
  // The negated test also turns away NaN rates. 23.976 against 23.98 differs by 0.004 and is left
  // alone; 23.976 against 24 differs by 0.024 and is rescaled, because over 1000 frames it already
  // adds up to one frame.
  if (!(titles_fps > 0 && timeline_fps > 0) || std::fabs(titles_fps - timeline_fps) <= 0.01) return titles;
  double factor = timeline_fps / titles_fps;
  if (factor == 1) return titles;
  for (json::value& t : titles) {
    if (!t.is_object()) continue;
    json::object& o = t.get_object();
    // A start may be frame 0, but a title must last at least one frame. From 24 to 30 fps the
    // factor is 1.25, so frame 10 becomes 12.5 and then 13; from 60 to 30 a length of 1 becomes
    // 0.5 and rounds to 1, while a length of 0 is raised to 1. Both keys are written to each title
    // object, even where one was absent.
    for (auto [key, least] : {std::pair{"frame", 0.0}, std::pair{"frames", 1.0}}) {
      double n = json::number_of(o, key);
      // std::round takes halves away from zero.
      o[key] = finite_or_null(std::max(std::round(n * factor), least));
    }
  }
  return titles;
}

json::array install_style_fonts(const fs::path& style_dir) {
  json::array out;
  std::string text = json::read_file((style_dir / "fonts.tsv").string()).value_or("");
  bool any = false;
  for (std::string_view line : text_lines(text)) {
    auto f = split_tabs(line);
    // The name becomes part of a path under "fonts", so one that sanitize_file_name turns down is
    // skipped.
    if (f.size() < 3 || !paths::sanitize_file_name(f[0])) continue;
    fs::path source = style_dir / "fonts" / fs::path(std::string(f[0]));
    if (!regular_file(source)) continue;
    auto target = platform::install_user_font(source, f[0]);
    // One font that cannot be installed does not stop the rest; it is just left out of the
    // returned list.
    if (!target) continue;
    any = true;
    out.push_back(json::string(target->string()));
  }
  // What the font registry is for elsewhere: the system's font list learns of them. A failure
  // leaves them in the list; the editor loads them from their paths.
  if (any) (void)platform::register_user_fonts();
  return out;
}

// Tolerates missing input: without clips the title list is empty, without a template "tpl" is an
// empty string, and without a data root "drb" and "fonts" are empty. Calling it has a side effect,
// since the fonts are installed here.
json::object titles_task_args(const fs::path& dir, bool keep) {
  json::value timeline = read_json_value_file(dir / "timeline.json");
  json::value titles = read_json_value_file(dir / "titles.json");
  // Without a data root there is no style folder: nothing is taken from the working folder.
  std::optional<fs::path> style_dir;
  if (auto root = local_data_root()) style_dir = *root / "subs";

  json::array clips;
  if (json::value c = json_field_or_null(titles, "clips"); c.is_array()) clips = std::move(c.get_array());
  json::value tpl = titles.is_object() && titles.get_object().contains("template") ? titles.get_object().at("template")
                                                                                  : json::value(json::string());
  std::string bin = kDefaultBin;
  // A "bin" string in styles.json replaces the default; any other type is ignored.
  if (style_dir)
    if (json::value b = json_field_or_null(read_json_value_file(*style_dir / "styles.json"), "bin"); b.is_string())
      bin = std::string(b.get_string());

  json::object args;
  args["titles"] = rescale_titles(std::move(clips), json::number_of(titles, "fps"), json::number_of(timeline, "fps"));
  args["tpl"] = std::move(tpl);
  args["tbin"] = json::string(bin);
  args["drb"] = json::string(style_dir ? (*style_dir / "Tarnwick Субтитры.drb").string() : std::string());
  args["fonts"] = style_dir ? install_style_fonts(*style_dir) : json::array();
  args["keep"] = keep;
  args["name"] = kTrackName;
  args["track"] = json::string(placed_track(dir));
  return args;
}

// The caller is not told of a failure, so a pipeline job whose titles were made still ends as
// "done", with the reason in "place_err".
void subs_place_titles(std::string_view id, const fs::path& dir, bool keep) {
  auto r = subs_bridge_sync("titles", titles_task_args(dir, keep));
  if (!r) {
    log::line(fmt::format("subs: {} — не поставились на таймлайн: {}", id, r.error()));
    record_failure(dir, r.error());
    return;
  }
  std::string track = r->is_object() ? track_of(*r) : std::string(kTrackName);
  json::value kept = json_field_or_null(*r, "kept_edits");
  bool has_kept = r->is_object() && r->get_object().contains("kept_edits");
  std::int64_t lost = lost_of(*r);
  (void)update_project_json(dir, [&](json::object& o) {
    o["placed"] = json::string(track);
    o["place_err"] = "";
    // Stored in whatever JSON form the editor sent, unlike "lost_edits", which is reduced to an
    // integer.
    o["kept_edits"] = has_kept ? kept : json::value(0);
    o["lost_edits"] = lost;
  });
}

void subs_place_result(std::string_view id, const fs::path& dir) {
  json::value timeline = read_json_value_file(dir / "timeline.json");
  json::object args;
  args["clips"] = json::string((dir / "clips.tsv").string());
  // Passed on as found in timeline.json, with 0 standing for an unknown rate.
  args["fps"] = timeline.is_object() && timeline.get_object().contains("fps") ? timeline.get_object().at("fps")
                                                                             : json::value(0);
  args["track"] = json::string(placed_track(dir));
  auto r = subs_bridge_sync("place", args);
  if (!r) {
    log::line(fmt::format("subs: {} — клипы не поставились на таймлайн: {}", id, r.error()));
    record_failure(dir, r.error());
    return;
  }
  std::string track = track_of(*r);
  (void)update_project_json(dir, [&](json::object& o) {
    o["placed"] = json::string(track);
    o["place_err"] = "";
    // Rendered clips carry no text edits, so a count left by an earlier titles placing is reset.
    o["lost_edits"] = 0;
  });
}

void subs_place_for_look(std::string_view id, const fs::path& dir, bool keep) {
  // "look_kind" is written by the pipeline after a successful render ("fx") or titles run
  // ("live"), so this follows what was last made, not the recipe now chosen.
  if (json::text_of(load_project_json(dir), "look_kind") == "fx") subs_place_result(id, dir);
  else subs_place_titles(id, dir, keep);
}

}  // namespace tw::subs
