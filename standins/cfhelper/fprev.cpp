// `cfhelper fprev`: the preview service. JSON-lines requests {cmd, path, key, out, id} on standard
// input, replies and progress lines on standard output. Facts, posters, sprites and sheets are
// made in this process (frames.h); the playable copies by ffmpeg. Requests run on a few threads
// at once, the most awaited first, so a long view does not hold up posters.
#include "fprev.h"

#include "frames.h"
#include "protocol.h"
#include "tools.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <expected>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace cfh::fprev {

namespace {

constexpr const char* kVersion = "1.0.0";
constexpr int kWorkers = 4;
constexpr int kViewsAtOnce = 2;   // so that two workers are always there for the rest
constexpr int kDecodeThreads = 2; // a decoder's threads for sprites and sheets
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

using frames::Facts;

struct Tools {
  fs::path ffmpeg;
};

// ---- pictures made in process ----

std::string num(double v) { return fmt::format("{:.3f}", v); }

// An even height for `w` at the picture's shape (within what a WebP sheet can hold).
int height_for(const Facts& f, int w) {
  int h = int(std::lround(double(w) * f.shown_h / std::max(1, f.shown_w) / 2.0)) * 2;
  return std::clamp(h, 2, 1600);
}

// Progress of a long request: whole per cents, each once.
class Progress {
 public:
  Progress(Output& out, const json::value& id, double dur) : out_(out), id_(id), dur_(dur) {}
  // A line of ffmpeg's "-progress pipe:1": its time within `dur`.
  void line(std::string_view l) {
    if (!l.starts_with("out_time_us=") || dur_ <= 0) return;
    fraction(std::atof(std::string(l.substr(12)).c_str()) / 1e6 / dur_);
  }
  void fraction(double f) {
    int pct = std::clamp(int(f * 100), 0, 99);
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

fs::path cache_file(const std::string& out, std::string_view dir, const std::string& key, std::string_view ext) {
  return fs::path(out) / dir / (key + "." + std::string(ext));
}

std::expected<std::string, std::string> place_webp(const frames::Image& img, float quality, int method,
                                                   const fs::path& final) {
  auto bytes = frames::webp(img, quality, method);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto w = frames::write_into_place(final, *bytes); !w) return std::unexpected(w.error());
  return final.string();
}

// The poster: a frame at about a tenth of the clip, within a square of kPosterBox.
std::expected<std::string, std::string> make_poster(frames::Source& src, const std::string& out,
                                                    const std::string& key) {
  const Facts& f = src.facts();
  auto img = src.poster(f.dur > 0 ? f.dur * 0.1 : 0, kPosterBox);
  if (!img) return std::unexpected(img.error());
  return place_webp(*img, 80, 0, cache_file(out, "posters", key, "webp"));
}

struct Sheet {
  std::string file;
  int n = 0, cols = 0, fw = 0, fh = 0;
};

// A grid of `n` frames of `fw` wide, `cols` a row, spread over [from, from + span) of the clip
// (`rate` a second, else evenly); long spans take key frames only. The darkness of the frames is
// measured on the way (for black_bg) when `dark` is given.
std::expected<Sheet, std::string> make_sheet(frames::Source& src, const std::string& out, const std::string& key,
                                             std::string_view dir, int n, int cols, int fw, double from, double span,
                                             double rate, Progress* progress, double* dark) {
  Sheet s{"", n, cols, fw, height_for(src.facts(), fw)};
  const double step = rate > 0 ? 1.0 / rate : span / n;
  std::vector<double> times;
  for (int k = 0; k < n; ++k) times.push_back(from + k * step);
  std::function<void(int)> done;
  if (progress) done = [progress, n](int k) { progress->fraction(double(k) / n); };
  auto got = src.frames_at(times, s.fw, s.fh, span > 60 ? frames::Pick::keys : frames::Pick::near, done);
  if (!got) return std::unexpected(got.error());
  if (dark) *dark = frames::dark_share(*got);
  auto placed = place_webp(frames::tile(*got, cols, s.fw, s.fh), 70, 2, cache_file(out, dir, key, "webp"));
  if (!placed) return std::unexpected(placed.error());
  s.file = *placed;
  return s;
}

// ---- copies made by ffmpeg ----

// The input part of an ffmpeg command line.
std::vector<std::string> input(const Facts& f, const std::string& path) {
  std::vector<std::string> a{"-hide_banner", "-nostdin", "-v", "error", "-y"};
  // A picture's name is read as it is, never as a numbered sequence.
  if (f.format == "image2") a.insert(a.end(), {"-pattern_type", "none"});
  a.insert(a.end(), {"-i", path});
  return a;
}

// The file of a kind folder, made by ffmpeg under a name of its own and moved into place.
struct Target {
  fs::path final, part;
  Target(const std::string& out, std::string_view dir, const std::string& key, std::string_view ext)
      : final(cache_file(out, dir, key, ext)),
        part(fs::path(out) / dir /
             fmt::format("{}.{}-{}.part.{}", key, ::getpid(), g_parts.fetch_add(1), ext)) {}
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
  static inline std::atomic<unsigned> g_parts{0};
};

std::expected<std::string, std::string> transcode(const Tools& t, const Facts& f, const std::string& path,
                                                  const std::string& out, const std::string& key, std::string_view dir,
                                                  int box_w, int box_h, double limit, bool audio, Progress* progress) {
  if (t.ffmpeg.empty()) return std::unexpected(std::string("no ffmpeg"));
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

using SourcePtr = std::unique_ptr<frames::Source>;

// The file opened for its pictures; a still where a moving picture is wanted is "still".
std::expected<SourcePtr, std::string> open_moving(const std::string& path, int threads) {
  auto src = frames::Source::open(path, frames::Alpha::drop_vpx, threads);
  if (src && (*src)->facts().still) return std::unexpected(std::string("still"));
  return src;
}

Result basic(const Tools& t, const Request& q) {
  auto src = frames::Source::open(q.path, frames::Alpha::drop_vpx, kDecodeThreads);
  if (!src) return std::unexpected(src.error());
  const Facts& f = (*src)->facts();
  auto poster = make_poster(**src, q.out, q.key);
  if (!poster) return std::unexpected(poster.error());
  json::object o{{"still", f.still}, {"w", f.w},         {"h", f.h},         {"fps", f.fps},
                 {"dur", f.dur},     {"codec", f.codec}, {"pix_fmt", f.pix_fmt}, {"alpha", f.alpha},
                 {"audio", f.audio}, {"poster", *poster}};
  if (f.still) return o;
  double dark = 0;
  int n = f.dur > 0 ? kSpriteFrames : 1;
  auto sprite = make_sheet(**src, q.out, q.key, "sprites", n, n, kSpriteWidth, 0, std::max(f.dur, 0.04), 0, nullptr,
                           &dark);
  if (!sprite) return std::unexpected(sprite.error());
  o["black_bg"] = dark >= 0.6;
  o["sprite"] = sprite->file;
  o["frames"] = sprite->n;
  o["fw"] = sprite->fw;
  o["fh"] = sprite->fh;
  bool original = plays_as_is(q.path, f);
  o["play_original"] = original;
  if (!original) {
    auto preview = transcode(t, f, q.path, q.out, q.key, "proxies", 480, 270, kPreviewSeconds, false, nullptr);
    if (!preview) return std::unexpected(preview.error());
    o["preview"] = *preview;
  }
  return o;
}

// A poster alone, for a file the page shows before it is in the library.
Result thumb(const Request& q) {
  auto src = frames::Source::open(q.path, frames::Alpha::drop_vpx, 1);
  if (!src) return std::unexpected(src.error());
  auto poster = make_poster(**src, q.out, q.key);
  if (!poster) return std::unexpected(poster.error());
  return json::object{{"poster", *poster}, {"dur", (*src)->facts().dur}};
}

json::object sheet_json(const Sheet& s) {
  return json::object{{"sheet", s.file}, {"n", s.n}, {"cols", s.cols}, {"fw", s.fw}, {"fh", s.fh}};
}

Result scrub(const Request& q, Output& out) {
  // The viewer waits for its scrub sheet: its decoder takes as many threads as it likes.
  auto src = open_moving(q.path, 0);
  if (!src) return std::unexpected(src.error());
  const Facts& f = (*src)->facts();
  double dur = std::max(f.dur, 0.04);
  int n = std::clamp(int(std::ceil(dur * 5)), 2, kScrubMax);
  Progress p(out, q.id, dur);
  auto s = make_sheet(**src, q.out, q.key, "scrub", n, std::min(n, kScrubCols), kScrubWidth, 0, dur, 0, &p, nullptr);
  if (!s) return std::unexpected(s.error());
  json::object o = sheet_json(*s);
  o["dur"] = f.dur;
  return json::object{{"scrub", std::move(o)}};
}

Result loop(const Request& q) {
  auto src = open_moving(q.path, kDecodeThreads);
  if (!src) return std::unexpected(src.error());
  double dur = std::max((*src)->facts().dur, 0.04);
  double span = std::min(dur, kLoopSeconds);
  double from = dur > span + 1 ? std::min(dur * 0.1, dur - span) : 0;
  int n = std::clamp(int(std::lround(span * kLoopFps)), 2, kLoopMax);
  auto s = make_sheet(**src, q.out, q.key, "loop", n, std::min(n, kLoopCols), kLoopWidth, from, span, kLoopFps,
                      nullptr, nullptr);
  if (!s) return std::unexpected(s.error());
  json::object o = sheet_json(*s);
  o["fps"] = double(kLoopFps);
  return json::object{{"loop", std::move(o)}};
}

Result view(const Tools& t, const Request& q, Output& out) {
  Facts f;
  {
    auto src = open_moving(q.path, 1);
    if (!src) return std::unexpected(src.error());
    f = (*src)->facts();
  }
  Progress p(out, q.id, f.dur);
  auto v = transcode(t, f, q.path, q.out, q.key, "view", 1920, 1080, 0, true, &p);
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

// What the user waits for comes first: posters of chosen files, then the facts and posters of
// library items, loop sheets, scrub sheets, and last the long view copies.
int rank_of(std::string_view cmd) {
  if (cmd == "thumb") return 0;
  if (cmd == "loop") return 2;
  if (cmd == "scrub") return 3;
  if (cmd == "view") return 4;
  return 1;
}

class Service {
 public:
  Service() : out_(scenario_) {}

  int run();

 private:
  void handle_line(std::string_view line);
  void work();
  void answer(const Request& q);
  // The first waiting request of the best rank that may start now (the caller holds mu_).
  std::optional<std::deque<Request>::iterator> pick();

  ScenarioSource scenario_;
  Output out_;
  Tools tools_;
  int requests_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  int views_ = 0;  // view copies being made
};

void Service::answer(const Request& q) {
  log_line(fmt::format("fprev: {} {}", q.cmd, q.key));
  // A slow service that the test lets go of: the work waits while the named file exists.
  for (std::string gate = scenario_.current().hold; !gate.empty() && ::access(gate.c_str(), F_OK) == 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Result r = std::unexpected(std::string("unknown command: " + q.cmd));
  if (q.cmd == "basic") r = basic(tools_, q);
  else if (q.cmd == "thumb") r = thumb(q);
  else if (q.cmd == "scrub") r = scrub(q, out_);
  else if (q.cmd == "view") r = view(tools_, q, out_);
  else if (q.cmd == "loop") r = loop(q);
  if (!r) log_line(fmt::format("fprev: {} {} failed: {}", q.cmd, q.key, r.error()));
  if (r) out_.reply(&q.id, true, std::move(*r));
  else out_.fail(&q.id, r.error());
}

std::optional<std::deque<Request>::iterator> Service::pick() {
  std::optional<std::deque<Request>::iterator> best;
  int best_rank = 99;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    int rank = rank_of(it->cmd);
    if (rank >= best_rank || (it->cmd == "view" && views_ >= kViewsAtOnce)) continue;
    best = it;
    best_rank = rank;
  }
  return best;
}

void Service::work() {
  for (;;) {
    Request q;
    {
      std::unique_lock lk(mu_);
      std::optional<std::deque<Request>::iterator> it;
      cv_.wait(lk, [&] { return (it = pick()).has_value(); });
      q = std::move(**it);
      queue_.erase(*it);
      if (q.cmd == "view") ++views_;
    }
    answer(q);
    if (q.cmd == "view") {
      {
        std::lock_guard lk(mu_);
        --views_;
      }
      cv_.notify_all();
    }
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
  auto ffmpeg = find_tool("ffmpeg");
  log_line(fmt::format("cfhelper {} fprev: serving (pid {}, ffmpeg {})", kVersion, ::getpid(),
                       ffmpeg ? ffmpeg->string() : "missing"));
  if (scenario_.current().exit_at_start) _exit(3);
  // Pictures are made in process; without ffmpeg the copies fail with what is missing.
  if (ffmpeg) tools_.ffmpeg = *ffmpeg;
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
  // The log (footage.log) carries the libraries' errors only, as ffmpeg's "-v error" did.
  av_log_set_level(AV_LOG_ERROR);
  Service s;
  return s.run();
}

}  // namespace cfh::fprev
