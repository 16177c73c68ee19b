// `subs render`: the job's phrases in its effects look, burned by ffmpeg's libass filter into
// one clip with an alpha channel per shown phrase (clips/NNNN.mov, listed in clips.tsv as
// "file \t first frame \t frames" at the job's frame rate) and into the whole movie out.mov: over
// the job's media when it has a picture, else over a transparent picture of the job's size.
// subs.srt and out.mov.srt hold the same phrases as SubRip text.
#include "protocol.h"
#include "subs.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

namespace cfh::subs {

namespace {

// What a look text ("look=<group>/<look>&vfx=<effect>&…") asks for.
struct Look {
  std::string group, name, vfx;
};

// Pieces without '=' and unknown keys are skipped, and a repeated key overwrites the earlier
// value. "look=a/b/c&vfx=pop" gives group "a", name "b/c" and vfx "pop", since only the first
// slash splits; "vfx=-" leaves vfx empty, which means no effect.
Look parse_look(std::string_view text) {
  Look l;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = part.substr(0, eq), v = part.substr(eq + 1);
    if (k == "look") {
      auto slash = v.find('/');
      l.group = std::string(v.substr(0, slash));
      if (slash != std::string_view::npos) l.name = std::string(v.substr(slash + 1));
    } else if (k == "vfx" && v != "-") {
      l.vfx = std::string(v);
    }
  }
  return l;
}

// ASS colour &HAABBGGRR of a look's accent: a colour of its own for each look name.
std::string accent_colour(const Look& l) {
  static const char* kAccents[] = {"&H0033D4FF", "&H00FF9A3C", "&H006AE86A", "&H00FF66CC", "&H0000B4FF", "&H00F0F0F0"};
  // The remainder keeps the index inside the table when colours are added or removed. Two looks
  // can share a colour, and std::hash promises equal results only within one run of the program.
  std::size_t h = std::hash<std::string>{}(l.group + "/" + l.name);
  return kAccents[h % (sizeof kAccents / sizeof *kAccents)];
}

std::string ass_time(double s) {
  // Rounds to whole centiseconds before splitting, so a carry reaches every field: 59.999 s
  // becomes 6000 and prints as 0:01:00.00, never as 60 seconds. Negative times become 0.
  auto cs = static_cast<long long>(std::llround(std::max(0.0, s) * 100));
  return fmt::format("{}:{:02}:{:02}.{:02}", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
}

// A word as ASS dialogue text: braces and backslashes would be read as override tags.
std::string ass_text(std::string s) {
  // Working byte by byte leaves UTF-8 text intact, because the bytes of a multi-byte character are
  // never equal to these ASCII signs.
  for (char& c : s)
    if (c == '{' || c == '}' || c == '\\') c = ' ';
  return s;
}

std::string ass_line(const std::vector<Word>& words, const Phrase& p, const Look& look) {
  auto part = [&](const Range& r) {
    std::string s;
    // The indices come from the job file, so both ends are checked against the word list: a range
    // 3 to 5 over five words yields words 3 and 4. An empty range yields an empty string.
    for (int i = std::max(0, r.first); i <= r.last && i < int(words.size()); ++i) s += (s.empty() ? "" : " ") + words[i].w;
    return ass_text(s);
  };
  // "pop" grows the text from 80 to 100 percent in 120 ms; any other non-empty effect name gets a
  // 120 ms fade in and out.
  std::string fx = look.vfx.empty() ? "" : look.vfx == "pop" ? "{\\fscx80\\fscy80\\t(0,120,\\fscx100\\fscy100)}" : "{\\fad(120,120)}";
  // The reset tag after the key words returns to the Main style; without it the accent colour and
  // the larger scale would run on into the words of l3.
  std::string acc = "{\\c" + accent_colour(look) + "\\fscx118\\fscy118}" + part(p.acc) + "{\\r}";
  std::string l1 = part(p.l1), l3 = part(p.l3);
  return fx + (l1.empty() ? "" : l1 + " ") + acc + (l3.empty() ? "" : " " + l3);
}

std::string ass_head(unsigned w, unsigned h) {
  // PlayRes equals the job's size, so style sizes count in its pixels. A height of 1080 gives font
  // size 77, outline 5 and bottom margin 108; the lower limits keep text and outline visible on
  // very small pictures.
  unsigned size = std::max(12u, h / 14);
  return fmt::format(
      "[Script Info]\nScriptType: v4.00+\nPlayResX: {}\nPlayResY: {}\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n"
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
      "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
      "MarginL, MarginR, MarginV, Encoding\n"
      "Style: Main,DejaVu Sans,{},&H00FFFFFF,&H000000FF,&H00101010,&H80000000,1,0,0,0,100,100,0,0,1,{},1,2,60,60,{},1\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n",
      w, h, size, std::max(1u, size / 14), h / 10);
}

// Escapes a value for one option of an ffmpeg filter graph.
std::string filter_value(const std::string& v) {
  // ffmpeg unescapes twice, first for the whole graph and then for the filter's options, so the
  // escapes go on in the reverse order. "a:b" becomes "a\:b" here and "a\\:b" after the second
  // pass; "a,b" is touched only by the second.
  std::string level1;
  for (char c : v) {
    if (c == '\\' || c == '\'' || c == ':') level1 += '\\';
    level1 += c;
  }
  std::string out;
  for (char c : level1) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';') out += '\\';
    out += c;
  }
  return out;
}

