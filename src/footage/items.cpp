#include "footage/items.h"

#include "core/paths.h"
#include "core/tasks.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/openssl_api.h"
#include "platform/platform.h"

#include <chrono>
#include <deque>
#include <iterator>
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

// What the walk and the single-folder listing skip of any entry by its name and kind. (The
// name's bytes as listed: these tests read ASCII alone, which the lossy text keeps.)
bool passed_over(std::string_view name, platform::EntryKind kind) {
  if (!name.empty() && (name[0] == '$' || name[0] == '.')) return true;
  if (name == "__MACOSX") return true;
  return kind == platform::EntryKind::link;  // links and junctions are never followed
}

bool system_or_hidden(const std::string& path) {
  auto a = platform::file_attributes_of(path);
  return a.hidden || a.system;
}

bool skipped_folder_name(std::string_view name) {
  std::string n = paths::lower_full(paths::utf8_lossy(name));
  return n.ends_with(".dra") || n == "footage_cache";
}

// A footage file's name, by the lower-cased text after its last dot (the bytes as listed: a
// name whose ending is not ASCII has no media ending either way).
bool is_media_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > 4) return false;
  char ext[4];
  const std::string_view e = name.substr(dot + 1);
  for (std::size_t i = 0; i < e.size(); ++i) ext[i] = e[i] >= 'A' && e[i] <= 'Z' ? static_cast<char>(e[i] + 32) : e[i];
  return media_kind_of_ext(std::string_view(ext, e.size())) != MediaKind::none;
}

