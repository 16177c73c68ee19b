// The job record the page gets for each subtitle job, computed afresh from the job folder: its
// project.json, its output files, the measures in words.json (else timeline.json) and whether its
// worker runs.
#pragma once

#include "core/json.h"

#include <boost/describe.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::subs {

namespace fs = std::filesystem;

struct SubsJobInfo {
  std::string id;
  std::string dir;
  std::string name;
  std::string media;
  std::uint64_t created = 0;
  std::string recipe;
  std::string state;
  std::string err;
  std::string err_text;
  bool heuristic = false;
  double dur = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  double fps = 0;
  std::string out;
  std::string mov;
  std::string srt;
  std::uint64_t out_mtime = 0;
  bool running = false;
  std::string kind;
  std::string project;
  std::string timeline;
  std::string placed;
  std::string place_err;
  std::int64_t lost_edits = 0;
  std::string look_kind;
};
// The field order is the order of the record's keys.
BOOST_DESCRIBE_STRUCT(SubsJobInfo, (),
                      (id, dir, name, media, created, recipe, state, err, err_text, heuristic, dur, w, h,
                       fps, out, mov, srt, out_mtime, running, kind, project, timeline, placed, place_err,
                       lost_edits, look_kind))

// Never fails: missing or unreadable files give the defaults.
SubsJobInfo load_subs_project(std::string_view id, const fs::path& dir);
json::value subs_project_to_json(const SubsJobInfo& info);

// Every job of the jobs folder, in listing order; empty when the folder cannot be listed.
std::vector<SubsJobInfo> list_subs_projects();
// The same, newest first ("created", largest first, a stable sort).
std::vector<SubsJobInfo> subs_projects_sorted();

}  // namespace tw::subs
