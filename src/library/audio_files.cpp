/*
 * Finds sound files by name in two separate walks that share the name tests. For library sources,
 * walk_audio_files calls walk_audio_texts, which lets source_walk_take judge each entry and
 * derives the relative paths afterwards. The listing of a found folder decides inside its own
 * callback, because it also looks at attributes and link targets, and sorts once the walk has
 * ended.
 */
#include "library/audio_files.h"

#include "core/paths.h"
#include "core/walk.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>

namespace tw::library {

namespace {

using walk::Kind;
using walk::Step;
using walk::TreeEntry;

constexpr unsigned kWalkDepth = 12;
constexpr unsigned kListDepth = 10;
constexpr std::string_view kTrimmedCopies = "Обрезанные звуки";
constexpr std::string_view kMusicFragments = "Музыка — фрагменты";

// Names that both walks pass over.
bool passed_over(std::string_view name) {
  return name.starts_with('.') || name == kTrimmedCopies || name == kMusicFragments;
}

// A dot in first place starts no extension, so ".wav" is not a sound. Only the name's letters are
// folded, so the entries of kExts must stay lower case.
bool is_audio_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kExts = {"wav", "mp3", "ogg", "m4a", "flac"};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::any_of(kExts.begin(), kExts.end(), [&](std::string_view e) {
    return e.size() == ext.size() &&
           std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
             return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
  });
}

}  // namespace

bool is_audio_file(const fs::path& path) { return is_audio_name(path.filename().native()); }

walk::Take source_walk_take(std::string_view name, Kind kind, unsigned depth) {
  // "__MACOSX" is passed over in this walk only; the folder listing has no such test.
  if (passed_over(name) || name == "__MACOSX" || kind == Kind::link) return walk::Take::skip;
  // A folder met at depth 11 is still entered, so files at depth 12 are kept, but folders there
  // are not entered.
  if (kind == Kind::folder) return depth < kWalkDepth ? walk::Take::enter : walk::Take::skip;
  return kind == Kind::file && is_audio_name(name) ? walk::Take::keep : walk::Take::skip;
}

// With the root "/snd" (length 4), "/snd/a/b.wav" leaves "/a/b.wav" and then "a/b.wav". Stripping
// the slashes makes a root written with or without a final "/" give the same result.
std::string rel_below(std::string_view path, std::size_t root_len) {
  // Every path begins with the root's text; what follows is the way down.
  std::string_view below = path.substr(std::min(root_len, path.size()));
  while (below.starts_with('/')) below.remove_prefix(1);
  std::string rel = paths::utf8_lossy(below);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

std::vector<AudioFileText> walk_audio_texts(const fs::path& root, std::size_t limit) {
  constexpr unsigned kHelpers = 3;
  // Captures nothing and judges by the entry alone, so it can be called from several threads.
  const auto take = [](const TreeEntry& e) { return source_walk_take(e.name, e.kind, e.depth); };
  auto found = walk::list_tree_files(root, take, limit, kHelpers);
  std::vector<AudioFileText> out;
  out.reserve(found.size());
  const std::size_t root_len = root.native().size();
  for (auto& path : found) {
    // Must come before the push, which moves the path away.
    std::string rel = rel_below(path, root_len);
    out.push_back({std::move(path), std::move(rel)});
  }
  return out;
}

void walk_audio_files(const fs::path& root, std::vector<AudioFileEntry>& list) {
  // The limit counts what the list already holds, so sources appended to one list share it: with
  // 99,990 files present, 10 more fit. Returning here also keeps the unsigned subtraction below
  // from wrapping.
  if (list.size() >= kMaxAudioFiles) return;
  for (auto& f : walk_audio_texts(root, kMaxAudioFiles - list.size()))
    list.push_back({fs::path(std::move(f.path)), std::move(f.rel)});
}

std::vector<FolderAudioFile> list_folder_audio_files(const fs::path& folder) {
  std::vector<FolderAudioFile> out;
  walk::walk_tree(folder, walk::TreeOrder::stack, [&](const TreeEntry& e) {
    if (passed_over(e.name)) return Step::next;
    if (e.kind == Kind::folder) {
      if (e.depth >= kListDepth) return Step::next;
      const auto a = platform::file_attributes(e.path());
      return a.hidden || a.system ? Step::next : Step::enter;
    }
    if (!is_audio_name(e.name)) return Step::next;
    fs::path p = e.path();
    if (e.kind == Kind::link) {
      // A link to a file is taken; a link to a folder is neither entered nor taken.
      auto st = platform::stat_path(p, true);
      // A link whose target cannot be examined falls through and is listed.
      if (st && st->kind == Kind::folder) return Step::next;
    } else if (e.kind != Kind::file) {
      return Step::next;
    }
    auto attributes = platform::file_attributes(p);
    out.push_back({std::move(p), attributes});
    // The limit cuts in the order of finding, before the sort, so a fuller folder yields the first
    // files met, not the first by name.
    return out.size() >= kMaxAudioFiles ? Step::stop : Step::next;
  });
  // The keys are made once per file instead of at each comparison. Indexes are sorted in place of
  // the files, so that keys and files keep matching positions until the final move.
  std::vector<std::string> keys;
  keys.reserve(out.size());
  for (const auto& f : out) keys.push_back(paths::lower_full(paths::string_from_lossy(f.path)));
  std::vector<std::size_t> order(out.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<FolderAudioFile> sorted;
  sorted.reserve(out.size());
  for (auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

}  // namespace tw::library