// One listed entry that may be a footage file, into `out`; false when the walk would not take it.
template <class Stat>
bool take_file(const Stat& stat, std::string path, std::string_view name, const Excluded& excluded, WalkedFile& out) {
  if (!is_media_name(name)) return false;
  if (is_excluded_path(excluded, path) || system_or_hidden(path)) return false;
  auto st = stat(name);
  if (!st || st->size == 0) return false;
  FileTimes t = file_times(st->mtime_ns, st->birth_ns);
  out.path = std::move(path);
  out.size = st->size;
  out.mtime = t.mtime;
  out.at = t.at;
  return true;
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

namespace {

// One folder of a walk: what its listing kept, in listing order.
struct WalkNode {
  std::string path;
  int depth = 0;
  bool done = false;    // listed, or found not to open
  bool opened = false;
  std::optional<std::uint64_t> mtime;  // the folder's own, as listed
  std::vector<WalkedFile> files;
  std::vector<std::size_t> subs;  // its folders entered, as nodes, in listing order
  std::vector<std::string> sub_paths;
};

// Lists one folder: its footage files with their metadata, and the folders the walk enters.
void list_walk_node(WalkNode& n, const Excluded& excluded) {
  thread_local platform::FolderReader r;  // one listing buffer per thread, kept for later walks
  n.done = true;
  if (!r.open(n.path, true)) return;
  n.opened = true;
  // Taken before the entries are read: a change made while they are is newer than the stamp.
  if (auto self = r.stat_self(); self && self->mtime_ns >= 0) n.mtime = static_cast<std::uint64_t>(self->mtime_ns);
  const auto stat = [](std::string_view name) { return r.stat(name); };
  std::string path;
  while (auto e = r.next()) {
    if (passed_over(e->name, e->kind)) continue;
    path.assign(n.path);
    if (path.empty() || path.back() != '/') path += '/';
    path.append(e->name);
    if (is_folder(e->kind)) {
      if (skipped_folder_name(e->name) || n.depth > kMaxDepth - 1) continue;
      if (is_excluded_path(excluded, path) || system_or_hidden(path)) continue;
      n.sub_paths.push_back(path);
      continue;
    }
    WalkedFile f;
    if (take_file(stat, path, e->name, excluded, f)) n.files.push_back(std::move(f));
  }
  r.close();
}

// Goes through the nodes in the walk's order (a folder, then the folders it entered from the
// last listed to the first: a stack's order) while their files number under `limit`. False
// when a folder not yet listed comes first.
bool walk_in_order(std::deque<WalkNode>& nodes, std::size_t at, std::size_t limit, std::size_t& count,
                   const std::function<void(WalkNode&)>& each) {
  WalkNode& n = nodes[at];
  if (!n.done) return false;
  if (count >= limit) return true;
  each(n);
  count += n.files.size();
  for (auto it = n.subs.rbegin(); it != n.subs.rend(); ++it) {
    if (count >= limit) return true;
    if (!walk_in_order(nodes, *it, limit, count, each)) return false;
  }
  return true;
}

}  // namespace

void walk_source_dir(const std::string& root, const Excluded& excluded, std::size_t limit,
                     const std::function<void(std::size_t)>& progress, std::vector<std::string>* dirs_out,
                     WalkResult& out) {
  using Clock = std::chrono::steady_clock;
  constexpr unsigned kHelpers = 7;
  // The folders are listed a level of the tree at a time, several at once; the result is put
  // in the order of a walk that lists the folder found last next.
  std::deque<WalkNode> nodes(1);  // grows while its elements are in use: a deque keeps them in place
  nodes[0].path = root;
  std::vector<std::size_t> level{0};
  std::size_t found = 0;
  auto timer = Clock::now();
  while (!level.empty()) {
    tasks::for_each_index(level.size(), 1, level.size() < 2 ? 0 : kHelpers,
                          [&](std::size_t i) { list_walk_node(nodes[level[i]], excluded); });
    std::vector<std::size_t> next;
    for (std::size_t at : level) {
      found += nodes[at].files.size();
      for (auto& p : nodes[at].sub_paths) {
        nodes[at].subs.push_back(nodes.size());
        next.push_back(nodes.size());
        WalkNode child;
        child.path = std::move(p);
        child.depth = nodes[at].depth + 1;
        nodes.push_back(std::move(child));
      }
      nodes[at].sub_paths.clear();
    }
    level = std::move(next);
    if (Clock::now() - timer > std::chrono::milliseconds(700)) {
      progress(std::min(found, limit));
      timer = Clock::now();
    }
    if (found >= limit) {
      std::size_t count = 0;
      if (walk_in_order(nodes, 0, limit, count, [](WalkNode&) {})) break;  // the first `limit` are all known
    }
  }
  // The result in walk order, written over what the last walk into `out` left.
  out.files.clear();
  out.hit_limit = false;
  out.unlisted.clear();
  out.listed.clear();
  out.dir_times.clear();
  std::size_t count = 0;
  walk_in_order(nodes, 0, limit, count, [&](WalkNode& n) {
    if (!n.opened) {
      out.unlisted.push_back(paths::normalize_path_separators(n.path));
      return;
    }
    if (dirs_out && dirs_out->size() < kMaxRecordedDirs) {
      dirs_out->push_back(n.path);
      out.dir_times.push_back(n.mtime);
    }
    const std::size_t room = limit - out.files.size();
    if (n.files.size() >= room) {
      // The walk stops within this folder, at the limit: not listed to its end.
      std::move(n.files.begin(), n.files.begin() + static_cast<std::ptrdiff_t>(room), std::back_inserter(out.files));
      out.hit_limit = true;
      return;
    }
    std::move(n.files.begin(), n.files.end(), std::back_inserter(out.files));
    out.listed.push_back(paths::normalize_path_separators(n.path));
  });
}

WalkResult walk_source_dir(const std::string& root, const Excluded& excluded, std::size_t limit,
                           const std::function<void(std::size_t)>& progress,
                           std::vector<std::string>* dirs_out) {
  WalkResult out;
  walk_source_dir(root, excluded, limit, progress, dirs_out, out);
  return out;
}

bool list_source_folder(const std::string& dir, const Excluded& excluded, FolderListing& out) {
  platform::FolderReader r;
  if (!r.open(dir, true)) return false;
  const auto stat = [&r](std::string_view name) { return r.stat(name); };
  while (auto e = r.next()) {
    if (passed_over(e->name, e->kind)) continue;
    std::string path = join(dir, e->name);
    if (is_folder(e->kind)) {
      if (skipped_folder_name(e->name) || is_excluded_path(excluded, path) || system_or_hidden(path)) continue;
      out.folders.push_back(std::move(path));
      continue;
    }
    WalkedFile f;
    if (take_file(stat, std::move(path), e->name, excluded, f)) out.files.push_back(std::move(f));
  }
  return true;
}

std::optional<std::uint64_t> modified_time_ns(const std::string& path) {
  auto st = platform::stat_path(path, true);
  if (!st || st->mtime_ns < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st->mtime_ns);
}

// ---- items ----

namespace {
std::string key_of_text(std::string_view text, std::uint64_t a, std::uint64_t b) {
  std::string s(text);
  fmt::format_to(std::back_inserter(s), "|{}|{}", a, b);
  unsigned char d[SHA256_DIGEST_LENGTH];
  // One digest context a thread, set up once: a scan hashes a hundred thousand names, and the
  // one-call form looks the digest up in the library's tables (under its locks) every time.
  struct Ctx {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    bool ready = false;
    ~Ctx() { EVP_MD_CTX_free(c); }
  };
  thread_local Ctx ctx;
  unsigned int n = 0;
  if (ctx.c && EVP_DigestInit_ex(ctx.c, ctx.ready ? nullptr : EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(ctx.c, s.data(), s.size()) == 1 && EVP_DigestFinal_ex(ctx.c, d, &n) == 1 && n == sizeof d) {
    ctx.ready = true;
  } else {
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  }
  return text::hex(std::span(d, 8));
}
}  // namespace

std::string foot_cache_key(std::string_view text, std::uint64_t a, std::uint64_t b) {
  return key_of_text(platform::kPathsFoldCase ? paths::lower_full(text) : std::string(text), a, b);
}

std::string folded_cache_key(std::string_view text, std::uint64_t a, std::uint64_t b) {
  return key_of_text(paths::lower_full(text), a, b);
}

FootItem make_foot_item(const std::string& source, const std::string& root, const std::string& path,
                        std::uint64_t size, std::uint64_t mtime) {
  std::string text = paths::utf8_lossy(path);
  std::string id = foot_cache_key(text, size, mtime);
  std::string dir = foot_item_dir(root, text);
  return foot_item_of(source, std::move(text), std::move(id), std::move(dir), size, mtime);
}

FootItem foot_item_of(const std::string& source, std::string text, std::string id, std::string dir,
                      std::uint64_t size, std::uint64_t mtime) {
  FootItem it;
  it.path = std::move(text);
  it.id = std::move(id);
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
  it.dir = std::move(dir);
  return it;
}

std::string foot_item_dir(const std::string& root, std::string_view p) {
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = p.substr(0, slash == 0 ? 1 : slash);
  std::string r = tidy_path(root);
  if (r.empty() || parent == r || !parent.starts_with(r)) return {};
  std::string_view rest = parent.substr(r.size());
  if (r.back() != '/' && rest.front() != '/') return {};
  if (rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace tw::footage
