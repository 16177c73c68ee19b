/*
 * Holds the naming and counting rules by which a search decides where to descend, what to tally
 * per folder and which folders to offer. For each folder the walk feeds accepted files to
 * add_media_file and finished sub-folders to add_child_node, then calls finish_node.
 * select_find_candidates cuts the finished tree into candidates, and judge_found_folder gives each
 * its sample, label and likely flag. The name tables are lower case and compared byte by byte, so
 * callers lower-case names first; category_of_name does so itself. Nothing is kept between calls
 * except the constant category table.
 */
#include "footage/classify.h"

#include "core/paths.h"
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <deque>

namespace tw::footage {

namespace {

using namespace std::string_view_literals;

// Compared with the whole name: "test" is passed over, while "test shots" is entered.
constexpr std::array kSkippedNames = {
    "windows"sv, "program files"sv, "program files (x86)"sv, "programdata"sv, "appdata"sv,
    "$recycle.bin"sv, "system volume information"sv, "recovery"sv, "perflogs"sv, "msocache"sv,
    "node_modules"sv, "site-packages"sv, "__pycache__"sv, "venv"sv, "target"sv, "cache"sv,
    "caches"sv, "temp"sv, "tmp"sv, "steam"sv, "steamapps"sv, "steamlibrary"sv, "epic games"sv,
    "riot games"sv, "battle.net"sv, "ubisoft"sv, "ea games"sv, "gog galaxy"sv, "xboxgames"sv,
    "windowsapps"sv, "telegram desktop"sv, "whatsapp"sv, "viber"sv, "discord"sv, "onedrivetemp"sv,
    "windows.old"sv, "tarnwick_build"sv, "pyenv"sv,
    // and further folders of proxies, caches, saves and editor leftovers
    "proxy"sv, "proxies"sv, "__macosx"sv, "my games"sv, "cacheclip"sv, "savegames"sv,
    "proxymedia"sv, "image-line"sv, "screenshots"sv, "render cache"sv, "user presets"sv,
    "footage_cache"sv, "optimizedmedia"sv, "resolve project library"sv,
    "adobe premiere pro auto-save"sv, "adobe premiere pro video previews"sv, "test"sv, "tests"sv,
    "_internal"sv};

constexpr std::array kLibraryEndings = {".fcpbundle"sv, ".bundle"sv, ".app"sv, ".photoslibrary"sv,
                                        ".prproj"sv, ".aep"sv, ".dra"sv};

constexpr std::array kProjectNames = {".git"sv, "cargo.toml"sv, "index.html"sv, "package.json"sv, "messages.html"sv};
constexpr std::array kProjectEndings = {".dll"sv, ".pak"sv, ".uasset"sv, ".pck"sv, ".bank"sv, ".so"sv};

// Prefixes may overlap, because is_camera_stem tries the next one when no digit follows:
// "dscn0001" fails on "dsc" at the "n" and then passes on "dscn".
constexpr std::array kCameraPrefixes = {"img"sv, "dsc"sv, "dscn"sv, "dscf"sv, "vid"sv, "pxl"sv,
                                        "mvi"sv, "gopr"sv, "gx"sv, "dji"sv, "photo"sv, "video"sv,
                                        "screenshot"sv, "снимок экрана"sv, "screen recording"sv,
                                        "запись экрана"sv};

struct Category {
  std::string_view label;
  std::vector<std::string_view> words;
};

// Row order is a priority: category_of_name returns the first row that matches, and
// judge_found_folder settles ties the same way. "film burn transition" is therefore "Плёнка", not
// "Переходы".
const std::vector<Category>& categories() {
  static const std::vector<Category> table = {
      {"Блики", {"light leak", "lightleak", "leak", "блик", "flare"}},
      {"Глитчи", {"glitch", "глитч"}},
      {"Плёнка", {"film", "burn", "grain", "dust", "плён", "плен"}},
      {"Дым", {"smoke", "дым", "fog", "туман"}},
      {"Конфетти и салют", {"confett", "конфет", "firework", "салют"}},
      {"Энергия и огонь", {"energy", "magic", "fire", "огон", "burst", "lightning", "electric"}},
      {"Брызги крови", {"blood", "splatter", "кров"}},
      {"Кисти и краска", {"paint", "brush", "кист", "ink"}},
      {"Переходы", {"transition", "переход", "wipe", "swipe"}},
      {"Фигуры и значки", {"shape", "icon", "фигур", "emoji", "sticker"}},
      {"Текстуры", {"textur", "paper", "бумаг"}},
      {"Маски", {"mask", "маск"}},
      {"Фоны", {"background", "backdrop", "фон"}},
      {"Блёстки", {"sparkl", "glitter", "блест", "блёст", "bokeh"}},
      {"Оверлеи", {"overlay", "оверле"}},
      {"Элементы", {"element"}},
      {"Кино", {"cinematic"}},
      {"Моушн", {"motion"}},
  };
  return table;
}

// These must be spelled exactly as in categories(), since judge_found_folder compares the label
// text; a label renamed in one place only would no longer count here.
constexpr std::array kOverlayLabels = {"Блики"sv, "Плёнка"sv, "Дым"sv, "Брызги крови"sv,
                                       "Кисти и краска"sv, "Текстуры"sv, "Маски"sv, "Блёстки"sv, "Оверлеи"sv};

// Searched for anywhere in the text, not only at word starts, so "футаж" also covers "футажи".
constexpr std::array kPackWords = {"overlay"sv, "transition"sv, "pack"sv, "vfx"sv, "elements"sv,
                                   "footage"sv, "stock"sv, "футаж"sv, "исходник"sv, "монтаж"sv,
                                   "переход"sv, "эффект"sv};

constexpr std::array kGenericNames = {"sfx"sv, "sound"sv, "sounds"sv, "music"sv, "audio"sv,
                                      "desktop"sv, "downloads"sv, "documents"sv, "звук"sv, "звуки"sv,
                                      "аудио"sv, "музыка"sv, "загрузки"sv, "документы"sv, "рабочий стол"sv};

template <class A>
bool one_of(const A& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
template <class A>
bool ends_with_one_of(const A& list, std::string_view s) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view e) { return s.ends_with(e); });
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point that ends just before byte `at` of a UTF-8 text.
UChar32 previous_code_point(std::string_view s, std::size_t at) {
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  // U8_PREV needs a position above 0, which starts_a_word ensures by testing at == 0 first. On
  // ill-formed bytes c turns negative, which letter_or_digit rejects, so the word counts as
  // starting there.
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, i, c);
  return c;
}

