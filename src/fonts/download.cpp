#include "fonts/download.h"

#include "core/paths.h"
#include "core/store.h"
#include "core/text.h"
#include "fonts/catalog.h"

#include "platform/openssl_api.h"
#include "core/zip_api.h"

#include <algorithm>
#include <memory>

namespace tw::fonts {

namespace {

// The ASCII letters, digits, "-" and "_" of a text, at most 60 of them.
std::string reduced(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (out.size() == 60) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
  }
  return out;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::lower_ascii(a) == text::lower_ascii(b);
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// An archive in memory opened (its central directory read); null when it does not open.
std::unique_ptr<zip_t, ZipCloser> open_zip(std::string_view archive) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (src && !z) zip_source_free(src);
  zip_error_fini(&err);
  return std::unique_ptr<zip_t, ZipCloser>(z);
}
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return text::hex(d);
}

std::optional<std::string> font_local_name(std::string_view family_name, std::string_view style,
                                           std::string_view address) {
  std::string_view cut = address.substr(0, address.find_first_of("?#"));
  std::string low = text::lower_ascii(cut);
  std::string ext;
  if (low.ends_with(".otf")) ext = "otf";
  else if (low.ends_with(".ttf")) ext = "ttf";
  else return std::nullopt;
  std::string base = reduced(family_name);
  if (base.empty()) base = "TarnwickFont" + sha256_hex(address).substr(0, 8);
  std::string st = reduced(style);
  std::string name = st.empty() ? base + "." + ext : base + "-" + st + "." + ext;
  if (!paths::sanitize_file_name(name)) return std::nullopt;
  return name;
}

std::optional<std::string> record_local_name(std::string_view family_name, const json::value& record) {
  std::string_view url = json::text_view_of(record, "url");
  return font_local_name(family_name, json::text_view_of(record, "style"), url.empty() ? json::text_view_of(record, "zip_path") : url);
}

std::expected<std::string, std::string> fetch_font_bytes(std::string_view url, std::uint64_t max_bytes) {
  if (url.size() < 8 || !url.starts_with("https://")) return std::unexpected(std::string("bad_url"));
  http::Request req;
  req.url = std::string(url);
  long status = 0;
  bool too_big = false;
  std::string body;
  auto r = fonts_http_client().stream(
      req,
      [&](const http::Response& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        if (auto len = head.header("Content-Length"); len && std::strtoull(len->c_str(), nullptr, 10) > max_bytes)
          return !(too_big = true);
        return true;
      },
      [&](std::string_view bytes) {
        if (bytes.size() > max_bytes - body.size()) return !(too_big = true);
        body.append(bytes);
        return true;
      });
  if (status != 0 && (status < 200 || status > 299)) return std::unexpected("http_" + std::to_string(status));
  if (too_big) return std::unexpected(std::string("bad_file"));
  if (!r) return std::unexpected(std::string("net"));
  if (r->status < 200 || r->status > 299) return std::unexpected("http_" + std::to_string(r->status));
  if (body.size() < kMinFetchBytes) return std::unexpected(std::string("bad_file"));
  return body;
}

std::expected<void, std::string> check_font_sha256(std::string_view bytes, std::string_view expected) {
  if (expected.empty()) return {};
  if (!equal_nocase(expected, sha256_hex(bytes))) return std::unexpected(std::string("bad_sha"));
  return {};
}

std::expected<std::string, std::string> extract_zip_entry(std::string_view archive, std::string_view entry) {
  auto z = open_zip(archive);
  if (!z) return std::unexpected(std::string("bad_zip"));
  std::string want(entry);
  std::replace(want.begin(), want.end(), '\\', '/');
  want.erase(0, want.find_first_not_of('/'));
  zip_int64_t at = zip_name_locate(z.get(), want.c_str(), ZIP_FL_ENC_RAW);
  if (at < 0) {
    const zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n && at < 0; ++i) {
      const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!name) continue;
      std::string s = name;
      std::replace(s.begin(), s.end(), '\\', '/');
      if (equal_nocase(s, want)) at = i;
    }
  }
  if (at < 0) return std::unexpected(std::string("no_in_zip"));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(at), 0, &st) != 0) return std::unexpected(std::string("no_in_zip"));
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(at), 0));
  if (!f) return std::unexpected(std::string("no_in_zip"));
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxFontBytes) return std::unexpected(std::string("bad_file"));
  // The bytes read are bounded too, whatever size the entry's header claims.
  std::string out;
  out.reserve((st.valid & ZIP_STAT_SIZE) ? static_cast<std::size_t>(st.size) : 0);
  char buf[64 << 10];
  for (;;) {
    zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
    if (got < 0) return std::unexpected(std::string("bad_zip"));
    if (got == 0) break;
    if (out.size() + static_cast<std::size_t>(got) > kMaxFontBytes) return std::unexpected(std::string("bad_file"));
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

std::expected<std::string, std::string> download_font_file(const json::value& record) {
  const std::string_view sha = json::text_view_of(record, "sha256");
  if (std::string_view url = json::text_view_of(record, "url"); !url.empty()) {
    auto bytes = TW_TRY(fetch_font_bytes(url, kMaxFontBytes));
    TW_TRY(check_font_sha256(bytes, sha));
    return bytes;
  }
  const std::string_view zip_url = json::text_view_of(record, "zip_url"), zip_path = json::text_view_of(record, "zip_path");
  if (zip_url.empty() || zip_path.empty()) return std::unexpected(std::string("bad_url"));
  std::optional<fs::path> cached;
  if (auto dir = fonts_cache_dir()) cached = *dir / ("zip-" + sha256_hex(zip_url).substr(0, 20) + ".zip");
  std::string archive;
  if (cached) {
    if (auto have = store::read(*cached, kMaxArchiveBytes); have && *have && open_zip(**have))
      archive = std::move(**have);
  }
  if (archive.empty()) {
    archive = TW_TRY(fetch_font_bytes(zip_url, kMaxArchiveBytes));
    if (cached) {
      std::error_code ec;
      fs::create_directories(cached->parent_path(), ec);
      (void)write_file_atomic(*cached, archive);
    }
  }
  auto bytes = TW_TRY(extract_zip_entry(archive, zip_path));
  TW_TRY(check_font_sha256(bytes, sha));
  return bytes;
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  if (!fs::is_directory(target.parent_path(), ec))
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message());
  return store::write_atomic(target, bytes);
}

}  // namespace tw::fonts
