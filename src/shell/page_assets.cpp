/*
 * Looks up a page file by relative path and returns its bytes, and separately maps a path's
 * extension to a content type. A lookup first checks the path's form, then tries the build-time
 * files, then exactly one of two sources: the embedded page files when no folder is set, or the
 * folder on disk. Every refusal or failed lookup gives nullopt, so the caller cannot tell a bad
 * path from an absent file.
 */
#include "shell/page_assets.h"

#include "core/embedded.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>


namespace tw::shell {

namespace fs = std::filesystem;

PageAssets::PageAssets(std::optional<fs::path> dir) : dir_(std::move(dir)) {}

PageAssets PageAssets::from_env() {
  // A variable set to an empty string counts as unset, so the embedded page is used.
  if (auto d = platform::env("TW_UI_DIR"); d && !d->empty()) return PageAssets(fs::path(*d));
  return PageAssets();
}

namespace {
// A relative path of plain names: no empty, "." or ".." segment, no leading slash.
bool clean_relative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  std::size_t start = 0;
  // The bound is <= so that a trailing slash is seen: for "a/" the second pass starts at 2, the
  // size, and finds an empty segment, which is refused.
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view seg = rel.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos ||
        seg.find('\0') != std::string_view::npos)
      return false;
    start = end + 1;
  }
  return true;
}
}  // namespace

std::optional<std::string> PageAssets::get(std::string_view rel) const {
  if (!clean_relative(rel)) return std::nullopt;
  // Files made at build time are the same whichever folder the page comes from.
  if (auto d = find_embedded(ui_data_embed::files, ui_data_embed::file_count, rel)) return std::string(*d);
  // With a folder set, the embedded page files are not consulted: a file absent from the folder is
  // not found.
  if (!dir_) {
    if (auto d = find_embedded(ui_embed::files, ui_embed::file_count, rel)) return std::string(*d);
    return std::nullopt;
  }
  // Served from a folder: the real path must stay inside the folder's real path.
  std::error_code ec;
  // Both paths are resolved through symbolic links, since a link with a plain name passes
  // clean_relative yet may lead elsewhere. canonical also fails when the path does not exist.
  fs::path root = fs::canonical(*dir_, ec);
  if (ec) return std::nullopt;
  fs::path file = fs::canonical(root / fs::path(rel), ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  auto r = file.lexically_relative(root);
  // For root /ui, a file resolved to /etc/x gives "../etc/x" and is refused.
  if (r.empty() || *r.begin() == "..") return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string mime_type(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"}, {"json", "application/json"},
      {"map", "application/json"}, {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
      {"bmp", "image/bmp"}, {"ico", "image/x-icon"}, {"ttf", "font/ttf"},
      {"otf", "font/otf"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
      {"wav", "audio/wav"}, {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"}, {"flac", "audio/flac"}, {"m4a", "audio/mp4"},
      {"aac", "audio/aac"}, {"aif", "audio/aiff"}, {"aiff", "audio/aiff"},
      {"wma", "audio/x-ms-wma"}, {"mp4", "video/mp4"}, {"m4v", "video/mp4"},
      {"mov", "video/quicktime"}, {"webm", "video/webm"}, {"wasm", "application/wasm"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // Lower-casing lets "A.PNG" match "png"; the unsigned char parameter keeps bytes above 127 from
  // reaching tolower as negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, m] : table)
    if (e == ext) return std::string(m);
  return "application/octet-stream";
}

}  // namespace tw::shell
