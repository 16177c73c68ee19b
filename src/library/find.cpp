/*
 * Walks the start folders depth first into trees of the folders that hold audio, then picks,
 * merges and ranks the ones to offer. One Walk is handed through the recursive calls, so the stop
 * flag, the folder count, the clock and the excluded keys apply to the whole search and not to a
 * single root. Folders are compared by the text find_key gives, and key_within decides whether one
 * lies in another. Chosen candidates are pointers into the trees, so find_sound_libraries keeps
 * the trees alive until the reply entries are built.
 */
#include "library/find.h"

#include "commands/flags.h"
#include "core/folders.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

namespace tw::library {

namespace {

using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxDirs = 400'000;
constexpr std::int64_t kMaxSeconds = 120;
constexpr std::uint32_t kProgressEvery = 400;
constexpr std::uint32_t kKnownBudget = 7;
constexpr std::uint32_t kDriveBudget = 6;

// Folder names never entered, compared lower-cased.
constexpr std::array kSkipNames = {
    "windows"sv,      "program files"sv, "program files (x86)"sv, "programdata"sv,
    "appdata"sv,      "$recycle.bin"sv,  "system volume information"sv, "recovery"sv,
    "perflogs"sv,     "msocache"sv,      "node_modules"sv,    "site-packages"sv,
    "__pycache__"sv,  "venv"sv,          "target"sv,          "cache"sv,
    "caches"sv,       "temp"sv,          "tmp"sv,             "steam"sv,
    "steamapps"sv,    "steamlibrary"sv,  "epic games"sv,      "riot games"sv,
    "battle.net"sv,   "ubisoft"sv,       "ea games"sv,        "gog galaxy"sv,
    "xboxgames"sv,    "windowsapps"sv,   "telegram desktop"sv, "whatsapp"sv,
    "viber"sv,        "discord"sv,       "onedrivetemp"sv,    "windows.old"sv,
    "tarnwick_build"sv, "pyenv"sv,
};
constexpr std::array kBundleEndings = {".fcpbundle"sv, ".bundle"sv, ".app"sv, ".prproj"sv, ".aep"sv};
constexpr std::array kMarkerNames = {".git"sv, "cargo.toml"sv, "package.json"sv};
constexpr std::array kMarkerEndings = {".dll"sv, ".pak"sv, ".uasset"sv, ".pck"sv, ".bank"sv, ".so"sv};
// These are looked for as substrings of lower-cased path parts, so a word added here must itself
// be lower case. "pack" also matches a folder called "Drumpacks".
constexpr std::array kLibraryWords = {
    "sfx"sv,    "sound"sv,   "звук"sv,    "music"sv,   "музык"sv,  "монтаж"sv,  "montage"sv,
    "pack"sv,   "whoosh"sv,  "swoosh"sv,  "impact"sv,  "foley"sv,  "fx"sv,      "samples"sv,
    "library"sv, "splice"sv, "envato"sv,  "freesound"sv, "trap"sv, "beat"sv,    "transition"sv,
};
constexpr std::string_view kTrimmedCopies = "Обрезанные звуки";
constexpr std::string_view kMusicFragments = "Музыка — фрагменты";

// The full lower-casing of a name; ASCII names, nearly all of them, without the Unicode tables.
std::string lower_name(std::string_view name) {
  // The first byte outside ASCII hands the whole original name to lower_full and drops what was
  // lowered so far. Without that step "Звук" would not match the Cyrillic library words.
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return paths::lower_full(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool ends_with_any(std::string_view s, const std::array<std::string_view, N>& endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return s.ends_with(e); });
}
template <std::size_t N>
bool equals_any(std::string_view s, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// A dot in first place starts no extension, so ".wav" is refused. "flac" is the longest accepted
// ending, so anything over four characters is turned away before it is lowered and compared.
bool is_audio_ext_name(std::string_view name) {
  static constexpr std::array kExts = {"wav"sv, "mp3"sv, "ogg"sv, "m4a"sv, "flac"sv};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (name.size() - dot - 1 > 4) return false;
  return equals_any(text::lower_ascii(name.substr(dot + 1)), kExts);
}

// A plain prefix test is not enough: "/a/bc" starts with "/a/b" but is not inside it, so the
// character after the prefix must be a separator. A folder key that already ends with one, as "/"
// does, has used it up and contains every key that starts with it. Equal keys count as within.
bool key_within(const std::string& key, const std::string& folder) {
  if (key.size() < folder.size() || key.compare(0, folder.size(), folder) != 0) return false;
  return key.size() == folder.size() || folder.ends_with('/') || key[folder.size()] == '/';
}

bool within_any(const std::string& key, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return key_within(key, f); });
}

// Adds a separator only where `dir` lacks one, so "/" and "music" give "/music" and not "//music".
std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

struct Walk {
  std::vector<std::string> excluded;
  Clock::time_point started;
  const FindProgress* progress = nullptr;
  std::uint32_t dirs = 0;
  std::uint32_t files = 0;

