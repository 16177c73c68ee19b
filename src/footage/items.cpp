#include "footage/items.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"

#include <openssl/sha.h>

#include <chrono>
#include <fmt/format.h>

namespace tw::footage {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p.append(name);
  return p;
}

// What the walk and the single-folder listing skip of any entry by its name and kind.
bool passed_over(std::string_view name, platform::EntryKind kind) {
  if (!name.empty() && (name[0] == '$' || name[0] == '.')) return true;
  if (name == "__MACOSX") return true;
  return kind == platform::EntryKind::link;  // links and junctions are never followed
}

bool system_or_hidden(const std::string& path) {
  auto a = platform::file_attributes(path);
  return a.hidden || a.system;
}

bool skipped_folder_name(std::string_view name) {
  std::string n = paths::lower_full(name);
  return n.ends_with(".dra") || n == "footage_cache";
}

// One listed entry that may be a footage file; none when the walk would not take it.
std::optional<WalkedFile> take_file(const platform::DirListing& l, const std::string& path,
                                    const std::string& name, const Excluded& excluded) {
  if (media_kind_of_ext(file_ext_lower(name)) == MediaKind::none) return std::nullopt;
  if (is_excluded_path(excluded, path) || system_or_hidden(path)) return std::nullopt;
  auto st = l.stat_entry(name);
  if (!st || st->size == 0) return std::nullopt;
  FileTimes t = file_times(st->mtime_ns, st->birth_ns);
  return WalkedFile{path, st->size, t.mtime, t.at};
}

bool is_folder(platform::EntryKind k) { return k == platform::EntryKind::folder; }

}  // namespace

// ---- path forms ----

std::string tidy_path(std::string_view path) {
  std::string s(text::trim_white_space(path));
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string path_key(std::string_view path) { return paths::normalize_path_separators(tidy_path(path)); }

bool key_within(std::string_view key, std::string_view folder) {
  if (key == folder) return true;
  if (folder.empty() || !key.starts_with(folder)) return false;
  return folder.back() == '\\' || key[folder.size()] == '\\';
}

std::string display_name(std::string_view path) {
  std::string_view s = path;
  while (!s.empty() && is_sep(s.back())) s.remove_suffix(1);
  auto at = s.find_last_of("/\\");
  std::string_view name = at == std::string_view::npos ? s : s.substr(at + 1);
  if (name.empty()) return paths::utf8_lossy(path);
  return paths::utf8_lossy(name);
}

std::string parent_text(std::string_view path) {
  std::string_view s = path;
  while (s.size() > 1 && is_sep(s.back())) s.remove_suffix(1);
  auto at = s.find_last_of("/\\");
  if (at == std::string_view::npos) return "";
  if (at == 0) return s.size() > 1 ? std::string(s.substr(0, 1)) : std::string();
  return std::string(s.substr(0, at));
}

// ---- media files ----

std::string file_ext_lower(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return text::lower_ascii(name.substr(dot + 1));
}

MediaKind media_kind_of_ext(std::string_view e) {
  static constexpr std::string_view videos[] = {"mov", "mp4", "m4v", "mkv", "avi", "mxf",
                                                "mts", "mpg", "3gp", "webm", "m2ts", "mpeg"};
  static constexpr std::string_view stills[] = {"png", "jpg", "jpeg", "webp", "gif", "tif", "tiff", "bmp"};
  if (e.empty() || e.size() > 4) return MediaKind::none;
  for (auto v : videos)
    if (e == v) return MediaKind::video;
  for (auto v : stills)
    if (e == v) return MediaKind::still;
  return MediaKind::none;
}

bool is_excluded_path(const Excluded& excluded, std::string_view path) {
  if (excluded.empty()) return false;
  return excluded.contains(paths::normalize_path_separators(path));
}

FileTimes file_times(std::int64_t mtime_ns, std::int64_t birth_ns) {
  auto secs = [](std::int64_t ns) -> std::uint64_t { return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000); };
  FileTimes t;
  t.mtime = secs(mtime_ns);
  std::uint64_t birth = secs(birth_ns);
  t.at = std::max(t.mtime, birth);
  return t;
}

// ---- the walk ----

