// `cfhelper linkmux`: the link downloader's mux engine. One run joins a downloaded picture and
// sound, converts the picture to H.264 and the sound to AAC for the editor when they are not,
// cuts a piece (straight from the site's stream addresses, read here with the site's headers,
// which never go on a command line) or keeps the sound alone, all by ffmpeg, into one MP4 (M4A)
// file; a single MP4 that is H.264 and AAC already is the result as it is ("OK" names the input):
//
//   cfhelper linkmux <output> <input> [<input>] [--audio] [--h264] [--from S --to S] [--headers F]
//
// Standard output: "P <fraction>" lines of progress, then "OK <output>" or "ERR <text>".
// Standard error: ffmpeg's own error lines, passed on.
#include "linkmux.h"
#include "tools.h"

#include "protocol.h"
#include "subs.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace cfh::linkmux {

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string output;
  std::vector<std::string> inputs;
  bool audio = false, h264 = false, cut = false;
  double from = 0, to = 0;
  std::optional<std::string> headers;
};

int fail(std::string_view text) {
  std::printf("ERR %.*s\n", int(text.size()), text.data());
  std::fflush(stdout);
  return 1;
}

void progress(double p) {
  std::printf("P %.3f\n", std::clamp(p, 0.0, 1.0));
  std::fflush(stdout);
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--audio") o.audio = true;
    else if (a == "--h264") o.h264 = true;
    else if (a == "--from" || a == "--to") {
      auto v = value();
      if (!v) return std::nullopt;
      try {
        (a == "--from" ? o.from : o.to) = std::stod(*v);
      } catch (...) {
        return std::nullopt;
      }
      o.cut = true;
    } else if (a == "--headers") {
      o.headers = value();
      if (!o.headers) return std::nullopt;
    } else {
      plain.emplace_back(a);
    }
  }
  if (plain.size() < 2 || plain.size() > 3) return std::nullopt;
  o.output = plain.front();
  o.inputs.assign(plain.begin() + 1, plain.end());
  return o;
}

// What a local input holds: its length and the codecs of its first picture and sound.
struct Probe {
  double duration = 0;
  std::string video, audio;
  bool mp4 = false;  // an MP4 file (not a QuickTime one)
};

