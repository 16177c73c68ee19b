#include "music/smart_search.h"

#include "core/folders.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/try.h"
#include "core/vendor.h"

#include <unicode/ucnv.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace tw::music {

namespace {

using namespace std::chrono_literals;

// A decimal float: optional sign, digits with an optional point and exponent, or inf, infinity
// and nan in any letter case. The whole field must be the number.
std::optional<double> parse_score(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const std::string word = text::lower_ascii(s);
  double v = 0;
  if (word == "inf" || word == "infinity") {
    v = INFINITY;
  } else if (word == "nan") {
    v = NAN;
  } else {
    if (!(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // Beyond the range of a double: its infinity, or zero for a tiny value.
      v = std::strtod(std::string(s).c_str(), nullptr);
    } else if (ec != std::errc() || end != s.data() + s.size()) {
      return std::nullopt;
    }
  }
  return negative ? -v : v;
}

// The lines of a text: split at "\n", a "\r" before it belonging to the separator; no empty line
// after a final "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> charset_of(std::string_view content_type) {
  const std::string lower = text::lower_ascii(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string v = std::string(content_type.substr(at + 8));
  if (auto end = v.find(';'); end != std::string::npos) v.resize(end);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::string smart_search_body(const SmartAsk& ask) {
  json::object body;
  body["mode"] = ask.mode;
  body["v"] = kAppVersion;
  body["q"] = ask.q.value_or("");
  body["deep"] = ask.deep.value_or(false) ? 1 : 0;
  body["file"] = ask.file.value_or("");
  return json::write(body);
}

std::string decode_body(std::string_view body, std::string_view content_type) {
  auto charset = charset_of(content_type);
  const std::string name = charset ? text::lower_ascii(*charset) : "";
  if (name.empty() || name == "utf-8" || name == "utf8") return paths::utf8_lossy(body);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t cap = static_cast<int32_t>(body.size() * 4 + 4);
  std::string out(static_cast<std::size_t>(cap), '\0');
  const int32_t n = ucnv_convert("UTF-8", charset->c_str(), out.data(), cap, body.data(),
                                 static_cast<int32_t>(body.size()), &status);
  if (U_FAILURE(status)) return paths::utf8_lossy(body);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::expected<json::array, std::string> parse_smart_reply(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.empty()) return std::unexpected(std::string());
  const std::string_view status = lines.front();
  if (status != "OK") {
    if (status.size() >= 4 && status.starts_with("ERR|")) return std::unexpected(std::string(status.substr(4)));
    return std::unexpected(std::string(status));
  }
  json::array hits;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> fields;
    std::string_view rest = lines[i];
    for (;;) {
      const auto tab = rest.find('\t');
      fields.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos || fields.size() == 3) break;
      rest.remove_prefix(tab + 1);
    }
    if (fields[0].empty()) continue;
    const double score = fields.size() > 1 ? parse_score(fields[1]).value_or(0.0) : 0.0;
    json::array hit;
    hit.emplace_back(json::string(fields[0]));
    hit.emplace_back(std::isfinite(score) ? json::value(score) : json::value(nullptr));
    hit.emplace_back(json::string(fields.size() > 2 ? fields[2] : std::string_view()));
    hits.emplace_back(std::move(hit));
  }
  return hits;
}

std::expected<json::array, std::string> music_smart_search(const SmartAsk& ask) {
  auto url = TW_TRY(vendor::endpoint(vendor::kMusicSearchPath));
  auto client = TW_TRY(http::Client::build({.user_agent = "", .timeout = 60s}));
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = smart_search_body(ask);
  auto res = client.send(req);
  if (!res) return std::unexpected(res.error().message);
  return parse_smart_reply(decode_body(res->body, res->header("Content-Type").value_or("")));
}

}  // namespace tw::music