WalkResult walk_source_dir(const std::string& root, const Excluded& excluded, std::size_t limit,
                           const std::function<void(std::size_t)>& progress,
                           std::vector<std::string>* dirs_out) {
  using Clock = std::chrono::steady_clock;
  WalkResult out;
  struct Pending {
    std::string path;
    int depth;
  };
  std::vector<Pending> stack{{root, 0}};
  auto timer = Clock::now();
  while (!stack.empty()) {
    Pending cur = std::move(stack.back());
    stack.pop_back();
    auto l = platform::DirListing::open(cur.path, platform::DirListing::Detail::names_only);
    if (!l) {
      out.unlisted.push_back(paths::normalize_path_separators(cur.path));
      continue;
    }
    if (dirs_out && dirs_out->size() < kMaxRecordedDirs) dirs_out->push_back(cur.path);
    while (auto e = l->next()) {
      std::string name = paths::utf8_lossy(e->name);
      if (passed_over(name, e->kind)) continue;
      std::string path = join(cur.path, e->name);
      if (is_folder(e->kind)) {
        if (skipped_folder_name(name) || cur.depth > kMaxDepth - 1) continue;
        if (is_excluded_path(excluded, path) || system_or_hidden(path)) continue;
        stack.push_back({std::move(path), cur.depth + 1});
        continue;
      }
      auto f = take_file(*l, path, e->name, excluded);
      if (!f) continue;
      out.files.push_back(std::move(*f));
      if (out.files.size() >= limit) {
        out.hit_limit = true;
        return out;
      }
    }
    out.listed.push_back(paths::normalize_path_separators(cur.path));
    if (Clock::now() - timer > std::chrono::milliseconds(700)) {
      progress(out.files.size());
      timer = Clock::now();
    }
  }
  return out;
}

bool list_source_folder(const std::string& dir, const Excluded& excluded, FolderListing& out) {
  auto l = platform::DirListing::open(dir, platform::DirListing::Detail::names_only);
  if (!l) return false;
  while (auto e = l->next()) {
    std::string name = paths::utf8_lossy(e->name);
    if (passed_over(name, e->kind)) continue;
    std::string path = join(dir, e->name);
    if (is_folder(e->kind)) {
      if (skipped_folder_name(name) || is_excluded_path(excluded, path) || system_or_hidden(path)) continue;
      out.folders.push_back(std::move(path));
      continue;
    }
    if (auto f = take_file(*l, path, e->name, excluded)) out.files.push_back(std::move(*f));
  }
  return true;
}

std::optional<std::uint64_t> modified_time_ns(const std::string& path) {
  auto st = platform::stat_path(path, true);
  if (!st || st->mtime_ns < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st->mtime_ns);
}

// ---- items ----

std::string foot_cache_key(std::string_view text, std::uint64_t a, std::uint64_t b) {
  std::string s = fmt::format("{}|{}|{}", paths::lower_full(text), a, b);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return text::hex(std::span(d, 8));
}

FootItem make_foot_item(const std::string& source, const std::string& root, const std::string& path,
                        std::uint64_t size, std::uint64_t mtime) {
  FootItem it;
  it.path = paths::utf8_lossy(path);
  it.id = foot_cache_key(it.path, size, mtime);
  std::string_view p = it.path;
  auto slash = p.rfind('/');
  std::string_view file = slash == std::string_view::npos ? p : p.substr(slash + 1);
  auto dot = file.rfind('.');
  it.name = std::string(dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot));
  it.ext = file_ext_lower(file);
  it.still = media_kind_of_ext(it.ext) == MediaKind::still;
  it.source = source;
  it.size = size;
  it.mtime = mtime;
  if (slash != std::string_view::npos) {
    std::string_view parent = p.substr(0, slash == 0 ? 1 : slash);
    std::string r = tidy_path(root);
    if (!r.empty() && parent != r && parent.starts_with(r)) {
      std::string_view rest = parent.substr(r.size());
      if (r.back() == '/' || rest.front() == '/') {
        if (rest.front() == '/') rest.remove_prefix(1);
        it.dir = std::string(rest);
      }
    }
  }
  return it;
}

}  // namespace tw::footage
