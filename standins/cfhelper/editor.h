// `cfhelper editor <job folder> <edit folder> <styles> <media | - | -open>`: the subtitle job's
// edit server. It listens on 127.0.0.1 at a port of the system's choosing, writes "PORT <n>" on
// standard output once it does, and serves the job's words and phrases until it is terminated:
//
//   GET  /api/state    {"job": {fps, w, h, look, media}, "dur", "words": [{w, t, o}], "events"}
//   GET  /api/status   the render's status: {"state": "idle" | "render" | "done" | "error", ...}
//   POST /api/apply    {"words", "events"}: the corrected job; its titles or clips are made again
//   GET|POST /api/preview   {"phrases", "srt"} of the job, or of a {"words", "events"} body
//
// Every request must carry the session's secret (environment TS_CORVEL_EDIT_SECRET) in the header
// X-Corvel-Edit-Secret and the Host 127.0.0.1:<port>; others get 403, decided from the head before
// any body is read. Without a secret the server does not start. A render writes <edit folder>/status.json: {"state": "render", "pct"}, then
// {"state": "done", "pct": 1, "changed"} or {"state": "error", "error"}.
//
// <styles> is the style folder or its catalog.tsv. CFHELPER_EDITOR_SCENARIO makes the server
// misbehave for the program's tests: "die_in_render" (exit 3 once the render status is written),
// "slow_render=MS" (the render waits MS ms first).
#pragma once

#include <boost/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace cfh::editor {

namespace fs = std::filesystem;
namespace json = boost::json;

int editor_main(int argc, char** argv);

// A reply: HTTP status and JSON body.
struct Reply {
  unsigned status = 200;
  json::value body;
};

// The job being edited, shared by the connections and the render thread.
class Job {
 public:
  Job(fs::path dir, fs::path styles, std::string media);

  Reply state();
  Reply status();
  Reply apply(const json::value& body);
  Reply preview(const json::value* body);

 private:
  void render(std::size_t changed);
  void write_status(const json::object& s);

  fs::path dir_, styles_;
  std::string media_;
  std::mutex m_;
  bool rendering_ = false;
  json::object status_{{"state", "idle"}};
};

}  // namespace cfh::editor
