#include "linkdl/probe.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "linkdl/base.h"
#include "linkdl/formats.h"
#include "linkdl/links.h"
#include "linkdl/probe_cache.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "linkdl/tools_fetch.h"

#include <fmt/format.h>
#include <unicode/unistr.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tw::linkdl {

namespace {

using Clock = std::chrono::steady_clock;

std::string upper(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toUpper().toUTF8String(out);
  return out;
}

std::string codec_name(const LdFormat& f) {
  const std::string& a = f.acodec;
  if (a.starts_with("mp4a")) return "AAC";
  if (a.starts_with("opus")) return "Opus";
  if (a.starts_with("mp3")) return "MP3";
  if (a.empty() && f.ext == "m4a") return "AAC";
  if (f.ext == "mp3") return "MP3";
  if (a.starts_with("vorbis")) return "Vorbis";
  if (a.empty()) return upper(f.ext);
  return upper(a.substr(0, a.find('.')));
}

// The daily downloader check: due more than a day after the last one, then run on a thread of
// its own; otherwise a copy fetched earlier is put in place.
void daily_check() {
  if (!linkdl_started()) return;
  const std::uint64_t now = unix_now();
  std::uint64_t upd = 0;
  {
    Guard g;
    upd = g->upd;
  }
  if (now == 0 || (now > upd ? now - upd : 0) <= 86'400) {
    apply_pending_ytdlp_update();
    return;
  }
  mark_tools_checked();
  std::thread([] { (void)update_ytdlp(true); }).detach();
}

// The thumbnail of the key, fetched once: its path, or empty.
std::string thumbnail(const json::value& info, const std::string& key) {
  const std::string url = json::text_of(info, "thumbnail");
  if (!url.starts_with("http")) return "";
  std::string ext = "jpg";
  if (auto p = parse_link(url)) {
    auto dot = p->path.rfind('.');
    if (dot != std::string::npos) {
      std::string e = paths::lower_full(p->path.substr(dot + 1));
      if (e == "jpg" || e == "png" || e == "jpeg" || e == "webp") ext = e;
    }
  }
  const fs::path dir = linkdl_base_dir() / "thumbs";
  const fs::path final_file = dir / (key + "." + ext);
  std::error_code ec;
  if (fs::is_regular_file(final_file, ec) && fs::file_size(final_file, ec) > 0 && !ec)
    return paths::string_from_lossy(final_file);
  fs::create_directories(dir, ec);
  auto client = browser_user_agent();
  if (!client) return "";
  http::Request req;
  req.url = url;
  req.timeout = std::chrono::seconds(15);
  std::string body;
  bool ok = true;
  long status = 0;
  auto r = client->stream(
      req, [&](const http::Response& h) { status = h.status; return status >= 200 && status <= 299; },
      [&](std::string_view b) {
        if (body.size() + b.size() > 19'999'999) return ok = false;
        body.append(b);
        return true;
      });
  if (!r || !ok || body.size() < 101) return "";
  const fs::path part = dir / (key + ".download");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) return "";
  }
  fs::rename(part, final_file, ec);
  if (ec) return "";
  return paths::string_from_lossy(final_file);
}

// The log keeps no addresses: a word of the detail that holds one is left out.
std::string without_addresses(std::string_view detail) {
  std::string out;
  std::size_t i = 0;
  while (i < detail.size()) {
    std::size_t sp = detail.find(' ', i);
    std::string_view w = detail.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
    if (w.find("://") == std::string_view::npos) {
      if (!out.empty()) out += ' ';
      out.append(w);
    }
    if (sp == std::string_view::npos) break;
    i = sp + 1;
  }
  return out;
}

void log_failure(const std::string& link, const LdFailure& f) {
  std::u32string d = paths::to_scalars(without_addresses(f.detail));
  if (d.size() > 200) d.resize(200);
  log::line(fmt::format("linkdl: разбор {} — {} {}", normalize_link_url(link), f.cls, paths::from_scalars(d)));
}

}  // namespace

std::string site_name(const json::value& info, std::string_view link) {
  static constexpr std::pair<std::string_view, std::string_view> kSites[] = {
      {"youtube", "YouTube"},     {"tiktok", "TikTok"},     {"instagram", "Instagram"},
      {"vk", "VK"},               {"twitter", "X"},         {"twitch", "Twitch"},
      {"vimeo", "Vimeo"},         {"rutube", "Rutube"},     {"dzen", "Дзен"},
      {"reddit", "Reddit"},       {"facebook", "Facebook"}, {"dailymotion", "Dailymotion"},
      {"pinterest", "Pinterest"}, {"bilibili", "Bilibili"},
  };
  const std::string key = json::text_of(info, "extractor_key");
  const std::string low = paths::lower_full(key);
  for (const auto& [p, name] : kSites)
    if (low.starts_with(p)) return std::string(name);
  if (key.empty() || low == "generic") {
    std::string host = normalize_link_url(link);
    if (!host.empty()) return host;
  }
  return key;
}

std::expected<LdProbe, LdFailure> probe_link(std::string_view text) {
  auto url = validate_video_url(text);
  if (!url) return std::unexpected(LdFailure{"", "bad_url"});
  if (auto t = install_linkdl_tools(); !t) return std::unexpected(LdFailure{t.error(), "no_tools"});
  daily_check();
  const std::string key = link_key(*url);
  const auto started = Clock::now();
  auto info = pick_browser_cookies(key, *url, std::nullopt);
  if (!info) {
    log_failure(*url, info.error());
    return std::unexpected(info.error());
  }
  const json::value& in = *info;
  LdProbe p;
  p.duration = json::number_of(in, "duration");
  const auto formats = parse_formats(in);
  if (formats.empty()) {
    bool drm = false;
    if (const auto* fl = member(in, "formats"); fl && fl->is_array())
      for (const auto& f : fl->get_array())
        if (json::flag_of(f, "has_drm")) drm = true;
    return std::unexpected(LdFailure{"нет форматов", drm ? "drm" : "unavailable"});
  }
  const auto audio = best_audio_format(formats);
  const std::uint64_t audio_extra = audio && !audio->has_video ? audio->size : 0;
  for (std::uint32_t h : choose_formats(formats))
    if (auto q = build_quality_choice(h, formats, audio_extra, p.duration)) p.qualities.push_back(std::move(*q));
  p.key = key;
  p.url = *url;
  p.site = site_name(in, *url);
  p.thumb = thumbnail(in, key);
  p.title = json::text_of(in, "title");
  for (const char* k : {"channel", "uploader", "creator"})
    if (p.channel = json::text_of(in, k); !p.channel.empty()) break;
  p.webpage_url = json::text_of(in, "webpage_url");
  if (p.webpage_url.empty()) p.webpage_url = *url;
  if (audio) {
    LdAudio a;
    a.abr = audio->abr > 0 ? audio->abr : audio->tbr;
    a.size = audio->size;
    a.codec = codec_name(*audio);
    p.audio = std::move(a);
  }
  if (const auto* fl = member(in, "formats"); fl && fl->is_array())
    for (const auto& f : fl->get_array())
      if (is_storyboard_format(f))
        if (const auto* fr = member(f, "fragments"); fr && fr->is_array()) p.has_storyboard = true;
  const double secs = std::chrono::duration<double>(Clock::now() - started).count();
  log::line(fmt::format("linkdl: разбор {} ({}) — {:.1f} с, качеств {}", normalize_link_url(*url), p.site, secs,
                        p.qualities.size()));
  return p;
}

}  // namespace tw::linkdl
