// The helper engine's preview service driven over pipes as the program drives it: the frames its
// posters, sprites and sheets show are the ones at their times, pictures are turned as their
// files are shown, stills and transparency, its errors, and the most awaited requests first.
#include "engine_proc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace cfh_test;

namespace {

const fs::path kEngine = TW_CFHELPER;

fs::path temp_dir(const std::string& stem) {
  std::string t = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  return mkdtemp(t.data());
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

int ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  return run(args);
}

// The clips, made once per test process by ffmpeg.
struct Clips {
  fs::path dir = temp_dir("fprev-clips");
  Clips() {
    // A clock: each frame's luma tells its time (40 + 15 per second), ten frames a second.
    const std::string clock = "color=black:s=64x36:r=10:d=10,format=yuv420p,geq=lum='40+15*T':cb=128:cr=128";
    // H.264 with a key frame every 2 s and B-frames; and every frame a key frame.
    EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", clock, "-c:v", "libx264", "-g", "20", (dir / "clock.mp4").string()}), 0);
    EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", clock, "-c:v", "libx264", "-g", "1", (dir / "clock.mkv").string()}), 0);
    // White above, black below, and the same shown turned a quarter.
    EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=white:s=160x90:r=25:d=2,drawbox=y=45:h=45:color=black:t=fill",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", (dir / "upright.mp4").string()}), 0);
    EXPECT_EQ(ffmpeg({"-i", (dir / "upright.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                      (dir / "turned.mp4").string()}), 0);
    // A half-transparent picture whose name would be a numbered sequence, and a clip with a
    // transparent part.
    EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=96x54,format=rgba,colorchannelmixer=aa=0.5", "-frames:v", "1", "-update", "1",
                      (dir / "pic.png").string()}), 0);
    fs::rename(dir / "pic.png", dir / "pic%d.png");
    EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=red@0.0:s=64x36:r=10:d=1,format=argb,drawbox=w=32:color=blue:t=fill",
                      "-c:v", "qtrle", (dir / "clear.mov").string()}), 0);
    EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=d=1", (dir / "sound.wav").string()}), 0);
    std::ofstream(dir / "notes.mp4") << "not a video";
  }
  ~Clips() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Clips& clips() {
  static const Clips c;
  return c;
}

// A picture decoded to gray by ffmpeg (a PGM read back).
struct Gray {
  int w = 0, h = 0;
  std::string px;
  int at(int x, int y) const { return static_cast<unsigned char>(px[std::size_t(y) * w + x]); }
};

Gray gray(const fs::path& pic) {
  fs::path pgm = pic.parent_path() / (pic.stem().string() + ".pgm");
  EXPECT_EQ(ffmpeg({"-i", pic.string(), "-pix_fmt", "gray", pgm.string()}), 0) << pic;
  std::string all = slurp(pgm);
  fs::remove(pgm);
  Gray g;
  std::istringstream head(all);
  std::string magic;
  int max = 0;
  head >> magic >> g.w >> g.h >> max;
  if (magic != "P5" || g.w <= 0 || g.h <= 0) return {};
  g.px = all.substr(std::size_t(head.tellg()) + 1);
  if (g.px.size() < std::size_t(g.w) * g.h) return {};
  return g;
}

// The gray a clock frame at `t` seconds decodes to (its studio-range luma in full range).
int clock_gray(double t) { return int(std::lround((40 + 15 * t - 16) * 255 / 219)); }

// One service with a cache folder of its own.
struct Service {
  fs::path out = temp_dir("fprev-out");
  EngineProc proc{kEngine, {{"CFHELPER_SCENARIO", ""}}, out / "footage.log", "fprev"};
  std::int64_t next = 1;
  Service() {
    for (auto d : {"posters", "sprites", "proxies", "scrub", "view", "loop"}) fs::create_directories(out / d);
  }
  ~Service() {
    proc.close_input();
    proc.wait_exit(10000);
    std::error_code ec;
    fs::remove_all(out, ec);
  }
  std::int64_t send(std::string_view cmd, const std::string& path, std::string_view key) {
    std::int64_t id = next++;
    json::object req{{"cmd", cmd}, {"path", path}, {"key", key}, {"out", out.string()}, {"id", id}};
    EXPECT_TRUE(proc.send(json::serialize(req)));
    return id;
  }
  json::object ask(std::string_view cmd, const std::string& path, std::string_view key) {
    auto r = proc.reply(send(cmd, path, key), 120000);
    EXPECT_TRUE(r.has_value()) << cmd << " " << path;
    return r.value_or(json::object{});
  }
};

std::string text(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}
std::int64_t integer(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  return v && v->is_int64() ? v->get_int64() : -1;
}

// The gray at the centre of cell k of a sheet.
int cell(const Gray& g, int k, int cols, int fw, int fh) {
  return g.at((k % cols) * fw + fw / 2, (k / cols) * fh + fh / 2);
}

}  // namespace

