#include "linkdl/job.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/text.h"
#include "core/walk.h"
#include "linkdl/base.h"
#include "linkdl/mux.h"
#include "linkdl/names.h"
#include "linkdl/probe_cache.h"
#include "linkdl/progress.h"
#include "linkdl/queue.h"
#include "linkdl/runner.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "platform/safe_files.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tw::linkdl {

namespace {

using Failure = std::unexpected<LdFailure>;

std::uint64_t saturate(double d) {
  if (!(d > 0)) return 0;
  if (d >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// Component-wise: `p` lies inside the folder `dir`.
bool inside(const fs::path& p, const fs::path& dir) {
  auto a = p.lexically_normal(), b = dir.lexically_normal();
  auto i = a.begin();
  for (auto j = b.begin(); j != b.end(); ++j, ++i) {
    if (j->empty()) continue;
    if (i == a.end() || *i != *j) return false;
  }
  return i != a.end();
}

std::vector<fs::path> list_finished_files(const fs::path& dir) {
  std::vector<fs::path> out;
  auto l = walk::open_listing(dir);
  if (!l) return out;
  while (auto p = walk::list_download_leftovers(*l)) out.push_back(std::move(*p));
  return out;
}

std::expected<std::vector<fs::path>, LdFailure> match_downloaded_files(const std::vector<const LdFormat*>& inputs,
                                                                        const std::vector<fs::path>& files) {
  std::vector<fs::path> out;
  for (const LdFormat* f : inputs) {
    auto it = std::find_if(files.begin(), files.end(), [&](const fs::path& p) { return p.stem().string() == f->format_id; });
    if (it == files.end()) return Failure(LdFailure{"нет файла " + f->format_id, "unknown"});
    out.push_back(*it);
  }
  return out;
}

// A file of the job that may carry the site's cookies: the user's alone.
std::expected<void, LdFailure> write_private(const fs::path& file, std::string_view bytes) {
  if (auto r = store::write_atomic(file, bytes, 0600); !r) return Failure(LdFailure{r.error(), "disk"});
  return {};
}

// What the job leaves behind that may carry cookies goes when it ends, whatever its outcome.
struct PrivateFiles {
  std::vector<fs::path> files;
  ~PrivateFiles() {
    std::error_code ec;
    for (const auto& f : files) fs::remove(f, ec);
  }
};

struct Job {
  std::string id;
  LdItem item;
  fs::path save_dir, temp;
};

// Runs the downloader over the dump for the chosen formats: the run's failure, or none.
std::expected<void, LdFailure> download_formats(const Job& job, const JobInputs& in, const fs::path& info_file,
                                                const json::value& dump) {
  auto cmd = downloader_command();
  if (auto b = remembered_browser(json::text_of(dump, "webpage_url"))) cmd.args.insert(cmd.args.end(), {"--cookies-from-browser", *b});
  std::string ids;
  std::uint64_t total = 0;
  LdProgressState st;
  for (const LdFormat* f : in.list()) {
    if (!ids.empty()) ids += ',';
    ids += f->format_id;
    st.sizes.push_back(f->size);
    total += f->size;
  }
  cmd.args.insert(cmd.args.end(),
                  {"--load-info-json", paths::string_from_lossy(info_file), "-f", ids, "-P", paths::string_from_lossy(job.temp),
                   "-o", "%(format_id)s.%(ext)s", "--newline", "--progress-delta", "0.2", "--progress-template",
                   "download:TWP %(progress.downloaded_bytes)s %(progress.total_bytes)s "
                   "%(progress.total_bytes_estimate)s %(progress.speed)s",
                   "--no-mtime", "--fixup", "never", "--retries", "10", "--fragment-retries", "10",
                   "--concurrent-fragments", "4"});
  st.start = SteadyClock::now();
  st.id = job.id;
  set_item_stage(job.id, "download", "Скачиваю", 0.0, total);
  auto r = spawn_with_line_reader(job.id, false, std::move(cmd), [&](const LineEvent& e) { return download_progress_line(st, e); });
  if (!r) return Failure(LdFailure{r.error(), "no_tools"});
  if (r->canceled) return Failure(LdFailure{"", "canceled"});
  if (r->stop) return Failure(LdFailure{"", *r->stop});
  if (r->exit_code != 0u) return Failure(LdFailure{last_error_line(r->lines), classify_downloader_error(r->lines)});
  return {};
}

// One pass of the job, from the dump to a result; `early` tells a failure that is not retried.
struct Pass {
  std::expected<fs::path, LdFailure> result;
  bool early = false;
};

Pass run_pass(const Job& job, bool forced) {
  auto early = [](LdFailure f) { return Pass{Failure(std::move(f)), true}; };
  const LdItem& it = job.item;
  if (is_job_canceled(job.id)) return early({"", "canceled"});
  const fs::path cache = check_cache_path(it.key);
  if (forced || !is_fresh_probe(cache)) {
    set_item_stage(job.id, "download", "Разбираю ссылку", 0.0);
    std::error_code ec;
    if (forced) fs::remove(cache, ec);
  }
  auto dump = pick_browser_cookies(it.key, it.url, job.id);
  if (!dump) return early(dump.error());
  const double duration = json::number_of(*dump, "duration");
  const auto formats = parse_formats(*dump);
  auto in = choose_job_inputs(formats, it.quality, it.audio_only);
  if (!in) return early(in.error());
  auto clip = job_clip(it.from, it.to, duration);
  if (!clip) return early(clip.error());
  const JobPlan plan = job_plan(*in, it.audio_only, clip->cut);
  if (!plan.direct && !resolve_mux_engine()) return early({"", "no_engine"});

  std::error_code ec;
  fs::create_directories(job.save_dir, ec);
  if (ec) return early({ec.message(), "disk"});
  // A dot name: the folder is hidden. The user's alone, never reached through a link: it holds
  // the site's headers (cookies among them) and the downloader's dump.
  if (auto made = platform::Folder::make_private(job.temp); !made) return early({made.error(), "disk"});
  const std::string ext = it.audio_only ? "m4a" : "mp4";
  const fs::path final_path = free_output_path(job.save_dir, job_base_name(it.name, it.title, *clip), ext);
  const fs::path out = job.temp / (it.audio_only ? "out.m4a" : "out.mp4");
  const MuxFlags flags{it.audio_only, plan.recode, clip->cut, clip->start, clip->end};
  PrivateFiles secrets;

  std::expected<fs::path, LdFailure> r = Failure(LdFailure{"", "unknown"});
  if (clip->cut && can_cut_from_stream(*in)) {
    const fs::path headers = job.temp / "headers.json";
    const auto inputs = in->list();
    secrets.files.push_back(headers);
    if (auto w = write_private(headers, json::write(inputs.empty() ? json::value(nullptr) : inputs.front()->http_headers)); !w)
      return early(w.error());
    std::vector<std::string> urls;
    for (const LdFormat* f : inputs) urls.push_back(f->url);
    auto args = mux_args(out, flags, urls);
    args.insert(args.end(), {"--headers", paths::string_from_lossy(headers)});
    set_item_stage(job.id, "mux", "Вырезаю отрезок", 0.0);
    r = run_mux(job.id, args, "Вырезаю отрезок", true);
  } else {
    const std::string mux_text = clip->cut     ? "Вырезаю отрезок"
                                 : it.audio_only ? "Достаю звук"
                                 : plan.recode   ? "Перевожу в формат DaVinci"
                                                 : "Склеиваю картинку и звук";
    // The downloader works from the dump this job holds, written beside the files.
    const fs::path info = job.temp / "info.json";
    secrets.files.push_back(info);
    if (auto w = write_private(info, json::write(*dump)); !w) return early(w.error());
    if (auto d = download_formats(job, *in, info, *dump); !d) {
      r = Failure(d.error());
    } else if (auto files = match_downloaded_files(in->list(), list_finished_files(job.temp)); !files) {
      r = Failure(files.error());
    } else if (plan.direct) {
      auto moved = move_to_free_name(files->front(), job.save_dir, final_path.stem().string(), ext);
      if (moved) r = *moved;
      else r = Failure(LdFailure{moved.error().message(), "disk"});
    } else {
      std::vector<std::string> inputs;
      for (const auto& f : *files) inputs.push_back(paths::string_from_lossy(f));
      r = run_mux(job.id, mux_args(out, flags, inputs), mux_text, false);
    }
  }
  if (r && inside(*r, job.temp)) r = place_finished_file(*r, final_path, job.id);
  return Pass{std::move(r), false};
}

}  // namespace

std::vector<const LdFormat*> JobInputs::list() const {
  std::vector<const LdFormat*> out;
  if (video) out.push_back(&*video);
  if (audio) out.push_back(&*audio);
  return out;
}

std::optional<std::uint32_t> pick_height(const std::vector<std::uint32_t>& ladder, std::uint32_t quality) {
  if (ladder.empty()) return std::nullopt;
  if (quality == 0) return ladder.front();
  if (std::find(ladder.begin(), ladder.end(), quality) != ladder.end()) return quality;
  for (auto h : ladder)
    if (h <= quality) return h;
  return ladder.back();
}

std::expected<JobInputs, LdFailure> choose_job_inputs(const std::vector<LdFormat>& formats, std::uint32_t quality,
                                                      bool audio_only) {
  JobInputs in;
  if (audio_only) {
    in.audio = best_audio_format(formats);
    if (!in.audio) return Failure(LdFailure{"нет звука", "unavailable"});
    return in;
  }
  auto h = pick_height(choose_formats(formats), quality);
  if (h) in.video = best_video_for_height(formats, *h);
  if (!in.video) return Failure(LdFailure{"нет картинки", "unavailable"});
  if (!in.video->has_audio) {
    in.audio = best_audio_format(formats);
    if (in.audio && in.audio->has_video) in.audio.reset();
  }
  return in;
}

std::expected<JobClip, LdFailure> job_clip(std::optional<double> from, std::optional<double> to, double duration) {
  JobClip c;
  c.start = from ? std::max(*from, 0.0) : 0;
  if (to && *to > 0) c.end = duration > 0 && *to > duration ? duration : *to;
  else c.end = duration;
  c.clip = from.has_value() || to.has_value();
  c.cut = c.clip && c.end > c.start + 0.05 && !(duration > 0 && c.end >= duration - 0.05 && c.start < 0.05);
  if (c.clip && c.end > 0 && c.start + 0.05 >= c.end) return Failure(LdFailure{"пустой отрезок", "unknown"});
  return c;
}

JobPlan job_plan(const JobInputs& in, bool audio_only, bool cut) {
  JobPlan p;
  const auto& v = in.video;
  p.recode = v && v->has_video && !v->vcodec.empty() && (v->vcodec.size() < 4 || !is_h264(v->vcodec));
  // One MP4 file to keep as it came: nothing to join, convert or cut, an H.264 picture and its
  // sound. A plain file link names no codecs at all; copying its streams into a new file would
  // give the same streams back, so it is kept too.
  const bool plain = v && v->vcodec.empty() && v->acodec.empty();
  p.direct = !audio_only && !cut && !in.audio && v && (plain || (v->has_audio && is_h264(v->vcodec))) &&
             v->ext == "mp4" && (v->protocol.empty() || v->protocol == "http" || v->protocol == "https") &&
             !v->url.empty();
  return p;
}

std::string job_base_name(const std::string& name, const std::string& title, const JobClip& c) {
  std::string base = sanitize_download_name(text::is_blank(name) ? title : name);
  if (c.cut)
    base += " " + clip_time_text(saturate(std::floor(c.start))) + "–" + clip_time_text(saturate(std::ceil(std::max(c.end, 0.0))));
  return base;
}

bool can_cut_from_stream(const JobInputs& in) {
  for (const LdFormat* f : in.list()) {
    const auto& p = f->protocol;
    if (!(p.empty() || p == "http" || p == "https" || p == "m3u8" || p == "m3u8_native") || f->url.empty()) return false;
  }
  return true;
}

std::expected<fs::path, LdFailure> run_download_job(const std::string& id) {
  auto item = find_linkdl_item(id);
  if (!item) return Failure(LdFailure{"нет задачи", "unknown"});
  if (!linkdl_tools_present()) {
    set_item_stage(id, "tools", "Готовлю загрузчик", std::nullopt);
    if (auto t = install_linkdl_tools(); !t) return Failure(LdFailure{t.error(), "no_tools"});
  }
  Job job{id, std::move(*item), {}, {}};
  {
    Guard g;
    job.save_dir = g->dir;
  }
  job.temp = job.save_dir / (".linkdl-" + id);
  bool forced = false;
  for (bool retry_403 = true;; retry_403 = false) {
    Pass p = run_pass(job, forced);
    if (p.result) {
      std::error_code ec;
      fs::remove_all(job.temp, ec);
      return p.result;
    }
    if (p.early || !retry_403 || p.result.error().detail.find("403") == std::string::npos) return p.result;
    log::line(fmt::format("linkdl: {} — 403, разбираю ссылку заново", id));
    forced = true;
  }
}

}  // namespace tw::linkdl
