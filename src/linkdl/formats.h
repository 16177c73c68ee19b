// The downloader's JSON description of a link turned into formats, their sizes and kinds, the
// height ladder, the best video of a height and the best sound, and the qualities offered to
// the user. The rankings favour what the editor takes without conversion: H.264 and AAC, plain
// HTTP downloads, the site's preferred language, stereo.
#pragma once

#include "core/json.h"
#include "linkdl/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::linkdl {

// A member of a downloader description object; null when o is no object or lacks it.
const json::value* member(const json::value& o, std::string_view key);

struct LdFormat {
  std::string format_id;
  std::string vcodec, acodec;  // lower case
  std::string protocol;
  std::string ext;             // lower case
  std::string url;             // empty for a format of fragments
  json::value http_headers;    // as given; null when missing
  double fps = 0, tbr = 0, abr = 0;
  std::uint64_t size = 0;      // estimated bytes
  std::int64_t language_preference = -1;
  std::uint64_t audio_channels = 2;
  std::uint32_t height = 0, width = 0;
  bool has_video = false, has_audio = false;
};

// The formats of a description, in its order; an empty list: nothing usable.
std::vector<LdFormat> parse_formats(const json::value& info);
// Heights of the formats with video, highest first, without repeats (0 dropped unless alone).
std::vector<std::uint32_t> choose_formats(const std::vector<LdFormat>& formats);
std::optional<LdFormat> best_video_for_height(const std::vector<LdFormat>& formats, std::uint32_t height);
std::optional<LdFormat> best_audio_format(const std::vector<LdFormat>& formats);
std::optional<LdQuality> build_quality_choice(std::uint32_t height, const std::vector<LdFormat>& formats,
                                              std::uint64_t audio_size, double duration);
std::string quality_label(std::uint32_t height, std::uint32_t width);
bool is_storyboard_format(const json::value& format);

// The codec text names H.264 (avc1, avc3, h264).
bool is_h264(const std::string& vcodec);

}  // namespace tw::linkdl