bool letter_or_digit(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Whether `word` begins a word of `text` somewhere.
bool starts_a_word(std::string_view text, std::string_view word) {
  // A hit inside a longer word does not end the search: in "microfilm film" the first "film"
  // follows an "o" and is refused, the second follows a space and counts. Only the start is
  // tested, so "leak" also matches "leaks".
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    if (at == 0 || !letter_or_digit(previous_code_point(text, at))) return true;
  return false;
}

// Returns a view into `path`, so the caller's string must outlive it. "a/b/" gives "b"; a lone "/"
// gives an empty part.
std::string_view last_part(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  auto at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

}  // namespace

bool is_project_folder(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return one_of(kProjectNames, n) || ends_with_one_of(kProjectEndings, n);
  });
}

bool may_enter_subfolder(std::string_view n, bool hidden, bool system, std::uint32_t depth,
                         bool parent_is_drive_root) {
  if (depth == 0 || hidden || system) return false;
  if (one_of(kSkippedNames, n)) return false;
  if (n == "users" && parent_is_drive_root) return false;
  // Wider than the table of whole names: "gpucache 2" is refused as well.
  if (n.find("cache") != std::string_view::npos) return false;
  return !ends_with_one_of(kLibraryEndings, n);
}

void add_media_file(FolderNode& node, std::uint32_t& found, const std::string& path, std::uint64_t size,
                    MediaKind kind, bool cloud_placeholder) {
  ++node.direct;
  ++node.count;
  // Whatever is not a video is counted as a still, so the caller must drop MediaKind::none
  // beforehand.
  if (kind == MediaKind::video) ++node.videos;
  else ++node.stills;
  node.bytes += size;
  ++found;
  if (node.stems.size() < 12) {
    std::string_view file = last_part(path);
    auto dot = file.rfind('.');
    // Only the last extension goes: "clip.final.mp4" becomes "clip.final". A name whose only dot
    // comes first is kept whole.
    node.stems.push_back(paths::lower_full(dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot)));
  }
  // Cloud placeholders still count in the totals and stems; they are only kept out of the paths
  // that samples are drawn from.
  if (node.local_paths.size() < 6 && !cloud_placeholder) node.local_paths.push_back(path);
}

// The child must already have gone through finish_node, or its own media folder is missing from
// the sum. `direct` is not added, as it describes one folder alone.
void add_child_node(FolderNode& node, FolderNode child) {
  node.count += child.count;
  node.videos += child.videos;
  node.stills += child.stills;
  node.folders += child.folders;
  node.media_folders += child.media_folders;
  node.bytes += child.bytes;
  node.children.push_back(std::move(child));
}

// Call it once, after the last file is added: a second call would count the folder twice.
void finish_node(FolderNode& node) {
  if (node.direct > 0) ++node.media_folders;
}

void select_find_candidates(FolderNode node, bool top, std::vector<FolderNode>& candidates) {
  // A child never counts more files than its parent, so nothing below can reach 8 either.
  if (node.count < 8) return;
  // Eight files directly inside are enough. Otherwise at least 60% of the folders must hold media
  // themselves: 6 of 10 passes (60 >= 60), 5 of 10 does not. A search root is exempt from this
  // second way, so it is not taken whole merely for having tidy sub-folders.
  bool take = node.direct >= 8 ||
              (!top && 10 * std::uint64_t{node.media_folders} >= 6 * std::uint64_t{node.folders} &&
               (node.direct > 0 || node.children.size() >= 2));
  if (take) {
    // The node moves out with its subtree and the descent ends, so candidates from one tree never
    // nest.
    candidates.push_back(std::move(node));
    return;
  }
  for (auto& c : node.children) select_find_candidates(std::move(c), false, candidates);
}

