#include "aisearch/expansion.h"

#include "core/folders.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/vendor.h"
#include "platform/machine_id.h"

#include <unicode/ucnv.h>

#include <cctype>
#include <vector>

namespace tw::aisearch {

namespace {

// The reply body as UTF-8: as it is unless the content type names another character set.
std::string body_text(const http::Response& r) {
  auto type = r.header("Content-Type");
  if (!type) return paths::utf8_lossy(r.body);
  std::string low;
  for (char c : *type) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = low.find("charset=");
  if (at == std::string::npos) return paths::utf8_lossy(r.body);
  std::string cs = type->substr(at + 8);
  cs = cs.substr(0, cs.find_first_of("; \t"));
  if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
  std::string lower_cs;
  for (char c : cs) lower_cs += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (cs.empty() || lower_cs == "utf-8" || lower_cs == "utf8") return paths::utf8_lossy(r.body);
  UErrorCode err = U_ZERO_ERROR;
  std::string out(r.body.size() * 4 + 4, '\0');
  int32_t n = ucnv_convert("UTF-8", cs.c_str(), out.data(), static_cast<int32_t>(out.size()), r.body.data(),
                           static_cast<int32_t>(r.body.size()), &err);
  if (U_FAILURE(err)) return paths::utf8_lossy(r.body);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Lines at each line feed, one carriage return before it removed; an empty last line after the
// final line feed does not count.
std::vector<std::string_view> reply_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < body.size()) {
    auto lf = body.find('\n', at);
    if (lf == std::string_view::npos) {
      lines.push_back(body.substr(at));
      break;
    }
    std::string_view line = body.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = lf + 1;
  }
  return lines;
}

}  // namespace

std::string search_key(std::string_view text) {
  std::string low = paths::lower_full(text::trim_white_space(text));
  static constexpr std::string_view kYo = "ё", kYe = "е";
  for (auto at = low.find(kYo); at != std::string::npos; at = low.find(kYo, at + kYe.size()))
    low.replace(at, kYo.size(), kYe);
  return low;
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

json::array split_pipe_list(std::string_view text) {
  json::array out;
  std::size_t at = 0;
  while (true) {
    auto bar = text.find('|', at);
    std::string_view piece = text::trim_white_space(text.substr(at, bar == std::string_view::npos ? text.npos : bar - at));
    if (!piece.empty()) out.emplace_back(json::string(piece));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  return out;
}

std::optional<json::object> parse_expansion(std::string_view body) {
  auto lines = reply_lines(body);
  if (lines.empty() || lines.front() != "OK") return std::nullopt;
  json::object qx{{"en", json::array()}, {"neg", json::array()}, {"len", "any"}, {"kind", ""}};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    auto tab = line.find('\t');
    std::string_view key = line.substr(0, tab);
    std::string_view value = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    if (key == "EN") qx["en"] = split_pipe_list(value);
    else if (key == "NEG") qx["neg"] = split_pipe_list(value);
    else if (key == "LEN") qx["len"] = json::string(value);
    else if (key == "KIND") qx["kind"] = json::string(value);
  }
  if (qx["en"].as_array().empty()) return std::nullopt;
  return qx;
}

std::optional<json::object> ExpansionCache::find(const std::string& key) const {
  std::lock_guard g(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void ExpansionCache::put(const std::string& key, const json::object& qx) {
  std::lock_guard g(mu_);
  map_[key] = qx;
}

ExpansionCache& expansion_cache() {
  static ExpansionCache* c = new ExpansionCache();
  return *c;
}

std::optional<std::string> fetch_expansion_text(const std::string& key, const std::string& machine) {
  http::Settings s;
  s.connect_timeout = std::chrono::seconds(3);
  s.timeout = std::chrono::seconds(3);
  auto client = http::Client::build(s);
  if (!client) return std::nullopt;
  auto url = vendor::endpoint(vendor::kQueryExpansionPath);
  if (!url) return std::nullopt;
  http::Request req;
  req.method = "POST";
  req.url = std::move(*url);
  req.headers = {{"Content-Type", "application/json"}};
  json::object body{{"q", key}, {"d", machine}, {"v", kAppVersion}};
  req.body = json::write(body);
  auto r = client->send(req);
  if (!r) return std::nullopt;
  return body_text(*r);
}

std::optional<json::object> expansion_for(std::string_view text, bool fast, const ExpansionSources& src) {
  const std::string key = search_key(text);
  if (key.empty() || char_count(key) > kMaxKeyChars) return std::nullopt;
  ExpansionCache& cache = src.cache ? *src.cache : expansion_cache();
  if (auto hit = cache.find(key)) return hit;
  if (fast) return std::nullopt;
  auto machine = src.machine_id ? src.machine_id() : platform::machine_id();
  if (!machine) return std::nullopt;
  auto reply = src.fetch ? src.fetch(key, *machine) : fetch_expansion_text(key, *machine);
  if (!reply) return std::nullopt;
  auto qx = parse_expansion(*reply);
  if (!qx) return std::nullopt;
  cache.put(key, *qx);
  return qx;
}

}  // namespace tw::aisearch
