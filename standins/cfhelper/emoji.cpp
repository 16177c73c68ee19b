// `emoji <input> <output> [--size N] [--sec S]`: one emoji or sticker to a file for the timeline.
//
//   .tgs   a gzip-compressed Lottie animation: frames drawn by rlottie at N × N (default 512),
//          handed to ffmpeg as raw BGRA and encoded as ProRes 4444 with alpha (yuva444p10le) in
//          a MOV; repeated until the clip is S seconds long when S is given.
//   .webm  a video sticker: decoded by libvpx-vp9 (which keeps its alpha plane), repeated to S
//          seconds with -stream_loop when S is given, encoded the same way at its own size.
//   .webp  a still sticker: a PNG with alpha.
//
// Standard output: "P <fraction>" lines while it works, then "OK <output>" or "ERR <message>"
// ("ERR no_engine …" when a part of the engine is missing). The input kind is read from the
// file's extension; ffmpeg is TS_FFMPEG, else the one on PATH.
#include "emoji.h"
#include "subs.h"

#include <rlottie.h>
#include <zlib.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace cfh::emoji {

namespace {

namespace fs = std::filesystem;

void line(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}
int ok(const fs::path& out) {
  line("P 1");
  line("OK " + out.string());
  return 0;
}
int fail(const std::string& msg) {
  line("ERR " + msg);
  return 1;
}
void progress(double f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "P %.3f", std::clamp(f, 0.0, 1.0));
  line(buf);
}

// The encoder settings every MOV gets: ProRes 4444 keeps the alpha plane at 10 bits.
const std::vector<std::string> kMovOut = {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
                                          "-vendor", "apl0", "-an", "-f", "mov"};

// A child ffmpeg with its standard input and output as pipes (or the null device).
struct Child {
  pid_t pid = -1;
  int in = -1;   // we write to it
  int out = -1;  // we read from it
};