bool has_picture(const std::string& media) {
  AVFormatContext* fmt = nullptr;
  // A failed open frees the context itself, so only the path past this line has to close it.
  if (media.empty() || avformat_open_input(&fmt, media.c_str(), nullptr, nullptr) < 0) return false;
  bool yes = avformat_find_stream_info(fmt, nullptr) >= 0 &&
             av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
  avformat_close_input(&fmt);
  return yes;
}

// Gives an empty string when project.json is missing, is no object or names no media; has_picture
// then answers false and the movie gets the plain background.
std::string media_of(const fs::path& dir) {
  auto pj = read_json(dir / "project.json");
  if (!pj || !pj->is_object()) return {};
  const json::value* m = pj->get_object().if_contains("media");
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

}  // namespace

int render_main(const std::vector<std::string>& args) {
  if (args.size() < 2) return err("args", "render needs the job folder and the styles folder");
  // Made absolute because clips.tsv lists full paths built from it.
  fs::path dir = fs::absolute(args[0]), styles_dir = args[1];
  auto job = read_job(dir);
  if (!job) return err(job.error(), "job.json");
  const std::vector<Word>& words = job->words;
  const std::vector<Phrase>& phrases = job->phrases;
  const Measures& m = job->m;
  Look look = parse_look(job->look);
  auto ffmpeg = find_tool("ffmpeg");
  if (!ffmpeg) return err("render", "ffmpeg is missing");
  std::string fonts = filter_value((styles_dir / "fonts").string());
  std::string size = fmt::format("{}x{}", m.w, m.h);
  std::string rate = fmt::format("{}", m.fps);

  // The clips, a few ffmpeg runs at a time.
  struct Clip {
    // Index into phrases, which differs from the clip's own position once a hidden phrase has been
    // skipped.
    std::size_t phrase;
    double frame, frames;
  };
  std::vector<Clip> clips;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (phrases[i].hide) continue;
    auto [s, e] = phrase_span(words, phrases, i, m.dur);
    // Start and length are rounded separately to whole frames: at 25 fps, 1.23 s to 2.5 s gives
    // frame 31 and 32 frames. A very short phrase still gets one frame, so no clip is empty.
    clips.push_back({i, std::round(s * m.fps), std::max(1.0, std::round((e - s) * m.fps))});
  }
  std::error_code ec;
  // Clears clips of an earlier run, which would otherwise linger when there are now fewer phrases.
  // The check below sees only the result of create_directories, which overwrites ec.
  fs::remove_all(dir / "clips", ec);
  fs::create_directories(dir / "clips", ec);
  if (ec) return err("disk", "clips");
  std::atomic<std::size_t> next{0}, finished{0};
  std::atomic<bool> failed{false};
  std::mutex out_lock;
  auto worker = [&] {
    // The atomic counter gives each clip to exactly one thread. After a failure no new clip is
    // started, though those already running finish.
    for (std::size_t k; (k = next++) < clips.size() && !failed;) {
      const Clip& c = clips[k];
      std::string stem = fmt::format("clips/{:04}", k + 1);
      // Taken from the rounded frame count, so the text lasts as long as the picture: 32 frames at
      // 25 fps are 1.28 s.
      double secs = c.frames / m.fps;
      std::string ass = ass_head(m.w, m.h) + fmt::format("Dialogue: 0,{},{},Main,,0,0,0,,{}\n", ass_time(0),
                                                         ass_time(secs), ass_line(words, phrases[c.phrase], look));
      if (!write_file(dir / (stem + ".ass"), ass)) {
        failed = true;
        break;
      }
      int rc = run_tool(*ffmpeg,
                        {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         fmt::format("color=c=black@0.0:s={}:r={}:d={}", size, rate, secs), "-vf",
                         fmt::format("format=rgba,ass=filename={}.ass:fontsdir={}", stem, fonts), "-frames:v",
                         fmt::format("{}", std::int64_t(c.frames)), "-c:v", "qtrle", "-pix_fmt", "argb", stem + ".mov"},
                        dir);
      if (rc != 0) failed = true;
      // Counting and printing under one lock keeps the progress lines whole and their fractions
      // rising.
      std::lock_guard g(out_lock);
      progress("render", 0.8 * double(++finished) / double(clips.size()));
    }
  };
  std::vector<std::thread> pool;
  // hardware_concurrency may return 0 when unknown; the clamp still starts one worker. Six
  // hardware threads give three workers, sixteen give four.
  unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  for (unsigned t = 0; t < n; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (failed) return err("render", "a phrase clip could not be made");

  std::string tsv;
  for (std::size_t k = 0; k < clips.size(); ++k)
    tsv += fmt::format("{}\t{}\t{}\n", (dir / fmt::format("clips/{:04}.mov", k + 1)).string(),
                       std::int64_t(clips[k].frame), std::int64_t(clips[k].frames));

  // The whole movie.
  std::string all = ass_head(m.w, m.h);
  // Uses the clips' rounded frames instead of the raw phrase times, so movie and clips agree:
  // frame 31 with 32 frames shows from 1.24 s to 2.52 s.
  for (const Clip& c : clips)
    all += fmt::format("Dialogue: 0,{},{},Main,,0,0,0,,{}\n", ass_time(c.frame / m.fps),
                       ass_time((c.frame + c.frames) / m.fps), ass_line(words, phrases[c.phrase], look));
  if (!write_file(dir / "out.ass", all)) return err("disk", "out.ass");
  std::string burn = fmt::format("ass=filename=out.ass:fontsdir={}", fonts);
  std::string media = media_of(dir);
  std::vector<std::string> cmd;
  if (has_picture(media))
    cmd = {"-nostdin", "-v", "error", "-y", "-i", media, "-vf", burn, "-c:v", "libx264", "-preset", "veryfast",
           "-c:a", "aac", "out.tmp.mov"};
  else
    cmd = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
           fmt::format("color=c=black@0.0:s={}:r={}:d={}", size, rate, std::max(m.dur, 0.1)), "-vf",
           "format=rgba," + burn, "-c:v", "qtrle", "-pix_fmt", "argb", "out.tmp.mov"};
  if (run_tool(*ffmpeg, cmd, dir) != 0) return err("render", "out.mov could not be made");
  // The movie is made under a temporary name, so a failed ffmpeg run leaves an earlier out.mov in
  // place.
  fs::rename(dir / "out.tmp.mov", dir / "out.mov", ec);
  if (ec) return err("disk", "out.mov");
  progress("render", 0.95);

  std::string srt = srt_text(words, phrases, m.dur);
  if (!write_file(dir / "subs.srt", srt) || !write_file(dir / "out.mov.srt", srt)) return err("disk", "srt");
  if (!write_file(dir / "clips.tsv", tsv)) return err("disk", "clips.tsv");
  progress("render", 1);
  // Hidden phrases are not counted, so a job with all its phrases hidden ends normally with 0.
  return done(std::to_string(clips.size()));
}

}  // namespace cfh::subs
