// The preview of a probed link before it is downloaded: one plain MP4 format (H.264, one file
// over plain HTTP, with sound when there is one, a small frame) relayed to the page's player
// through the page's own server at /p/<token>/<key>. The player asks for byte ranges; the relay
// asks the site for the same range with the format's request headers and streams the reply
// back as it comes, never holding more than a piece of it. A site address that has expired
// (403 or 410) is probed again, at most once per key in 30 s. At most 16 transfers run at once,
// 4 of one site; a new request never waits for them: the oldest transfer of its site (else the
// oldest of all) gives way, and its player asks again with a range.
//
// The token (32 hexadecimal digits, made at the first preview of the run) is the route's
// capability: only addresses the program handed out are answered.
#pragma once

#include "core/json.h"
#include "core/json_record.h"
#include "core/page_routes.h"
#include "linkdl/failures.h"
#include "linkdl/formats.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::linkdl {

// ---- the format ----

struct PreviewChoice {
  LdFormat format;
  bool audio = false;  // the format carries sound
};

// H.264 (or an unnamed codec), the extension mp4, plain HTTP(S), an address of its own.
bool is_plain_mp4(const LdFormat& f);
// The sharpest up to 480 lines (by the short side), else the lightest up to 1080; none above.
std::optional<LdFormat> pick_preview_size(const std::vector<LdFormat>& candidates);
// With sound first, then picture alone; none when nothing fits the player.
std::optional<PreviewChoice> choose_preview_format(const json::value& info);

// ---- the command ----

struct LdPreview {
  std::string url;
  std::uint32_t w = 0, h = 0;
  bool audio = false;
};
BOOST_DESCRIBE_STRUCT(LdPreview, (), (url, w, h, audio))

// linkdl_preview's body: the key's check, the cached probe, the format, the route's token.
std::expected<LdPreview, LdFailure> start_link_preview(const std::string& key);

// The request headers sent upstream from a format's http_headers: text members in order, less
// Host, Range, Connection and Accept-Encoding.
std::vector<std::pair<std::string, std::string>> preview_headers(const json::value& http_headers);

// The route's answer to one request of the page server ("/p/…").
void serve_preview_request(page_routes::Request rq, std::shared_ptr<page_routes::Reply> out);

// Whether a Range value is passed upstream: 6 to 99 bytes, "bytes=" then digits, "," and "-".
bool range_passes(std::string_view range);

}  // namespace tw::linkdl