std::optional<Child> spawn(const fs::path& program, const std::vector<std::string>& args, bool pipe_in,
                           bool pipe_out) {
  int inp[2] = {-1, -1}, outp[2] = {-1, -1};
  if (pipe_in && ::pipe2(inp, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe_out && ::pipe2(outp, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipe_in) posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (pipe_out) posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Child c;
  int rc = posix_spawn(&c.pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (pipe_in) ::close(inp[0]);
  if (pipe_out) ::close(outp[1]);
  if (rc != 0) {
    if (pipe_in) ::close(inp[1]);
    if (pipe_out) ::close(outp[0]);
    return std::nullopt;
  }
  c.in = pipe_in ? inp[1] : -1;
  c.out = pipe_out ? outp[0] : -1;
  return c;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

std::optional<std::string> gunzip(const fs::path& file) {
  gzFile g = gzopen(file.c_str(), "rb");
  if (!g) return std::nullopt;
  std::string out;
  char buf[64 * 1024];
  int n = 0;
  while ((n = gzread(g, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
  int err = 0;
  gzerror(g, &err);
  gzclose(g);
  if (n < 0 || (err != Z_OK && err != Z_STREAM_END)) return std::nullopt;
  return out;
}

// The seconds a media file lasts, as its container says; 0 when unknown.
double media_seconds(const fs::path& file) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) != 0) return 0;
  double sec = 0;
  if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->duration > 0) sec = double(ctx->duration) / AV_TIME_BASE;
  avformat_close_input(&ctx);
  return sec;
}

// Runs ffmpeg with "-progress pipe:1" and turns its out_time_us lines into P lines over `total`
// seconds. Returns its exit status.
int run_with_progress(const fs::path& ffmpeg, const std::vector<std::string>& args, double total) {
  auto c = spawn(ffmpeg, args, false, true);
  if (!c) return -1;
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(c->out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, std::size_t(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string l = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (total > 0 && l.starts_with("out_time_us=")) {
        char* end = nullptr;
        double us = std::strtod(l.c_str() + 12, &end);
        if (end && *end == '\0' && std::isfinite(us) && us >= 0) progress(us / 1e6 / total * 0.99);
      }
    }
  }
  ::close(c->out);
  return reap(c->pid);
}

int render_tgs(const fs::path& ffmpeg, const fs::path& in, const fs::path& out, int size, int sec) {
  auto json = gunzip(in);
  if (!json) return fail("render: the animation is not gzip");
  auto anim = rlottie::Animation::loadFromData(std::move(*json), in.string(), "", false);
  if (!anim) return fail("render: the animation cannot be read");
  const std::size_t frames = anim->totalFrame();
  double fps = anim->frameRate();
  if (frames == 0 || !(fps > 0) || fps > 240) return fail("render: the animation has no frames");
  const std::size_t count = sec > 0 ? std::size_t(std::ceil(sec * fps)) : frames;
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.6g", fps);
  const std::string dim = std::to_string(size) + "x" + std::to_string(size);
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", dim,
                                   "-r", rate, "-i", "pipe:0"};
  args.insert(args.end(), kMovOut.begin(), kMovOut.end());
  args.push_back(out.string());
  // A broken pipe (ffmpeg gave up) is seen as a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  auto c = spawn(ffmpeg, args, true, false);
  if (!c) return fail("no_engine: ffmpeg cannot be started");
  std::vector<std::uint32_t> buf(std::size_t(size) * std::size_t(size));
  bool wrote = true;
  for (std::size_t i = 0; i < count && wrote; ++i) {
    std::fill(buf.begin(), buf.end(), 0u);
    rlottie::Surface surface(buf.data(), std::size_t(size), std::size_t(size), std::size_t(size) * 4);
    anim->renderSync(i % frames, surface);
    // rlottie draws premultiplied ARGB; ffmpeg's bgra is straight alpha.
    for (auto& px : buf) {
      std::uint32_t a = px >> 24;
      if (a == 0 || a == 255) continue;
      auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
      px = (a << 24) | (un((px >> 16) & 255) << 16) | (un((px >> 8) & 255) << 8) | un(px & 255);
    }
    wrote = write_all(c->in, buf.data(), buf.size() * 4);
    if (i % 8 == 0) progress(double(i) / double(count) * 0.99);
  }
  ::close(c->in);
  int rc = reap(c->pid);
  if (!wrote || rc != 0) return fail("render: ffmpeg could not encode the frames");
  return ok(out);
}

int render_webm(const fs::path& ffmpeg, const fs::path& in, const fs::path& out, int sec) {
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y", "-progress", "pipe:1", "-nostats"};
  if (sec > 0) args.insert(args.end(), {"-stream_loop", "-1"});
  args.insert(args.end(), {"-c:v", "libvpx-vp9", "-i", in.string()});
  if (sec > 0) args.insert(args.end(), {"-t", std::to_string(sec)});
  args.insert(args.end(), kMovOut.begin(), kMovOut.end());
  args.push_back(out.string());
  double total = sec > 0 ? double(sec) : media_seconds(in);
  int rc = run_with_progress(ffmpeg, args, total);
  if (rc < 0) return fail("no_engine: ffmpeg cannot be started");
  if (rc != 0) return fail("render: ffmpeg could not convert the video");
  return ok(out);
}

int render_webp(const fs::path& ffmpeg, const fs::path& in, const fs::path& out) {
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y", "-i", in.string(), "-frames:v", "1",
                                   "-pix_fmt", "rgba", "-c:v", "png", "-f", "image2", out.string()};
  auto c = spawn(ffmpeg, args, false, false);
  if (!c) return fail("no_engine: ffmpeg cannot be started");
  if (reap(c->pid) != 0) return fail("render: ffmpeg could not convert the picture");
  return ok(out);
}

}  // namespace

int emoji_main(int argc, char** argv) {
  std::vector<std::string> pos;
  int size = 512, sec = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--size" || a == "--sec") && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || v < 0 || v > 100000) return fail("args: " + a + " wants a number");
      (a == "--size" ? size : sec) = int(v);
    } else {
      pos.push_back(std::move(a));
    }
  }
  if (pos.size() != 2) return fail("args: usage: cfhelper emoji <input> <output> [--size N] [--sec S]");
  if (size < 16 || size > 4096) return fail("args: --size must be 16 to 4096");
  const fs::path in = pos[0], out = pos[1];
  std::error_code ec;
  if (!fs::is_regular_file(in, ec)) return fail("render: no input file " + in.string());
  auto ffmpeg = subs::find_tool("ffmpeg");
  if (!ffmpeg) return fail("no_engine: ffmpeg is missing");
  std::string ext = in.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  progress(0);
  if (ext == ".tgs") return render_tgs(*ffmpeg, in, out, size & ~1, sec);
  if (ext == ".webm") return render_webm(*ffmpeg, in, out, sec);
  if (ext == ".webp") return render_webp(*ffmpeg, in, out);
  return fail("render: unknown kind " + ext);
}

}  // namespace cfh::emoji