  // Tested once per folder, before it is opened, so a listing already begun is still read to its
  // end. The seconds are cut to whole ones and must exceed the limit, so time runs out at 121.
  bool over() const {
    if (cmd::audio_find_stop_flag.load(std::memory_order_relaxed) || dirs >= kMaxDirs) return true;
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() > kMaxSeconds;
  }
};

// Returns the folder's subtree, or nothing when it cannot be listed, is rejected by a marker,
// holds no audio, or the search is over. Once the search is over the calls still to come return
// nothing, but the folders already being walked finish their own files and hand up what they
// gathered. `parent` and `name` serve only to open a subfolder through its parent's listing; a
// start folder passes null and is opened by its path.
std::optional<FindFolder> walk_folder(Walk& w, const std::string& path, const platform::DirListing* parent,
                                      std::string_view name, std::uint32_t budget, bool drive_root, bool top) {
  if (w.over()) return std::nullopt;
  ++w.dirs;
  if (w.dirs % kProgressEvery == 0 && w.progress && *w.progress) (*w.progress)(w.dirs, w.files, paths::utf8_lossy(path));

  using platform::DirListing;
  auto listing = parent ? parent->open_child(name, DirListing::Detail::names_only)
                        : DirListing::open(path, DirListing::Detail::names_only);
  if (!listing) return std::nullopt;
  // The listing is read in full before anything is judged, because a marker at any position
  // rejects the whole folder, including subfolders listed ahead of it.
  std::vector<platform::ListedEntry> entries;
  while (auto e = listing->next()) entries.push_back(std::move(*e));

  // A start folder is exempt: a stray package.json or .dll in Downloads would otherwise hide
  // everything below it.
  if (!top)
    for (const auto& e : entries) {
      const std::string lc = lower_name(e.name);
      if (equals_any(lc, kMarkerNames) || ends_with_any(lc, kMarkerEndings)) return std::nullopt;
    }

  FindFolder node;
  node.path = path;
  for (const auto& e : entries) {
    if (e.name.empty() || e.name[0] == '$' || e.name[0] == '.') continue;
    if (e.kind == platform::EntryKind::folder) {
      // At zero the folder's own files still count, but its subfolders do not. A start budget of 7
      // reaches folders seven levels down: the first level gets 6, the seventh 0.
      if (budget == 0) continue;
      const std::string child = join(path, e.name);
      const auto attrs = platform::file_attributes(child);
      if (attrs.hidden || attrs.system || !find_enters_folder_name(e.name, drive_root)) continue;
      if (within_any(find_key(child), w.excluded)) continue;
      // The open listing is lent to the child, so it has to live until the recursion returns.
      // `drive_root` is passed as false because its extra name rule concerns only the first level
      // below a drive root.
      if (auto sub = walk_folder(w, child, &*listing, e.name, budget - 1, false, false)) {
        node.tree_files += sub->tree_files;
        node.tree_folders += sub->tree_folders;
        node.audio_folders += sub->audio_folders;
        node.children.push_back(std::move(*sub));
      }
      continue;
    }
    // Files, and links of any kind: a link is never entered, only its name is judged.
    if (!is_audio_ext_name(e.name)) continue;
    ++node.direct_files;
    ++node.tree_files;
    ++w.files;
    // Attributes are asked for only until a sample is found. Offline files are still counted
    // above; they just cannot become the sample.
    if (!node.sample) {
      std::string file = join(path, e.name);
      if (!platform::file_attributes(file).offline) node.sample = std::move(file);
    }
  }
  // A folder counts here only for files directly in it, while tree_folders starts at 1 and so
  // counts it in either case. select_library_folders works from the ratio of the two.
  if (node.direct_files) ++node.audio_folders;
  // Dropping a branch without audio also keeps its folders out of the parent's tree_folders, so
  // empty branches do not dilute that ratio.
  if (!node.tree_files) return std::nullopt;
  return node;
}

// "/home/u/Sounds/" gives "Sounds". For "/" nothing follows the separator, so the path itself
// serves as the name.
std::string last_component(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return std::string(name.empty() ? p : name);
}

// "/home/u" gives "/home", "/home" gives "/", and "/" gives an empty text, as does a path without
// a separator.
std::string parent_of(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos || p.size() <= 1) return {};
  return std::string(slash == 0 ? p.substr(0, 1) : p.substr(0, slash));
}

}  // namespace