Probe probe(const std::string& path) {
  Probe p;
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return p;
  // An MP4's index names its codecs and length; other files are read a little further.
  bool known = std::string_view(f->iformat->name).starts_with("mov,mp4") && f->nb_streams > 0;
  for (unsigned i = 0; known && i < f->nb_streams; ++i) known = f->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE;
  if (known || avformat_find_stream_info(f, nullptr) >= 0) {
    if (f->duration > 0) p.duration = double(f->duration) / AV_TIME_BASE;
    const AVDictionaryEntry* brand = av_dict_get(f->metadata, "major_brand", nullptr, 0);
    p.mp4 = std::string_view(f->iformat->name).starts_with("mov,mp4") && !(brand && std::string_view(brand->value) == "qt  ");
    for (unsigned i = 0; i < f->nb_streams; ++i) {
      const AVCodecParameters* c = f->streams[i]->codecpar;
      const char* name = avcodec_get_name(c->codec_id);
      if (c->codec_type == AVMEDIA_TYPE_VIDEO && p.video.empty() &&
          !(f->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        p.video = name;
      if (c->codec_type == AVMEDIA_TYPE_AUDIO && p.audio.empty()) p.audio = name;
    }
  }
  avformat_close_input(&f);
  return p;
}

// The site's headers for its streams, as the options of a network input: the user agent apart,
// the rest as one block. They go to the library in this process, never to a command line,
// which every user of the machine can read (a cookie among them).
AVDictionary* header_options(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  AVDictionary* d = nullptr;
  if (ec || !v.is_object()) return d;
  std::string block;
  for (const auto& [k, val] : v.get_object()) {
    if (!val.is_string()) continue;
    std::string name(k), value(val.get_string());
    if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "user-agent") av_dict_set(&d, "user_agent", value.c_str(), 0);
    else block += name + ": " + value + "\r\n";
  }
  if (!block.empty()) av_dict_set(&d, "headers", block.c_str(), 0);
  return d;
}

// How far a stretch reaches past the end of a cut: the frames ffmpeg needs to finish it.
constexpr double kPastTheEnd = 2.0;

// Copies the stretch of a site's stream that a cut needs (from the key frame at or before `from`
// to a little past `to`; the whole stream without a cut) into a local Matroska file, reading it
// here with the site's headers. Its first picture and sound stream are kept as they are. Gives
// the time in the stream where the copy begins, or why not. Progress goes from `at` to
// `at + span`.
std::expected<double, std::string> fetch_stretch(const std::string& url, const AVDictionary* headers, const Options& o,
                                                 const fs::path& local, double at, double span) {
  AVDictionary* opts = nullptr;
  av_dict_copy(&opts, headers, 0);
  AVFormatContext* in = nullptr;
  int rc = avformat_open_input(&in, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  auto why = [](int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return std::string(buf);
  };
  if (rc < 0) return std::unexpected(url + ": " + why(rc));
  struct Closer {
    AVFormatContext*& in;
    AVFormatContext* out = nullptr;
    ~Closer() {
      if (out) {
        if (out->pb) avio_closep(&out->pb);
        avformat_free_context(out);
      }
      avformat_close_input(&in);
    }
  } close{in};
  if ((rc = avformat_find_stream_info(in, nullptr)) < 0) return std::unexpected(url + ": " + why(rc));
  if ((rc = avformat_alloc_output_context2(&close.out, nullptr, "matroska", local.c_str())) < 0)
    return std::unexpected(why(rc));
  AVFormatContext* out = close.out;
  std::vector<int> to_out(in->nb_streams, -1);
  bool video = false, sound = false;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVStream* st = in->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    const bool take = (type == AVMEDIA_TYPE_VIDEO && !video && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
                      (type == AVMEDIA_TYPE_AUDIO && !sound);
    if (!take) continue;
    (type == AVMEDIA_TYPE_VIDEO ? video : sound) = true;
    AVStream* os = avformat_new_stream(out, nullptr);
    if (!os || avcodec_parameters_copy(os->codecpar, st->codecpar) < 0) return std::unexpected(std::string("no stream"));
    os->codecpar->codec_tag = 0;
    os->time_base = st->time_base;
    to_out[i] = os->index;
  }
  if (!video && !sound) return std::unexpected(url + ": no picture or sound");
  if ((rc = avio_open(&out->pb, local.c_str(), AVIO_FLAG_WRITE)) < 0 || (rc = avformat_write_header(out, nullptr)) < 0)
    return std::unexpected(why(rc));
  if (o.cut && o.from > 0) av_seek_frame(in, -1, static_cast<int64_t>(o.from * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  const double end = o.cut ? o.to + kPastTheEnd : 1e300;
  std::optional<double> first;
  std::vector<bool> past(in->nb_streams, false);
  double told = -1;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(in, pkt) >= 0) {
    const int si = pkt->stream_index;
    if (si < 0 || si >= static_cast<int>(to_out.size()) || to_out[si] < 0 || past[si]) {
      av_packet_unref(pkt);
      continue;
    }
    const AVRational tb = in->streams[si]->time_base;
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const double t = ts == AV_NOPTS_VALUE ? (first ? *first : 0) : ts * av_q2d(tb);
    if (t > end) {
      past[si] = true;
      av_packet_unref(pkt);
      bool all = true;
      for (unsigned i = 0; i < to_out.size(); ++i) all = all && (to_out[i] < 0 || past[i]);
      if (all) break;
      continue;
    }
    if (!first || t < *first) first = t;
    if (o.cut && o.to > o.from) {
      const double frac = std::clamp((t - o.from) / (o.to - o.from), 0.0, 1.0);
      if (frac - told >= 0.05) {
        progress(at + span * frac);
        told = frac;
      }
    }
    av_packet_rescale_ts(pkt, tb, out->streams[to_out[si]]->time_base);
    pkt->stream_index = to_out[si];
    pkt->pos = -1;
    if ((rc = av_interleaved_write_frame(out, pkt)) < 0) {
      av_packet_free(&pkt);
      return std::unexpected(why(rc));
    }
  }
  av_packet_free(&pkt);
  if ((rc = av_write_trailer(out)) < 0) return std::unexpected(why(rc));
  if (!first) return std::unexpected(url + ": nothing in the stretch");
  return *first;
}

// The inputs' own times where a fetched stretch of them begins (`starts`, one per input, none
// for inputs taken as they are) turn the cut's start into a place in each.
std::vector<std::string> ffmpeg_args(const Options& o, const std::vector<Probe>& probes, const std::vector<double>& starts) {
  std::vector<std::string> a{"-hide_banner", "-nostdin", "-v", "error", "-y", "-progress", "pipe:1", "-nostats",
                             "-stats_period", "0.25"};
  for (std::size_t i = 0; i < o.inputs.size(); ++i) {
    if (o.cut) a.insert(a.end(), {"-ss", fmt::format("{:.3f}", std::max(0.0, o.from - (i < starts.size() ? starts[i] : 0.0)))});
    a.insert(a.end(), {"-i", o.inputs[i]});
  }
  if (o.cut) a.insert(a.end(), {"-t", fmt::format("{:.3f}", std::max(0.0, o.to - o.from))});
  const bool two = o.inputs.size() == 2;
  if (o.audio) {
    a.insert(a.end(), {"-vn", "-map", two ? "1:a:0" : "0:a:0"});
  } else if (two) {
    a.insert(a.end(), {"-map", "0:v:0", "-map", "1:a:0"});
  } else {
    a.insert(a.end(), {"-map", "0:v:0", "-map", "0:a:0?"});
  }
  // A cut is made again from the nearest frames, so it starts and ends where it was asked to.
  const std::string& video = probes.empty() ? std::string() : probes.front().video;
  const std::string& audio = probes.empty() ? std::string() : probes.back().audio;
  if (!o.audio) {
    if (o.h264 || o.cut || (video != "h264" && !video.empty()))
      a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"});
    else
      a.insert(a.end(), {"-c:v", "copy"});
  }
  if (o.cut || audio != "aac") a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k"});
  else a.insert(a.end(), {"-c:a", "copy"});
  // A file made anew starts with its index; a copied one is written once only.
  if (o.cut || o.h264) a.insert(a.end(), {"-movflags", "+faststart"});
  a.insert(a.end(), {"-f", o.audio ? "ipod" : "mp4", o.output});
  return a;
}

// Runs ffmpeg with its progress on one pipe and its errors on another: the exit code and the
// last error line.
std::pair<int, std::string> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args, double duration,
                                       double at, double span) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {-1, "no pipe"};
  std::vector<std::string> all{ffmpeg.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, ffmpeg.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return {-1, "ffmpeg did not start"};
  }
  std::string obuf, ebuf, last;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  auto lines = [&](std::string& buf, bool is_err) {
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (is_err) {
        if (line.empty()) continue;
        std::fprintf(stderr, "%s\n", line.c_str());
        last = line;
      } else if (line.starts_with("out_time_us=") && duration > 0) {
        try {
          progress(at + span * std::clamp(std::stod(line.substr(12)) / 1e6 / duration, 0.0, 1.0));
        } catch (...) {
        }
      }
    }
  };
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::string& b = i == 0 ? obuf : ebuf;
      b.append(buf, std::size_t(n));
      lines(b, i == 1);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, last};
}

}  // namespace

