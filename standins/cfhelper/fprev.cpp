// `cfhelper fprev`: the preview service. JSON-lines requests {cmd, path, key, out, id} on standard
// input, replies and progress lines on standard output; the work is done by ffprobe and ffmpeg.
// Requests run on a few threads at once, so a long view does not hold up posters.
#include "fprev.h"

#include "audio.h"
#include "protocol.h"
#include "tools.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <expected>
#include <iostream>
#include <mutex>
#include <thread>

namespace cfh::fprev {

namespace {

constexpr const char* kVersion = "1.0.0";
constexpr int kWorkers = 3;
constexpr int kPosterBox = 480;   // posters fit in a square of this side
constexpr int kSpriteFrames = 10, kSpriteWidth = 160;
constexpr int kScrubCols = 10, kScrubWidth = 160, kScrubMax = 100;
constexpr int kLoopCols = 6, kLoopWidth = 200, kLoopFps = 8, kLoopMax = 24;
constexpr double kLoopSeconds = 3.0;
constexpr double kPreviewSeconds = 20.0;

using Result = std::expected<json::object, std::string>;

std::mutex g_log_mu;
void log_line(const std::string& s) {
  std::lock_guard lk(g_log_mu);
  std::cerr << s << '\n' << std::flush;
}

// ---- what ffprobe says of a file ----

// The demuxers of single pictures (and GIFs, which the library counts among them).
bool still_format(std::string_view format) {
  return format == "image2" || format == "gif" || format.ends_with("_pipe");
}

struct Facts {
  std::string format;  // format_name
  bool still = false, audio = false, alpha = false;
  int w = 0, h = 0;    // the first video stream's coded size
  int shown_w = 0, shown_h = 0;  // as it is shown (rotation applied)
  double fps = 0, dur = 0;
  std::string codec, pix_fmt;
};

double number_of(const json::value* v) {
  if (!v) return 0;
  if (v->is_string()) return std::atof(std::string(v->get_string()).c_str());
  if (v->is_number()) return v->to_number<double>();
  return 0;
}

double rate_of(const json::value* v) {
  if (!v || !v->is_string()) return 0;
  std::string s(v->get_string());
  auto slash = s.find('/');
  if (slash == std::string::npos) return std::atof(s.c_str());
  double num = std::atof(s.substr(0, slash).c_str()), den = std::atof(s.substr(slash + 1).c_str());
  return den > 0 ? num / den : 0;
}

bool has_alpha(std::string_view pf) {
  for (std::string_view a : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya8", "ya16", "rgba64", "bgra64"})
    if (pf.starts_with(a)) return true;
  return false;
}

int rotation_of(const json::object& s) {
  if (const json::value* sd = s.if_contains("side_data_list"); sd && sd->is_array())
    for (const auto& e : sd->get_array())
      if (e.is_object())
        if (const json::value* r = e.get_object().if_contains("rotation")) return int(number_of(r));
  if (const json::value* t = s.if_contains("tags"); t && t->is_object())
    if (const json::value* r = t->get_object().if_contains("rotate")) return int(number_of(r));
  return 0;
}

std::expected<Facts, std::string> probe(const fs::path& ffprobe, const std::string& path) {
  ToolRun r = run_tool_capture(ffprobe, {"-v", "error", "-pattern_type", "none", "-print_format", "json",
                                         "-show_format", "-show_streams", "-i", path});
  if (r.code != 0) return std::unexpected("probe: " + (r.err_tail.empty() ? std::string("unreadable") : r.err_tail));
  std::error_code ec;
  json::value v = json::parse(r.out, ec);
  if (ec || !v.is_object()) return std::unexpected(std::string("probe: no answer"));
  const json::object& o = v.get_object();
  Facts f;
  if (const json::value* fm = o.if_contains("format"); fm && fm->is_object()) {
    const json::object& fo = fm->get_object();
    if (const json::value* n = fo.if_contains("format_name"); n && n->is_string()) f.format = n->get_string();
    f.dur = number_of(fo.if_contains("duration"));
  }
  bool video = false;
  int rot = 0;
  if (const json::value* ss = o.if_contains("streams"); ss && ss->is_array()) {
    for (const auto& sv : ss->get_array()) {
      if (!sv.is_object()) continue;
      const json::object& s = sv.get_object();
      const json::value* type = s.if_contains("codec_type");
      if (!type || !type->is_string()) continue;
      if (type->get_string() == "audio") f.audio = true;
      if (type->get_string() != "video" || video) continue;
      video = true;
      if (const json::value* c = s.if_contains("codec_name"); c && c->is_string()) f.codec = c->get_string();
      if (const json::value* p = s.if_contains("pix_fmt"); p && p->is_string()) f.pix_fmt = p->get_string();
      f.w = int(number_of(s.if_contains("width")));
      f.h = int(number_of(s.if_contains("height")));
      f.fps = rate_of(s.if_contains("avg_frame_rate"));
      if (f.fps <= 0) f.fps = rate_of(s.if_contains("r_frame_rate"));
      if (f.dur <= 0) f.dur = number_of(s.if_contains("duration"));
      rot = std::abs(rotation_of(s)) % 360;
    }
  }
  if (!video || f.w <= 0 || f.h <= 0) return std::unexpected(std::string("no picture"));
  f.still = still_format(f.format);
  if (f.still) f.fps = f.dur = 0;
  f.alpha = has_alpha(f.pix_fmt);
  f.shown_w = f.w, f.shown_h = f.h;
  if (rot == 90 || rot == 270) std::swap(f.shown_w, f.shown_h);
  return f;
}

// ---- ffmpeg runs ----

struct Tools {
  fs::path ffmpeg, ffprobe;
};

std::string num(double v) { return fmt::format("{:.3f}", v); }

// An even height for `w` at the picture's shape.
int height_for(const Facts& f, int w) {
  int h = int(std::lround(double(w) * f.shown_h / std::max(1, f.shown_w) / 2.0)) * 2;
  return std::max(2, h);
}

// The input part of an ffmpeg command line: seek, keyframes only for long clips, the file.
std::vector<std::string> input(const Facts& f, const std::string& path, double at = 0, bool keyframes = false) {
  std::vector<std::string> a{"-hide_banner", "-nostdin", "-v", "error", "-y"};
  if (keyframes) a.insert(a.end(), {"-skip_frame", "nokey"});
  if (at > 0) a.insert(a.end(), {"-ss", num(at)});
  // A picture's name is read as it is, never as a numbered sequence.
  if (f.format == "image2") a.insert(a.end(), {"-pattern_type", "none"});
  a.insert(a.end(), {"-i", path});
  return a;
}

// The file of a kind folder, made under a temporary name of the same key and moved into place.
struct Target {
  fs::path final, part;
  Target(const std::string& out, std::string_view dir, const std::string& key, std::string_view ext)
      : final(fs::path(out) / dir / (key + "." + std::string(ext))),
        part(fs::path(out) / dir / (key + ".part." + std::string(ext))) {}
  std::expected<std::string, std::string> place(const ToolRun& r) const {
    std::error_code ec;
    if (r.code != 0 || !fs::exists(part, ec)) {
      fs::remove(part, ec);
      std::string why = r.err_tail;
      while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
      if (auto nl = why.rfind('\n'); nl != std::string::npos) why = why.substr(nl + 1);
      return std::unexpected("ffmpeg: " + (why.empty() ? fmt::format("exit {}", r.code) : why));
    }
    fs::rename(part, final, ec);
    if (ec) return std::unexpected("disk: " + ec.message());
    return final.string();
  }
};

// Progress of a long run from ffmpeg's "-progress pipe:1": whole per cents of `dur`, each once.
class Progress {
 public:
  Progress(Output& out, const json::value& id, double dur) : out_(out), id_(id), dur_(dur) {}
  void line(std::string_view l) {
    if (!l.starts_with("out_time_us=") || dur_ <= 0) return;
    double us = std::atof(std::string(l.substr(12)).c_str());
    int pct = std::clamp(int(us / 1e6 / dur_ * 100), 0, 99);
    if (pct <= last_) return;
    last_ = pct;
    out_.event(json::object{{"id", id_}, {"ev", "progress"}, {"pct", pct}});
  }

 private:
  Output& out_;
  json::value id_;
  double dur_;
  int last_ = -1;
};

// The poster: a frame at about a tenth of the clip. First the next key frame from there, decoded
// alone on one thread (no other frame is decoded); when there is none (a short clip of one group
// of pictures) the frame at that point itself.
std::expected<std::string, std::string> make_poster(const Tools& t, const Facts& f, const std::string& path,
                                                    const std::string& out, const std::string& key) {
  Target tg(out, "posters", key, "webp");
  const double at = f.dur > 0 ? f.dur * 0.1 : 0;
  auto run = [&](bool key_only) {
    std::vector<std::string> a{"-hide_banner", "-nostdin", "-v", "error", "-y", "-threads", key_only ? "1" : "2"};
    if (key_only) a.insert(a.end(), {"-skip_frame", "nokey"});
    if (at > 0) a.insert(a.end(), {"-ss", num(at)});
    if (f.format == "image2") a.insert(a.end(), {"-pattern_type", "none"});
    a.insert(a.end(), {"-i", path, "-map", "0:v:0", "-frames:v", "1", "-vf",
                       fmt::format("scale={0}:{0}:force_original_aspect_ratio=decrease", kPosterBox), "-c:v",
                       "libwebp", "-quality", "80", "-compression_level", "0", tg.part.string()});
    return run_tool_capture(t.ffmpeg, a);
  };
  ToolRun r = run(true);
  // A WebP file without a picture is its header alone.
  std::error_code ec;
  if (at > 0 && r.code == 0 && fs::file_size(tg.part, ec) < 64) r = run(false);
  return tg.place(r);
}

struct Sheet {
  std::string file;
  int n = 0, cols = 0, fw = 0, fh = 0;
};

// A grid of `n` frames of `fw` wide, `cols` a row, spread over [from, from + span) of the clip.
// The darkness of the frames is measured on the way (for black_bg) when `dark` is given.
std::expected<Sheet, std::string> make_sheet(const Tools& t, const Facts& f, const std::string& path,
                                             const std::string& out, const std::string& key, std::string_view dir,
                                             int n, int cols, int fw, double from, double span, double rate,
                                             Progress* progress, double* dark) {
  Sheet s{"", n, cols, fw, height_for(f, fw)};
  int rows = (n + cols - 1) / cols;
  Target tg(out, dir, key, "webp");
  auto a = input(f, path, from, span > 60);
  a.insert(a.end(), {"-t", num(span)});
  std::string graph = fmt::format("[0:v]fps={},scale={}:{},setsar=1", rate > 0 ? num(rate) : num(n / span), s.fw, s.fh);
  if (dark) graph += ",split[a][g];[g]scale=16:9,format=gray[gray];[a]";
  else graph += ",";
  graph += fmt::format("tile={}x{}[sheet]", cols, rows);
  a.insert(a.end(), {"-filter_complex", graph, "-map", "[sheet]", "-frames:v", "1", "-c:v", "libwebp", "-quality",
                     "70", "-compression_level", "2", tg.part.string()});
  if (dark) a.insert(a.end(), {"-map", "[gray]", "-f", "rawvideo", "pipe:1"});
  if (progress) a.insert(a.end(), {"-progress", "pipe:1", "-nostats"});
  ToolRun r = run_tool_capture(t.ffmpeg, a, progress ? [progress](std::string_view l) { progress->line(l); }
                                                     : std::function<void(std::string_view)>());
  auto placed = tg.place(r);
  if (!placed) return std::unexpected(placed.error());
  s.file = *placed;
  if (dark && !r.out.empty()) {
    std::size_t low = 0;
    for (unsigned char c : r.out) low += c < 24;
    *dark = double(low) / double(r.out.size());
  }
  return s;
}

std::expected<std::string, std::string> transcode(const Tools& t, const Facts& f, const std::string& path,
                                                  const std::string& out, const std::string& key, std::string_view dir,
                                                  int box_w, int box_h, double limit, bool audio, Progress* progress) {
  Target tg(out, dir, key, "mp4");
  auto a = input(f, path);
  if (limit > 0) a.insert(a.end(), {"-t", num(limit)});
  a.insert(a.end(), {"-map", "0:v:0", "-vf",
                     fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuv420p",
                                 box_w, box_h),
                     "-c:v", "libx264", "-preset", audio ? "veryfast" : "ultrafast", "-crf", audio ? "23" : "30"});
  if (audio && f.audio) a.insert(a.end(), {"-map", "0:a:0?", "-c:a", "aac", "-b:a", "128k"});
  else a.push_back("-an");
  a.insert(a.end(), {"-movflags", "+faststart", tg.part.string()});
  if (progress) a.insert(a.end(), {"-progress", "pipe:1", "-nostats"});
  return tg.place(run_tool_capture(t.ffmpeg, a, progress ? [progress](std::string_view l) { progress->line(l); }
                                                           : std::function<void(std::string_view)>()));
}

std::string ext_lower(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string e = name.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// What a web page plays as it is.
bool plays_as_is(const std::string& path, const Facts& f) {
  auto in = [](std::string_view v, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
  };
  return in(ext_lower(path), {"mp4", "m4v", "webm", "mov"}) && in(f.codec, {"h264", "vp8", "vp9", "av1"}) &&
         in(f.pix_fmt, {"yuv420p", "yuvj420p", "yuva420p"});
}

// ---- the commands ----

struct Request {
  json::value id;
  std::string cmd, path, key, out;
};

Result basic(const Tools& t, const Request& q) {
  auto f = probe(t.ffprobe, q.path);
  if (!f) return std::unexpected(f.error());
  auto poster = make_poster(t, *f, q.path, q.out, q.key);
  if (!poster) return std::unexpected(poster.error());
  json::object o{{"still", f->still}, {"w", f->w},         {"h", f->h},         {"fps", f->fps},
                 {"dur", f->dur},     {"codec", f->codec}, {"pix_fmt", f->pix_fmt}, {"alpha", f->alpha},
                 {"audio", f->audio}, {"poster", *poster}};
  if (f->still) return o;
  double dark = 0;
  int n = f->dur > 0 ? kSpriteFrames : 1;
  auto sprite = make_sheet(t, *f, q.path, q.out, q.key, "sprites", n, n, kSpriteWidth, 0, std::max(f->dur, 0.04), 0,
                           nullptr, &dark);
  if (!sprite) return std::unexpected(sprite.error());
  o["black_bg"] = dark >= 0.6;
  o["sprite"] = sprite->file;
  o["frames"] = sprite->n;
  o["fw"] = sprite->fw;
  o["fh"] = sprite->fh;
  bool original = plays_as_is(q.path, *f);
  o["play_original"] = original;
  if (!original) {
    auto preview = transcode(t, *f, q.path, q.out, q.key, "proxies", 480, 270, kPreviewSeconds, false, nullptr);
    if (!preview) return std::unexpected(preview.error());
    o["preview"] = *preview;
  }
  return o;
}

// A poster alone, for a file the page shows before it is in the library: one ffmpeg run, the
// length read from the container's header in process.
Result thumb(const Tools& t, const Request& q) {
  auto c = probe_container(q.path);
  if (!c) return std::unexpected("probe: " + c.error());
  Facts f;
  f.format = c->format;
  f.dur = still_format(c->format) ? 0 : c->duration;
  auto poster = make_poster(t, f, q.path, q.out, q.key);
  if (!poster) return std::unexpected(poster.error());
  return json::object{{"poster", *poster}, {"dur", f.dur}};
}

json::object sheet_json(const Sheet& s) {
  return json::object{{"sheet", s.file}, {"n", s.n}, {"cols", s.cols}, {"fw", s.fw}, {"fh", s.fh}};
}

Result scrub(const Tools& t, const Request& q, Output& out) {
  auto f = probe(t.ffprobe, q.path);
  if (!f) return std::unexpected(f.error());
  if (f->still) return std::unexpected(std::string("still"));
  double dur = std::max(f->dur, 0.04);
  int n = std::clamp(int(std::ceil(dur * 5)), 2, kScrubMax);
  Progress p(out, q.id, dur);
  auto s = make_sheet(t, *f, q.path, q.out, q.key, "scrub", n, std::min(n, kScrubCols), kScrubWidth, 0, dur, 0, &p,
                      nullptr);
  if (!s) return std::unexpected(s.error());
  json::object o = sheet_json(*s);
  o["dur"] = f->dur;
  return json::object{{"scrub", std::move(o)}};
}

Result loop(const Tools& t, const Request& q) {
  auto f = probe(t.ffprobe, q.path);
  if (!f) return std::unexpected(f.error());
  if (f->still) return std::unexpected(std::string("still"));
  double dur = std::max(f->dur, 0.04);
  double span = std::min(dur, kLoopSeconds);
  double from = dur > span + 1 ? std::min(dur * 0.1, dur - span) : 0;
  int n = std::clamp(int(std::lround(span * kLoopFps)), 2, kLoopMax);
  auto s = make_sheet(t, *f, q.path, q.out, q.key, "loop", n, std::min(n, kLoopCols), kLoopWidth, from, span,
                      kLoopFps, nullptr, nullptr);
  if (!s) return std::unexpected(s.error());
  json::object o = sheet_json(*s);
  o["fps"] = double(kLoopFps);
  return json::object{{"loop", std::move(o)}};
}

Result view(const Tools& t, const Request& q, Output& out) {
  auto f = probe(t.ffprobe, q.path);
  if (!f) return std::unexpected(f.error());
  if (f->still) return std::unexpected(std::string("still"));
  Progress p(out, q.id, f->dur);
  auto v = transcode(t, *f, q.path, q.out, q.key, "view", 1920, 1080, 0, true, &p);
  if (!v) return std::unexpected(v.error());
  return json::object{{"view", *v}};
}

bool key_ok(std::string_view k) {
  if (k.empty() || k.size() > 128) return false;
  for (char c : k)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// ---- the service ----

class Service {
 public:
  Service() : out_(scenario_) {}

  int run();

 private:
  void handle_line(std::string_view line);
  void work();
  void answer(const Request& q);

  ScenarioSource scenario_;
  Output out_;
  Tools tools_;
  int requests_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
};

void Service::answer(const Request& q) {
  log_line(fmt::format("fprev: {} {}", q.cmd, q.key));
  Result r = std::unexpected(std::string("unknown command: " + q.cmd));
  if (tools_.ffmpeg.empty() || tools_.ffprobe.empty()) r = std::unexpected(std::string("no ffmpeg"));
  else if (q.cmd == "basic") r = basic(tools_, q);
  else if (q.cmd == "thumb") r = thumb(tools_, q);
  else if (q.cmd == "scrub") r = scrub(tools_, q, out_);
  else if (q.cmd == "view") r = view(tools_, q, out_);
  else if (q.cmd == "loop") r = loop(tools_, q);
  if (!r) log_line(fmt::format("fprev: {} {} failed: {}", q.cmd, q.key, r.error()));
  if (r) out_.reply(&q.id, true, std::move(*r));
  else out_.fail(&q.id, r.error());
}

void Service::work() {
  for (;;) {
    Request q;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !queue_.empty(); });
      q = std::move(queue_.front());
      queue_.pop_front();
    }
    answer(q);
  }
}

void Service::handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  scenario_.reload();
  ++requests_;
  if (int at = scenario_.current().die_at; at > 0 && requests_ >= at) _exit(3);
  std::error_code ec;
  json::value v = json::parse(line, ec);
  if (ec || !v.is_object()) return out_.fail(nullptr, "json");
  const json::object& o = v.get_object();
  const json::value* id = o.if_contains("id");
  auto text = [&](std::string_view k) -> std::optional<std::string> {
    const json::value* x = o.if_contains(k);
    if (!x || !x->is_string()) return std::nullopt;
    return std::string(x->get_string());
  };
  auto cmd = text("cmd");
  if (!cmd) return out_.fail(id, "cmd");
  auto path = text("path"), key = text("key"), out = text("out");
  // Files are read and written only where the request names them plainly: absolute paths, a key
  // that is a file name of letters, digits and "-".
  if (!path || !out || !key || !path->starts_with('/') || !out->starts_with('/') || !key_ok(*key))
    return out_.fail(id, "args");
  Request q{id ? *id : json::value(nullptr), *cmd, *path, *key, *out};
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(q));
  }
  cv_.notify_one();
}

int Service::run() {
  auto ffmpeg = find_tool("ffmpeg"), ffprobe = find_tool("ffprobe");
  log_line(fmt::format("cfhelper {} fprev: serving (pid {}, ffmpeg {}, ffprobe {})", kVersion, ::getpid(),
                       ffmpeg ? ffmpeg->string() : "missing", ffprobe ? ffprobe->string() : "missing"));
  if (scenario_.current().exit_at_start) _exit(3);
  // Without the tools every request fails with what is missing.
  if (ffmpeg) tools_.ffmpeg = *ffmpeg;
  if (ffprobe) tools_.ffprobe = *ffprobe;
  for (int i = 0; i < kWorkers; ++i) std::thread([this] { work(); }).detach();

  std::string pending;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, std::size_t(n));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, nl));
      handle_line(pending);
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty()) handle_line(pending);
  // The end of input: the program is gone. What runs is ended; nothing more is answered.
  end_running_tools();
  log_line("fprev: input ended");
  std::cerr.flush();
  _exit(0);
}

}  // namespace

int fprev_main(int, char**) {
  Service s;
  return s.run();
}

}  // namespace cfh::fprev
