/*
 * Turns a family id into font files on disk that can be shown. The catalogue's records are first
 * narrowed to those wanted, then each is looked for among the installed files, in the cache and at
 * last by download; a record that fails at every stage is left out and the rest go on. A cache hit
 * renews the file's modification time, and the trim deletes by that time, so the two steps must
 * stay in agreement.
 */
#include "fonts/preview.h"

#include "core/log.h"
#include "core/tasks.h"
#include "core/walk.h"
#include "fonts/catalog.h"
#include "fonts/download.h"
#include "fonts/state.h"
#include "platform/fonts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tw::fonts {

namespace {

bool italic(const json::value& rec) { return json::flag_of(rec, "italic"); }

// |weight − 400|; a weight that is missing or no whole number counts as 0.
std::uint64_t weight_distance(const json::value& rec) {
  const auto* w = rec.is_object() ? rec.get_object().if_contains("weight") : nullptr;
  if (!w) return 0;
  std::int64_t v = 0;
  if (w->is_int64()) v = w->get_int64();
  else if (w->is_uint64() && w->get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) v = std::int64_t(w->get_uint64());
  else return 0;
  // Unsigned arithmetic avoids signed overflow at the extremes: 300 gives 100, and −100 becomes
  // 2^64 − 100, which taken from 400 wraps round to 500.
  return v >= 400 ? std::uint64_t(v) - 400 : 400 - std::uint64_t(v);
}

// The records a preview shows, in catalogue order.
std::vector<json::value> choose(const json::array& files, std::string_view preview_url, bool all, bool regular) {
  // `all` wins over `regular` when both are set.
  if (all) return {files.begin(), files.end()};
  if (regular) {
    const json::value* best = nullptr;
    // The strict "<" keeps the earlier record on a tie: with 300 before 500, both at distance 100,
    // the 300 is shown. A family with italics only leaves `best` null and falls through to the
    // choices below.
    for (const auto& f : files)
      if (!italic(f) && (!best || weight_distance(f) < weight_distance(*best))) best = &f;
    if (best) return {*best};
  }
  if (!files.empty() && !preview_url.empty())
    for (const auto& f : files)
      if (json::text_view_of(f, "url") == preview_url) return {f};
  for (const auto& f : files)
    if (!italic(f)) return {f};
  // No record fits, so one is made up from the preview address alone, with the fields that
  // entry_of and the download read.
  if (!preview_url.empty())
    return {json::object{{"url", preview_url}, {"style", "Regular"}, {"weight", 400}, {"italic", false}}};
  return {};
}

// `rec` must be an object, as get_object needs one; the loop in font_preview_files skips the
// others before calling this.
json::value entry_of(const json::value& rec, const fs::path& path) {
  const auto& o = rec.get_object();
  return json::object{{"style", json::text_view_of(rec, "style")},
                      {"weight", o.contains("weight") ? o.at("weight") : json::value(400)},
                      {"italic", o.contains("italic") ? o.at("italic") : json::value(false)},
                      {"path", path.string()}};
}

}  // namespace

std::expected<json::value, std::string> font_preview_files(std::string_view id, bool all, bool regular) {
  // Checked first, since the id later becomes part of a file name in the cache.
  if (!valid_family_id(id)) return std::unexpected(std::string("bad_id"));
  auto fam = find_font_family(id);
  if (!fam) return std::unexpected(std::string("no_font"));
  const auto* fl = fam->if_contains("files");
  const json::array files = fl && fl->is_array() ? fl->get_array() : json::array();
  const json::value famv = *fam;
  auto chosen = choose(files, json::text_view_of(famv, "preview_url"), all, regular);
  auto cache = fonts_cache_dir();
  if (!cache) return std::unexpected(std::string("no_dir"));
  std::error_code ec;
  fs::create_directories(*cache, ec);

  // The program's installed files of the family (read without the lock: only looked at).
  std::vector<std::string> installed;
  json::object map = read_installed_fonts();
  if (const auto* e = map.if_contains(id); e && e->is_object())
    if (const auto* f = e->get_object().if_contains("files"); f && f->is_array())
      for (const auto& r : f->get_array()) installed.emplace_back(json::text_view_of(r, "path"));

  const std::string name(json::text_view_of(famv, "name"));
  const fs::path user_dir = platform::user_fonts_dir();
  json::array out;
  bool downloaded = false;
  for (const auto& rec : chosen) {
    if (!rec.is_object()) continue;
    auto local = record_local_name(name, rec);
    if (!local) continue;
    // Only the program's own files in the user fonts folder stand in for a download.
    auto mine = std::find_if(installed.begin(), installed.end(), [&](const std::string& p) {
      std::error_code e2;
      // Matched by ending, so a file stored with something in front of the local name is still
      // found. A recorded path that is gone or lies elsewhere does not count.
      return fs::path(p).filename().string().ends_with(*local) && directly_in(p, user_dir) && fs::is_regular_file(p, e2);
    });
    if (mine != installed.end()) {
      out.push_back(entry_of(rec, *mine));
      continue;
    }
    // The id in front keeps apart two families whose files have the same local name.
    const fs::path file = *cache / (std::string(id) + "-" + *local);
    if (file.parent_path() != *cache) continue;  // a name that would leave the cache folder
    if (fs::is_regular_file(file, ec)) {
      fs::last_write_time(file, fs::file_time_type::clock::now(), ec);  // shown now: trimmed last
      out.push_back(entry_of(rec, file));
      continue;
    }
    auto bytes = download_font_file(rec);
    if (!bytes) {
      log::line(fmt::format("fonts: превью {} — {}", id, bytes.error()));
      continue;
    }
    if (!write_file_atomic(file, *bytes)) continue;
    downloaded = true;
    out.push_back(entry_of(rec, file));
  }
  // The folder is copied into the task, which may outlive this call. Without a new file the cache
  // has not grown, so no trim is needed.
  if (downloaded) tasks::spawn("fonts cache trim", [dir = *cache] { trim_fonts_cache(dir); });
  // Also the answer when nothing was chosen or no record gave a usable local name, not just when
  // downloads failed.
  if (out.empty()) return std::unexpected(std::string("net"));
  return json::value(std::move(out));
}

void trim_fonts_cache(const fs::path& dir) {
  auto files = walk::walk_font_dir(dir);
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  // Two limits keep the trim from running at every new file: a cache of 260 MiB is cut to 200 or
  // less, and must then grow by 50 MiB or more before files are deleted again.
  if (total <= kCacheHigh) return;
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.mtime_ns < b.mtime_ns; });
  for (const auto& f : files) {
    if (total <= kCacheLow) break;
    std::error_code ec;
    // Only a real deletion lowers the total, so a file that cannot be removed is passed over and
    // the next oldest goes in its place.
    if (fs::remove(f.path, ec) && !ec) total -= std::min(total, f.size);
  }
}

// Files that could not be deleted are not counted; without a cache folder the result is 0.
std::uint64_t fonts_cache_clear() {
  auto dir = fonts_cache_dir();
  if (!dir) return 0;
  std::uint64_t freed = 0;
  for (const auto& f : walk::walk_font_dir(*dir)) {
    std::error_code ec;
    if (fs::remove(f.path, ec) && !ec) freed += f.size;
  }
  return freed;
}

}  // namespace tw::fonts