int linkmux_main(int argc, char** argv) {
  auto o = parse(argc, argv);
  if (!o) return fail("usage: cfhelper linkmux <output> <input> [<input>] [--audio] [--h264] [--from S --to S] [--headers F]");
  auto ffmpeg = find_tool("ffmpeg");
  if (!ffmpeg) return fail("ffmpeg is missing");
  progress(0);
  std::vector<Probe> probes;
  double duration = o->cut ? o->to - o->from : 0;
  // Inputs on this machine are looked into; a site's streams are made again whatever they hold.
  if (!o->cut) {
    for (const auto& in : o->inputs) probes.push_back(probe(in));
    for (const auto& p : probes) duration = std::max(duration, p.duration);
  }
  // One MP4 of H.264 (and AAC) is already what the editor takes: it is the result as it is.
  if (!o->cut && !o->audio && !o->h264 && probes.size() == 1 && probes[0].mp4 && probes[0].video == "h264" &&
      (probes[0].audio.empty() || probes[0].audio == "aac")) {
    progress(1);
    std::printf("OK %s\n", o->inputs[0].c_str());
    std::fflush(stdout);
    return 0;
  }
  // A site's streams that need its headers are read here into local copies of what the cut
  // needs, in the output's own folder; ffmpeg then works on those.
  std::vector<double> starts;
  std::vector<fs::path> fetched;
  struct Cleanup {
    std::vector<fs::path>& files;
    ~Cleanup() {
      std::error_code ec;
      for (const auto& f : files) fs::remove(f, ec);
    }
  } cleanup{fetched};
  double at = 0, span = 1;
  if (o->headers) {
    AVDictionary* headers = header_options(*o->headers);
    const double share = 0.5 / static_cast<double>(o->inputs.size());
    for (std::size_t i = 0; i < o->inputs.size(); ++i) {
      fs::path local = fs::path(o->output).parent_path() / fmt::format(".stretch{}.mkv", i);
      fetched.push_back(local);
      auto start = fetch_stretch(o->inputs[i], headers, *o, local, share * static_cast<double>(i), share);
      if (!start) {
        av_dict_free(&headers);
        return fail(start.error());
      }
      starts.push_back(*start);
      o->inputs[i] = local.string();
    }
    av_dict_free(&headers);
    at = span = 0.5;
  }
  auto [code, last] = run_ffmpeg(*ffmpeg, ffmpeg_args(*o, probes, starts), duration, at, span);
  std::error_code ec;
  if (code != 0 || !fs::is_regular_file(o->output, ec) || fs::file_size(o->output, ec) == 0)
    return fail(last.empty() ? fmt::format("ffmpeg exit {}", code) : last);
  progress(1);
  std::printf("OK %s\n", o->output.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace cfh::linkmux
