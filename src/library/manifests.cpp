#include "library/manifests.h"

#include "core/http.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/text.h"
#include "core/vendor.h"
#include "library/cloud.h"
#include "platform/files.h"

#include <simdjson.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <strings.h>

namespace tw::library {

namespace {

using namespace std::chrono_literals;

bool is_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

// TAB and the visible ASCII range only; anything else makes the tag unusable.
bool usable_etag(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The charset parameter of a Content-Type value; empty when it names none.
std::string charset_of(std::string_view type) {
  for (std::size_t at = type.find(';'); at != std::string_view::npos; at = type.find(';', at + 1)) {
    std::string_view p = text::trim(type.substr(at + 1, type.find(';', at + 1) - at - 1));
    if (p.size() > 8 && strncasecmp(p.data(), "charset=", 8) == 0) {
      p.remove_prefix(8);
      if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
      return std::string(p);
    }
  }
  return {};
}

// The body as UTF-8 text: decoded from the answer's charset (UTF-8 when it names none or one
// that is not known), bytes that do not decode replaced.
std::string body_text(const http::Response& r) {
  const std::string cs = charset_of(r.header("content-type").value_or(""));
  if (cs.empty() || strcasecmp(cs.c_str(), "utf-8") == 0 || strcasecmp(cs.c_str(), "utf8") == 0)
    return paths::utf8_lossy(r.body);
  UErrorCode e = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(cs.c_str(), &e);
  if (U_FAILURE(e) || conv == nullptr) return paths::utf8_lossy(r.body);
  ucnv_close(conv);
  std::string out(r.body.size() * 3 + 16, '\0');
  e = U_ZERO_ERROR;
  const int32_t n = ucnv_convert("UTF-8", cs.c_str(), out.data(), static_cast<int32_t>(out.size()),
                                 r.body.data(), static_cast<int32_t>(r.body.size()), &e);
  if (U_FAILURE(e)) return paths::utf8_lossy(r.body);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// True while the copy's time lies less than the interval before now (in 100 ns steps).
bool fresh(const fs::path& manifest) {
  auto st = platform::stat_path(manifest, true);
  if (!st) return false;
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const long long diff = now_ns / 100 - st->mtime_ns / 100;
  return diff >= 0 && diff < kManifestFreshSeconds * 10'000'000;
}

std::optional<std::string> read_text(const fs::path& file) {
  auto bytes = store::read(file);
  if (!bytes || !*bytes || !is_utf8(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

}  // namespace

std::string_view etag_name(Section s) { return s == Section::music ? "music.etag" : "manifest.etag"; }

std::string manifest_request_url(Section s) {
  return vendor::library_manifest_url(vendor::base_url(), section_word(s));
}

std::optional<std::string> read_manifest_text(Section s, const fs::path& root) {
  return read_text(root / std::string(manifest_name(s)));
}

void refresh_cloud_manifest(Section s, const fs::path& root) {
  const fs::path manifest = root / std::string(manifest_name(s));
  const fs::path tag = root / std::string(etag_name(s));
  if (fresh(manifest)) return;
  if (!vendor::endpoint("")) return;  // a server address that is neither https nor loopback
  auto client = http::Client::build({.user_agent = "", .connect_timeout = 8s, .timeout = 8s});
  if (!client) return;

  http::Request req;
  req.url = manifest_request_url(s);
  std::error_code ec;
  if (fs::exists(manifest, ec))
    if (auto t = read_text(tag)) {
      // The stored tag goes back as the server sent it, white space at its ends aside.
      const std::string_view v = text::trim_white_space(*t);
      if (!v.empty()) req.headers.emplace_back("If-None-Match", std::string(v));
    }
  auto r = client->send(req);
  if (!r) return;

  // The manifest and its tag are written as one pair, so two refreshes never leave one's tag
  // beside the other's manifest.
  std::lock_guard pair(store::lock_for(manifest));
  if (r->status == 304) {
    // Unchanged: the same bytes again start a new interval.
    if (auto bytes = store::read(manifest); bytes && *bytes) (void)store::write_atomic(manifest, **bytes);
    return;
  }
  if (r->status != 200) return;
  const std::string text = body_text(*r);
  if (!text.starts_with("OK")) return;
  // The tag only follows a manifest written whole: a tag beside an older copy would make the
  // server answer 304 for content the copy does not hold.
  if (!store::write_atomic(manifest, text)) return;
  if (auto et = r->header("etag"); et && usable_etag(*et)) (void)store::write_atomic(tag, *et);
}

}  // namespace tw::library
