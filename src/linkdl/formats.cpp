/*
 * Reads the downloader's JSON description of a link and works out which qualities to offer.
 * parse_formats turns the raw entries into LdFormat records, dropping storyboards, protected
 * streams and entries with neither picture nor sound. choose_formats lists the distinct heights
 * among them, and build_quality_choice picks the best video at one height and estimates its size
 * and conversion time. The ranking functions compare tuples from left to right, so the order of
 * the fields is the order of preference.
 */
#include "linkdl/formats.h"

#include "core/paths.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

namespace tw::linkdl {

// Returns null for a missing key and also when `o` is not an object. The pointer refers into `o`
// and lives no longer than it.
const json::value* member(const json::value& o, std::string_view key) {
  const auto* obj = o.if_object();
  return obj ? obj->if_contains(key) : nullptr;
}

namespace {

std::size_t chars(const std::string& s) { return paths::to_scalars(s).size(); }

std::int64_t trunc_i64(double d) {
  // Casting a double outside the target's range is undefined, so such values are clamped first.
  // NaN fails the d > 0 test and gives the minimum, which ranks it last.
  if (!std::isfinite(d)) return d > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::uint64_t saturate_u64(double d) {
  // NaN, zero and negative sizes become 0, which stands for an unknown size.
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

int codec_grade(const std::string& vcodec) {
  if (is_h264(vcodec)) return 3;
  if (vcodec.starts_with("vp09") || vcodec.starts_with("vp9")) return 2;
  if (vcodec.starts_with("av01")) return 1;
  return 0;
}

bool is_direct(const LdFormat& f) {
  // A missing protocol counts as direct as long as there is an address, while streaming protocols
  // such as m3u8 do not.
  return (f.protocol.empty() || f.protocol == "http" || f.protocol == "https") && !f.url.empty();
}

bool in(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

bool real_ext(const json::value& o, std::string_view key) {
  const std::string_view t = json::text_view_of(o, key);
  return !t.empty() && t != "none";
}

}  // namespace

bool is_h264(const std::string& vcodec) {
  return vcodec.starts_with("avc1") || vcodec.starts_with("avc3") || vcodec.starts_with("h264");
}

bool is_storyboard_format(const json::value& f) {
  if (!f.is_object()) return false;
  // The note is checked as well as the type, because either one alone is enough to mark a
  // storyboard.
  if (paths::lower_full(json::text_of(f, "format_note")).find("storyboard") != std::string::npos) return true;
  return json::text_of(f, "ext") == "mhtml" || json::text_of(f, "protocol") == "mhtml";
}

std::vector<LdFormat> parse_formats(const json::value& info) {
  const double duration = json::number_of(info, "duration");
  std::vector<const json::value*> candidates;
  const auto* list = member(info, "formats");
  if (list && list->is_array() && !list->get_array().empty()) {
    for (const auto& e : list->get_array()) candidates.push_back(&e);
  } else {
    // Without a usable list, the description itself is read as the single format.
    candidates.push_back(&info);
  }
  std::vector<LdFormat> out;
  for (const json::value* c : candidates) {
    if (!c->is_object()) continue;
    const json::value& o = *c;
    if (is_storyboard_format(o)) continue;
    if (json::flag_of(o, "has_drm")) continue;
    std::string url = json::text_of(o, "url");
    // A format delivered in pieces may have no address of its own, so "fragments" is accepted in
    // its place.
    if (url.empty() && !member(o, "fragments")) continue;
    LdFormat f;
    f.format_id = json::text_of(o, "format_id");
    f.vcodec = paths::lower_full(json::text_of(o, "vcodec"));
    f.acodec = paths::lower_full(json::text_of(o, "acodec"));
    f.protocol = json::text_of(o, "protocol");
    f.ext = paths::lower_full(json::text_of(o, "ext"));
    f.url = std::move(url);
    if (const auto* hh = member(o, "http_headers")) f.http_headers = *hh;
    f.fps = json::number_of(o, "fps");
    f.tbr = json::number_of(o, "tbr");
    f.abr = json::number_of(o, "abr");
    if (const auto* lp = member(o, "language_preference")) {
      if (lp->is_int64()) f.language_preference = lp->get_int64();
    }
    if (const auto* ch = member(o, "audio_channels")) {
      // Boost.JSON parses ordinary non-negative integers as int64, so both forms must be handled.
      // A negative count leaves the field's default.
      if (ch->is_uint64()) f.audio_channels = ch->get_uint64();
      else if (ch->is_int64() && ch->get_int64() >= 0) f.audio_channels = static_cast<std::uint64_t>(ch->get_int64());
    }
    f.height = json::low_u32_of(o, "height");
    f.width = json::low_u32_of(o, "width");

    // "none" means there is no video. An empty codec with no height is undecided, so the video_ext
    // field settles it. A codec name, or a height without a codec, counts as video.
    if (chars(f.vcodec) == 4) f.has_video = f.vcodec != "none";
    else if (f.vcodec.empty() && f.height == 0) f.has_video = real_ext(o, "video_ext");
    else f.has_video = true;
    if (chars(f.acodec) == 4) f.has_audio = f.acodec != "none";
    else if (f.acodec.empty()) f.has_audio = real_ext(o, "audio_ext");
    else f.has_audio = true;
    // Nothing is known about the streams, so the file extension decides. Sound extensions force
    // audio only; video containers are taken to hold both, but only if neither stream was detected
    // above.
    if (f.vcodec.empty() && f.acodec.empty() && f.height == 0) {
      if (in(f.ext, {"opus", "flac", "weba", "m4a", "mp3", "ogg", "oga", "aac", "wav"})) {
        f.has_video = false;
        f.has_audio = true;
      } else if (!f.has_video && !f.has_audio && in(f.ext, {"webm", "mp4", "mov", "m4v", "mkv", "flv"})) {
        f.has_video = f.has_audio = true;
      }
    }
    if (!f.has_video && !f.has_audio) continue;

    double size = 0;
    if (double fs = json::number_of(o, "filesize"); fs > 0) size = fs;
    else if (double fa = json::number_of(o, "filesize_approx"); fa > 0) size = fa;
    else size = f.tbr * 125 * duration;
    f.size = saturate_u64(size);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::uint32_t> choose_formats(const std::vector<LdFormat>& formats) {
  std::set<std::uint32_t, std::greater<>> heights;
  for (const auto& f : formats)
    if (f.has_video) heights.insert(f.height);
  // Height 0 means unknown and is kept only when nothing better exists: {0, 720, 1080} gives 1080,
  // 720, while a lone 0 stays. Formats with sound alone give an empty list.
  if (heights.size() > 1) heights.erase(0);
  return {heights.begin(), heights.end()};
}

std::optional<LdFormat> best_video_for_height(const std::vector<LdFormat>& formats, std::uint32_t height) {
  const LdFormat* best = nullptr;
  std::tuple<bool, std::int64_t, int, bool, std::int64_t> best_key{};
  for (const auto& f : formats) {
    if (!f.has_video || f.height != height) continue;
    // H.264 comes before frame rate, so H.264 at 30 fps beats VP9 at 60; the codec grade matters
    // only between equal rates. Scaling before truncation keeps fractions apart: 23.976 becomes
    // 2397 and 24 becomes 2400.
    auto key = std::make_tuple(is_h264(f.vcodec), trunc_i64(f.fps * 100), codec_grade(f.vcodec), is_direct(f),
                               trunc_i64(f.tbr * 10));
    // With >=, the later of two equal formats wins.
    if (!best || key >= best_key) best = &f, best_key = key;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<LdFormat> best_audio_format(const std::vector<LdFormat>& formats) {
  const LdFormat* best = nullptr;
  std::tuple<std::int64_t, bool, bool, bool, bool, std::int64_t> best_key{};
  for (const auto& f : formats) {
    if (!f.has_audio || f.has_video) continue;
    bool aac = f.acodec.starts_with("mp4a") || (f.acodec.empty() && f.ext == "m4a");
    // Language comes first, then at most two channels, AAC, a format id without "drc", a direct
    // address, and bit rate last. A higher bit rate therefore can't outweigh the wrong language.
    auto key = std::make_tuple(f.language_preference, f.audio_channels < 3, aac,
                               f.format_id.find("drc") == std::string::npos, is_direct(f),
                               trunc_i64(std::max(f.tbr, f.abr) * 10));
    if (!best || key >= best_key) best = &f, best_key = key;
  }
  if (best) return *best;
  // Reached only when no format has sound alone. The smallest combined file is taken, since its
  // picture isn't needed; on a tie the first stays.
  for (const auto& f : formats)
    if (f.has_audio && f.has_video && (!best || f.size < best->size)) best = &f;
  if (!best) return std::nullopt;
  return *best;
}

std::optional<LdQuality> build_quality_choice(std::uint32_t height, const std::vector<LdFormat>& formats,
                                              std::uint64_t audio_size, double duration) {
  auto v = best_video_for_height(formats, height);
  if (!v) return std::nullopt;
  LdQuality q;
  q.h = height;
  q.label = quality_label(v->height, v->width);
  q.fps = v->fps;
  q.size = v->size;
  // Separate audio is added only when the video has no sound of its own. The comparison is done by
  // subtraction so that the sum can't wrap; an overflow stays at the maximum.
  if (!v->has_audio) q.size = q.size > std::numeric_limits<std::uint64_t>::max() - audio_size
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : q.size + audio_size;
  // An unknown codec is not marked for conversion.
  q.recode = !v->vcodec.empty() && !is_h264(v->vcodec);
  if (q.recode) {
    double h = v->height ? v->height : 720.0;
    double w = v->width ? v->width : h * 16 / 9;
    double fps = v->fps > 0 ? v->fps : 30;
    // Missing values fall back to 720 high, a 16:9 width and 30 fps. For 1920x1080 at 30 fps and
    // 600 seconds the product is 37,324,800,000, which gives 191 seconds.
    q.recode_sec = std::round(h * w * fps * duration / 195'000'000.0);
  }
  return q;
}

std::string quality_label(std::uint32_t height, std::uint32_t width) {
  if (height == 0) return "Видео";
  // The shorter side names the quality, so an upright video 1080 wide and 1920 high is "1080p",
  // not "1920p". A landscape 3840x2160 video keeps its height and becomes "4K".
  std::uint32_t side = width != 0 && width <= height ? width : height;
  if (side >= 4320) return "8K";
  if (side >= 2160) return "4K";
  return std::to_string(side) + "p";
}

}  // namespace tw::linkdl