std::string find_key(std::string_view path) {
  // The loop stops at one character so that "/" stays "/" and is not emptied.
  std::string key = paths::trim_trailing_backslashes(fs::path(std::string(path)));
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool is_find_project_marker(std::string_view name) {
  const std::string lc = lower_name(name);
  return equals_any(lc, kMarkerNames) || ends_with_any(lc, kMarkerEndings);
}

// The skip list, the test folders and the bundle endings are matched in lower case, the two
// Cyrillic folder names exactly as spelled. "cache" is refused anywhere in a name, so
// "MyCache_old" is not entered either.
bool find_enters_folder_name(std::string_view name, bool drive_root) {
  const std::string lc = lower_name(name);
  if (equals_any(lc, kSkipNames)) return false;
  if (name == kMusicFragments || name == kTrimmedCopies) return false;
  if (drive_root && lc == "users") return false;
  if (lc.find("cache") != std::string::npos) return false;
  if (lc == "test" || lc == "tests" || lc == "_internal") return false;
  return !ends_with_any(lc, kBundleEndings);
}

std::vector<FindRoot> find_roots() {
  std::vector<FindRoot> roots;
  // These must come before the drive roots: find_sound_libraries shuts out what it has already
  // walked, so the usual folders get their own larger budget and not what is left of the home's.
  for (auto known : {platform::downloads_dir(), platform::music_dir(), platform::desktop_dir(),
                     platform::documents_dir(), platform::videos_dir()})
    if (known) roots.push_back({known->string(), kKnownBudget, false});
  for (const auto& d : platform::drive_roots()) roots.push_back({d.string(), kDriveBudget, true});
  return roots;
}

std::vector<std::string> find_excluded_keys(const Config& c) {
  std::vector<std::string> out;
  for (const auto& p : c.sfx_paths) out.push_back(find_key(p));
  for (const auto& p : c.music_paths) out.push_back(find_key(p));
  if (c.export_path) out.push_back(find_key(*c.export_path));
  // The default export folder is excluded even when another one is configured.
  out.push_back(find_key(default_exports_dir().string()));
  // An empty folder text would otherwise shut out everything.
  std::erase_if(out, [](const std::string& k) { return k.empty(); });
  return out;
}

// Works from the top down and stops at the first folder that qualifies, so one walked tree never
// yields a candidate inside another. A subtree with fewer than 10 files cannot contain a
// qualifying folder and is not searched.
void select_library_folders(const FindFolder& f, bool is_root, std::vector<const FindFolder*>& out) {
  if (f.tree_files < 10) return;
  if (f.direct_files >= 10) {
    out.push_back(&f);
    return;
  }
  // A folder with few files of its own is taken whole when at least 60 % of its folders hold audio
  // directly. With three subfolders of 4 files each and none of its own, audio_folders is 3 and
  // tree_folders 4, so 30 >= 24 holds. A folder that merely wraps a single subfolder is passed
  // over in favour of that subfolder. A start folder qualifies only through 10 direct files.
  if (!is_root && std::uint64_t(f.audio_folders) * 10 >= std::uint64_t(f.tree_folders) * 6 &&
      (f.direct_files > 0 || f.children.size() >= 2)) {
    out.push_back(&f);
    return;
  }
  for (const auto& c : f.children) select_library_folders(c, false, out);
}

std::optional<std::string> candidate_sample(const FindFolder& candidate) {
  std::vector<const FindFolder*> stack{&candidate};
  while (!stack.empty()) {
    const FindFolder* f = stack.back();
    stack.pop_back();
    if (f->sample) return f->sample;
    for (const auto& c : f->children) stack.push_back(&c);
  }
  return std::nullopt;
}

bool looks_like_library(std::string_view path, std::uint32_t tree_files) {
  if (tree_files < 20) return false;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    std::string_view part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (!part.empty()) {
      // Every part of the path is tried, not just the last, so a folder below "Music" counts as
      // likely whatever its own name is.
      const std::string lc = lower_name(paths::utf8_lossy(part));
      for (auto w : kLibraryWords)
        if (lc.find(w) != std::string::npos) return true;
    }
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return false;
}

std::vector<FindCandidate> find_sound_libraries(const std::vector<FindRoot>& roots,
                                                std::vector<std::string> excluded,
                                                const FindProgress& progress) {
  Walk w;
  w.excluded = std::move(excluded);
  w.started = Clock::now();
  w.progress = &progress;

  std::vector<std::string> walked;
  std::vector<std::unique_ptr<FindFolder>> trees;
  std::vector<const FindFolder*> found;
  for (const auto& r : roots) {
    std::string key = find_key(r.path);
    // A root inside one already walked is skipped, even if that walk yielded nothing.
    if (within_any(key, walked)) continue;
    walked.push_back(key);
    if (auto tree = walk_folder(w, r.path, nullptr, {}, r.budget, r.drive_root, true)) {
      // Each tree sits in its own allocation because `found` keeps pointers into it; growing the
      // vector then moves only the owning pointers and not the trees.
      trees.push_back(std::make_unique<FindFolder>(std::move(*tree)));
      select_library_folders(*trees.back(), true, found);
    }
    // Keeps a later walk of the home from entering this folder a second time.
    if (!r.drive_root) w.excluded.push_back(std::move(key));
  }

  struct Keyed {
    const FindFolder* f;
    std::string key;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(found.size());
  for (const auto* f : found) keyed.push_back({f, find_key(f->path)});
  // A containing folder's key is shorter than the keys inside it, so sorting by length puts it
  // first. The loop below then drops nested folders and repeated keys.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key.size() < b.key.size(); });
  std::vector<std::string> kept_keys;
  std::vector<const FindFolder*> kept;
  for (auto& k : keyed) {
    if (within_any(k.key, kept_keys)) continue;
    kept_keys.push_back(std::move(k.key));
    kept.push_back(k.f);
  }
  // The sort is stable, so candidates with equal file counts stay in order of key length.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const FindFolder* a, const FindFolder* b) { return a->tree_files > b->tree_files; });

  std::vector<FindCandidate> out;
  out.reserve(kept.size());
  for (const auto* f : kept) {
    FindCandidate c;
    c.path = paths::utf8_lossy(f->path);
    c.name = paths::utf8_lossy(last_component(f->path));
    c.parent = paths::utf8_lossy(parent_of(f->path));
    c.count = f->tree_files;
    if (auto s = candidate_sample(*f)) c.sample = paths::utf8_lossy(*s);
    c.likely = looks_like_library(f->path, f->tree_files);
    out.push_back(std::move(c));
  }
  return out;
}

json::value find_candidates_json(const std::vector<FindCandidate>& list) {
  json::array out;
  out.reserve(list.size());
  for (const auto& c : list) {
    json::object o;
    o["path"] = c.path;
    o["name"] = c.name;
    o["parent"] = c.parent;
    o["count"] = c.count;
    o["sample"] = c.sample ? json::value(*c.sample) : json::value(nullptr);
    o["likely"] = c.likely;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tw::library