TEST(Fprev, FramesAreTheOnesAtTheirTimes) {
  struct Case {
    const char* clip;
    double poster_at;  // the next key frame from a tenth of the clip
  };
  for (const Case& c : {Case{"clock.mp4", 2.0}, Case{"clock.mkv", 1.0}}) {
    SCOPED_TRACE(c.clip);
    Service s;
    const std::string path = (clips().dir / c.clip).string();
    json::object b = s.ask("basic", path, "clock-1");
    ASSERT_EQ(b["ok"], true) << json::serialize(b);
    EXPECT_EQ(b["dur"], 10.0);
    EXPECT_EQ(text(b, "poster"), (s.out / "posters" / "clock-1.webp").string());
    Gray poster = gray(text(b, "poster"));
    ASSERT_EQ(std::pair(poster.w, poster.h), std::pair(480, 270)) << "within 480 a side, its shape kept";
    EXPECT_NEAR(poster.at(240, 135), clock_gray(c.poster_at), 4);

    ASSERT_EQ(integer(b, "frames"), 10);
    Gray sprite = gray(text(b, "sprite"));
    ASSERT_EQ(std::pair(sprite.w, sprite.h), std::pair(1600, 90));
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(cell(sprite, k, 10, 160, 90), clock_gray(k), 4) << "sprite cell " << k;

    json::object r = s.ask("scrub", path, "clock-2");
    ASSERT_EQ(r["ok"], true) << json::serialize(r);
    const json::object& sc = r["scrub"].as_object();
    ASSERT_EQ(integer(sc, "n"), 50);
    ASSERT_EQ(integer(sc, "cols"), 10);
    Gray scrub = gray(text(sc, "sheet"));
    ASSERT_EQ(std::pair(scrub.w, scrub.h), std::pair(1600, 450));
    for (int k = 0; k < 50; ++k) EXPECT_NEAR(cell(scrub, k, 10, 160, 90), clock_gray(0.2 * k), 4) << "scrub cell " << k;
    EXPECT_FALSE(s.proc.progress.empty()) << "a scrub tells its progress";

    json::object l = s.ask("loop", path, "clock-3");
    ASSERT_EQ(l["ok"], true) << json::serialize(l);
    const json::object& lo = l["loop"].as_object();
    ASSERT_EQ(integer(lo, "n"), 24);
    Gray loop = gray(text(lo, "sheet"));
    ASSERT_EQ(std::pair(loop.w, loop.h), std::pair(1200, 448));
    for (int k = 0; k < 24; ++k)
      EXPECT_NEAR(cell(loop, k, 6, 200, 112), clock_gray(1 + k / 8.0), 4) << "loop cell " << k << ", from a tenth in";
  }
}

TEST(Fprev, TurnedStillsAndTransparency) {
  struct Case {
    const char* clip;
    bool still;
    int poster_w, poster_h;
    bool alpha;
  };
  Service s;
  for (const Case& c : {Case{"turned.mp4", false, 270, 480, false}, Case{"pic%d.png", true, 480, 270, true},
                        Case{"clear.mov", false, 480, 270, true}}) {
    SCOPED_TRACE(c.clip);
    const std::string path = (clips().dir / c.clip).string();
    json::object b = s.ask("basic", path, "k");
    ASSERT_EQ(b["ok"], true) << json::serialize(b);
    EXPECT_EQ(b["still"], c.still);
    EXPECT_EQ(b.contains("sprite"), !c.still) << "a still has its poster and facts only";
    Gray poster = gray(text(b, "poster"));
    EXPECT_EQ(std::pair(poster.w, poster.h), std::pair(c.poster_w, c.poster_h));
    EXPECT_EQ(slurp(text(b, "poster")).find("ALPH") != std::string::npos, c.alpha) << "the poster keeps transparency";
    json::object sc = s.ask("scrub", path, "k");
    if (c.still) EXPECT_EQ(sc["error"], "still");
    else EXPECT_EQ(sc["ok"], true);
  }
  // The white top of the turned clip is on the left once it is shown as its file says (and as
  // ffmpeg shows it).
  Gray turned = gray(s.ask("thumb", (clips().dir / "turned.mp4").string(), "t")["poster"].as_string().c_str());
  EXPECT_GT(turned.at(70, 240), 200);
  EXPECT_LT(turned.at(200, 240), 50);
  EXPECT_EQ(s.ask("basic", (clips().dir / "turned.mp4").string(), "t")["fh"], 284) << "sprite frames as shown";
}

TEST(Fprev, Errors) {
  struct Case {
    std::string cmd, path, key, error;  // error: the reply's, or its beginning followed by "…"
  };
  const std::string dir = clips().dir.string();
  Service s;
  for (const Case& c : {Case{"basic", dir + "/missing.mp4", "k", "probe: …"}, Case{"thumb", dir + "/notes.mp4", "k", "probe: …"},
                        Case{"basic", dir + "/sound.wav", "k", "no picture"}, Case{"loop", "clock.mp4", "k", "args"},
                        Case{"basic", dir + "/clock.mp4", "../k", "args"},
                        Case{"nope", dir + "/clock.mp4", "k", "unknown command: nope"}}) {
    SCOPED_TRACE(c.cmd + " " + c.path + " " + c.key);
    json::object r = s.ask(c.cmd, c.path, c.key);
    EXPECT_EQ(r["ok"], false);
    std::string e = text(r, "error");
    if (c.error.ends_with("…")) EXPECT_TRUE(e.starts_with(c.error.substr(0, c.error.size() - 3))) << e;
    else EXPECT_EQ(e, c.error);
  }
  EXPECT_TRUE(fs::is_empty(s.out / "posters")) << "nothing left behind";
}

TEST(Fprev, ThumbsGoBeforeViewsThatWait) {
  // Two view copies are made at once; a poster asked after four views is not held behind them.
  Service s;
  const std::string clip = (clips().dir / "upright.mp4").string();
  std::vector<std::int64_t> views;
  for (int i = 0; i < 4; ++i) views.push_back(s.send("view", clip, "v" + std::to_string(i)));
  std::int64_t thumb = s.send("thumb", clip, "t");
  for (std::int64_t id : views) EXPECT_EQ(s.proc.reply(id, 300000).value_or(json::object{})["ok"], true);
  ASSERT_EQ(s.proc.reply(thumb).value_or(json::object{})["ok"], true);
  auto& order = s.proc.reply_order;
  auto pos = [&](std::int64_t id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(pos(thumb), pos(views[2]));
  EXPECT_LT(pos(thumb), pos(views[3]));
}