std::optional<std::string_view> category_of_name(std::string_view text) {
  std::string t = paths::lower_full(text);
  for (const auto& row : categories())
    for (auto w : row.words)
      if (starts_a_word(t, w)) return row.label;
  return std::nullopt;
}

bool is_camera_stem(std::string_view raw) {
  std::string_view s = text::trim_white_space(raw);
  for (auto prefix : kCameraPrefixes) {
    if (!s.starts_with(prefix) || s.size() == prefix.size()) continue;
    std::size_t i = prefix.size();
    while (i < s.size() && (s[i] == ' ' || s[i] == '-' || s[i] == '_')) ++i;
    // A digit must follow the prefix and its separators: "img_0001" passes, "video intro" does
    // not. The prefixes are lower case, so the stem must be too.
    if (i < s.size() && is_ascii_digit(s[i])) return true;
  }
  if (s.empty() || !is_ascii_digit(s[0])) return false;
  // At least 8 of the first 10 characters are digits (dates and times).
  int chars = 0, digits = 0;
  // Counts code points, not bytes. "2023-08-15 trip" has 8 digits in its first ten characters and
  // passes; "2024 trip" has 4 and fails.
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(s.size()); i < n && chars < 10; ++chars) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    if (c >= '0' && c <= '9') ++digits;
  }
  return digits >= 8;
}

Judgement judge_found_folder(const FolderNode& cand, std::string_view name, std::string_view name_lc,
                             std::string_view parent_lc) {
  Judgement j;
  // 1. Samples and the word pool, breadth first.
  std::vector<std::string> pool;
  std::deque<const FolderNode*> queue{&cand};
  bool early = false;
  while (!queue.empty()) {
    const FolderNode* n = queue.front();
    queue.pop_front();
    // One path per folder spreads the sample over the subtree instead of filling it from the first
    // folder.
    if (!n->local_paths.empty() && j.sample.size() < 6) j.sample.push_back(paths::utf8_lossy(n->local_paths[0]));
    for (std::size_t i = 0; i < n->stems.size() && i < 4; ++i) pool.push_back(n->stems[i]);
    if (pool.size() >= 60 && j.sample.size() >= 6) {
      early = true;
      break;
    }
    for (const auto& c : n->children) queue.push_back(&c);
  }
  // Tops up a short sample from the candidate's own files, from index 1 because the walk above has
  // already used index 0.
  if (!early)
    for (std::size_t i = 1; i < cand.local_paths.size() && j.sample.size() < 6; ++i)
      j.sample.push_back(paths::utf8_lossy(cand.local_paths[i]));
  // 2. Camera files.
  std::size_t camera = std::count_if(pool.begin(), pool.end(), [](const std::string& s) { return is_camera_stem(s); });
  // Half is enough: 30 camera stems of 60 make the folder camera-heavy, which leaves the hint
  // empty and rules out `likely`.
  bool camera_heavy = !pool.empty() && 2 * camera >= pool.size();
  // 3–4. The label: the folder's own name, else a vote of its children's names and the stems.
  auto own = category_of_name(name);
  if (!camera_heavy) {
    if (own) {
      j.hint = std::string(*own);
    } else {
      // These views point into the children's paths and the pool's strings, so neither may change
      // before the votes are counted.
      std::vector<std::string_view> words;
      for (const auto& c : cand.children) words.push_back(last_part(c.path));
      for (const auto& s : pool) words.push_back(s);
      std::vector<std::size_t> votes(categories().size(), 0);
      for (auto w : words)
        if (auto l = category_of_name(w))
          for (std::size_t r = 0; r < categories().size(); ++r)
            if (categories()[r].label == *l) ++votes[r];
      // A tie goes to the category listed first.
      auto best = std::max_element(votes.begin(), votes.end());
      // The winner needs two votes and 40% of all words: 4 of 10 passes (40 >= 40), 3 of 10 does
      // not.
      if (*best >= 2 && 10 * *best >= 4 * words.size())
        j.hint = std::string(categories()[static_cast<std::size_t>(best - votes.begin())].label);
    }
  }
  // 5. A pack of footage, by the folder's own name and its parent's.
  std::string text = std::string(name_lc) + " " + std::string(parent_lc);
  // The space between the two names keeps a word from forming across them, as "over" and "lay"
  // otherwise would.
  bool pack_word = std::any_of(kPackWords.begin(), kPackWords.end(),
                               [&](std::string_view w) { return text.find(w) != std::string::npos; });
  // A category or a pack word is required but not enough alone: an overlay label, both together,
  // or 40% videos must back it. A folder "stock" with 30 videos among 100 files fails, with 40 it
  // passes.
  j.likely = !camera_heavy && !one_of(kGenericNames, name_lc) && (own || pack_word) &&
             ((own && one_of(kOverlayLabels, *own)) || (own && pack_word) ||
              10 * std::uint64_t{cand.videos} >= 4 * std::uint64_t{cand.count});
  return j;
}

}  // namespace tw::footage
