// Music by meaning, found by the vendor's server: a description ("text", optionally the deeper AI
// pick) or a server track to sound like ("similar"). The server names tracks by the file key of
// the server music library and answers in lines: "OK", then one hit a line (file key, score and
// reason, separated by tabs); or "ERR|<text>".
//
//   auto hits = tw::music::music_smart_search({.mode = "text", .q = "calm piano", .deep = true});
//   // [["lofi_01.mp3", 0.91, "мягкие клавиши"], ...]
//
// Every call builds its own client (60 s for the whole exchange) and keeps nothing.
#pragma once

#include "core/json.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::music {

struct SmartAsk {
  std::string mode;
  std::optional<std::string> q;
  std::optional<bool> deep;
  std::optional<std::string> file;
};

// {"mode", "v" (the program's version), "q", "deep" (1 or 0), "file"}, in that order.
std::string smart_search_body(const SmartAsk& ask);

// The hits of a reply's text as [[file key, score or null, reason], ...], or its error text.
std::expected<json::array, std::string> parse_smart_reply(std::string_view text);

// The reply body as UTF-8: decoded by the charset that `content_type` declares (UTF-8 when it
// declares none or one that is not known); bytes that do not decode are replaced.
std::string decode_body(std::string_view body, std::string_view content_type);

std::expected<json::array, std::string> music_smart_search(const SmartAsk& ask);

}  // namespace tw::music
