/*
 * Decodes UTF-8 one character at a time and splits path texts at both kinds of slash, then builds
 * comparison keys, a containment test, name tests and free copy names on those two steps. The text
 * functions walk their input with decode_at; the file-name and extension functions go through
 * last_component and split_ext. Key builders adjust separators and pass the text through case_key
 * or lower_full. Nothing is remembered between calls: normalize_path records its answers in a map
 * the caller owns.
 */
#include "core/paths.h"

#include "core/text.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <vector>

namespace tw::paths {

namespace {

// One decoded scalar value and the bytes it took; invalid sequences give U+FFFD for their
// maximal prefix that could still have begun a character.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

// Needs i < s.size(). The length is at least 1 even for bad input, so loops that advance by it
// always end. E2 82 41 gives U+FFFD with length 2, and the next call starts at 41 and yields "A".
Decoded decode_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t need;
  char32_t cp;
  // The allowed range of the second byte, narrowed below for four lead bytes: E0 and F0 would
  // otherwise admit overlong forms, ED the surrogates U+D800 to U+DFFF, and F4 values above
  // U+10FFFF. Later bytes use the plain 80 to BF range.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above can begin no character, so it is consumed
    // alone.
    return {0xFFFD, 1};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // Text that ends inside a character: the k bytes seen so far become one U+FFFD.
    if (i + k >= s.size()) return {0xFFFD, k};
    unsigned char t = b(i + k);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return {0xFFFD, k};
    cp = (cp << 6) | (t & 0x3F);
  }
  return {cp, k};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool white_space_cp(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

void replace_slashes(std::string& s) { std::replace(s.begin(), s.end(), '/', '\\'); }

// The raw last component: a leading drive dropped, "\" and "/" both separators, empty and "."
// components skipped. May be "..". None when nothing is left.
std::optional<std::string_view> last_component(std::string_view s) {
  // Setting bit 0x20 maps "A".."Z" onto "a".."z", so one range test covers both cases of a drive
  // letter. "C:a.mov" and "C:\a.mov" both give "a.mov".
  if (s.size() >= 2 && s[1] == ':' && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z'))
    s.remove_prefix(2);
  std::optional<std::string_view> last;
  std::size_t i = 0;
  // The bound includes s.size(), so a text ending in a separator yields one more empty part, which
  // is skipped: in "a\b\" the answer stays "b". The view returned points into the caller's text.
  while (i <= s.size()) {
    std::size_t j = i;
    while (j < s.size() && !is_sep(s[j])) ++j;
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  return last;
}

// Splits a name into stem and extension as the platform's path rules do: the extension is what
// follows the last dot unless that dot is the first character; ".." has none.
std::pair<std::string_view, std::optional<std::string_view>> split_ext(std::string_view name) {
  if (name == "..") return {name, std::nullopt};
  auto dot = name.rfind('.');
  // A name ending in a dot still has an extension, an empty one: "a." splits into "a" and "",
  // while ".gitignore" has none. "a.tar.gz" splits into "a.tar" and "gz".
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Lexical collapse of "." and ".." segments; keeps the separators as written. A ".." that
// ends the text leaves a trailing separator ("a\\b\\.." -> "a\\"). None when a ".." climbs
// above the start of a relative text, a root or a drive.
std::optional<std::string> collapse_dots(std::string_view s) {
  struct Seg {
    char sep;  // the separator written before it; unused for the first one
    std::string_view name;
  };
  std::vector<Seg> in, out;
  for (std::size_t i = 0;;) {
    std::size_t j = i;
    while (j < s.size() && !is_sep(s[j])) ++j;
    // Empty names are kept as segments, so a leading separator shows up as an empty first segment
    // and doubled separators survive when the text is joined again.
    in.push_back({i == 0 ? char(0) : s[i - 1], s.substr(i, j - i)});
    if (j >= s.size()) break;
    i = j + 1;
  }
  bool changed = false;
  for (std::size_t k = 0; k < in.size(); ++k) {
    const bool last = k + 1 == in.size();
    const Seg& seg = in[k];
    if (seg.name == "." || seg.name == "..") {
      changed = true;
      if (seg.name == "..") {
        while (out.size() > 1 && out.back().name.empty()) out.pop_back();
        // Runs of separators before the ".." have been popped, so the last segment is now a real
        // name or the start of the text. A lone empty segment is a root and a lone "c:" a drive;
        // neither may be removed, so "\.." and "c:\.." give none.
        bool anchor = out.size() == 1 && (out[0].name.empty() || out[0].name.back() == ':');
        if (out.empty() || anchor) return std::nullopt;
        out.pop_back();
      }
      // An empty closing segment makes the join write the trailing separator: "a\b\.." leaves "a"
      // plus the empty one, hence "a\". When nothing is left, as for "a\..", the result is an
      // empty text.
      if (last && !out.empty()) out.push_back({seg.sep, {}});
      continue;
    }
    out.push_back(seg);
  }
  if (!changed) return std::string(s);
  std::string r;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) r += out[k].sep;
    r += out[k].name;
  }
  return r;
}

// Asks for a separator right after the folder's bytes, so that "c:\ab" is not taken as lying in
// "c:\a". Expects texts whose dots are already collapsed.
bool within_bytes(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  if (!folder.empty() && is_sep(folder.back())) return path.substr(0, folder.size()) == folder;
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         is_sep(path[folder.size()]);
}

// An absolute host path with its existing part's links resolved and dots collapsed.
std::optional<std::string> resolve_host(std::string_view text) {
  std::error_code ec;
  // weakly_canonical resolves the part that exists and appends the rest lexically, so a path to a
  // file not yet created still gets an answer.
  fs::path p = fs::weakly_canonical(fs::path(std::string(text)), ec);
  if (ec) return std::nullopt;
  std::string s = p.native();
  // Keep the caller's trailing separator: "c:\a within c:\a\" must stay false.
  if (!text.empty() && text.back() == '/' && (s.empty() || s.back() != '/')) s += '/';
  return s;
}

}  // namespace

bool is_white_space(char32_t c) { return white_space_cp(c); }

std::u32string to_scalars(std::string_view s) {
  std::u32string out;
  // Each scalar takes at least one byte, so the byte count is an upper bound and the text never
  // reallocates.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    out += d.cp;
    i += d.len;
  }
  return out;
}

std::string from_scalars(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    // U+FFFD may also be written correctly in the input as EF BF BD. Length 3 alone does not prove
    // that, since a broken four-byte sequence such as F0 90 80 also has length 3, so the bytes are
    // compared.
    if (d.cp == 0xFFFD && !(d.len == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
    i += d.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  // Most texts are plain ASCII: eight bytes at a time tell.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    // memcpy reads the word without needing aligned data; the mask then tests the top bit of all
    // eight bytes at once, whatever the byte order.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  // Starts over from the first byte with an index of its own; the scan above only decided whether
  // the text could be returned unchanged.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    auto d = decode_at(s, i);
    if (d.cp == 0xFFFD && !(d.len == 3 && s.compare(i, 3, "\xEF\xBF\xBD") == 0))
      append_utf8(out, 0xFFFD);
    else
      out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

std::string string_from_lossy(const fs::path& path) { return utf8_lossy(path.native()); }

std::string lower_full(std::string_view text) {
  // ASCII needs no ICU: the root locale lower-cases those letters by the same +32. Any byte from
  // 0x80 up sends the whole text through ICU, where its length may change.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  // Bad bytes are replaced before ICU sees the text, so the replacement follows decode_at's rule
  // of one U+FFFD for each maximal bad sequence.
  std::string valid = utf8_lossy(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {
std::string separators_unified(std::string_view path) {
  std::string s(text::trim_white_space(path));
  replace_slashes(s);
  while (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}
}  // namespace

std::string case_key(std::string_view text) {
  return platform::kPathsFoldCase ? lower_full(text) : std::string(text);
}

std::string normalize_path_separators(std::string_view path) { return case_key(separators_unified(path)); }

std::string folded_path_key(std::string_view path) { return lower_full(separators_unified(path)); }

namespace {
// Has no length limit and trims no white space, so its keys differ from those of
// separators_unified: "C:/" gives "C:" here and "C:\" there, and "/" gives an empty text.
std::string windows_separators(std::string_view path) {
  std::string s(path);
  replace_slashes(s);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}
}  // namespace

std::string to_windows_separators(std::string_view path) { return case_key(windows_separators(path)); }

std::string folded_windows_separators(std::string_view path) { return lower_full(windows_separators(path)); }

std::string trim_trailing_backslashes(const fs::path& path) {
  std::string s = case_key(string_from_lossy(path));
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

// Identical texts count as within before anything is resolved, even if they contain "..".
bool is_path_within(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  std::optional<std::string> p, f;
  if (!path.empty() && path[0] == '/' && !folder.empty() && folder[0] == '/') {
    p = resolve_host(path);
    f = resolve_host(folder);
  }
  // If either side could not be resolved, both are redone lexically: a resolved path compared with
  // an unresolved folder could differ merely because of a link.
  if (!p || !f) {
    p = collapse_dots(path);
    f = collapse_dots(folder);
  }
  if (!p || !f) return false;
  return within_bytes(*p, *f);
}

std::optional<std::string> file_name_of(std::string_view path) {
  auto c = last_component(path);
  if (!c || *c == "..") return std::nullopt;
  return std::string(*c);
}

std::string path_extension_lower(const fs::path& path) {
  std::string text = string_from_lossy(path);
  auto name = last_component(text);
  if (!name) return {};
  auto ext = split_ext(*name).second;
  if (!ext) return {};
  return lower_full(*ext);
}

bool is_footage_media_name(std::string_view text) {
  static constexpr std::array<std::string_view, 20> kExts = {
      "mov", "mp4", "m4v", "mkv", "avi", "mxf",  "mts",  "mpg",  "3gp",  "png",
      "jpg", "gif", "tif", "bmp", "webm", "m2ts", "mpeg", "jpeg", "webp", "tiff"};
  auto name = last_component(text);
  if (!name) return false;
  auto ext = split_ext(*name).second;
  // The listed extensions have 3 or 4 bytes. The check also keeps the copy below inside its
  // four-byte buffer.
  if (!ext || ext->size() < 3 || ext->size() > 4) return false;
  char lower[4];
  for (std::size_t i = 0; i < ext->size(); ++i) {
    char c = (*ext)[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  std::string_view e(lower, ext->size());
  return std::find(kExts.begin(), kExts.end(), e) != kExts.end();
}

bool is_footage_media_ext(const fs::path& path) { return is_footage_media_name(path.native()); }

std::optional<FileSignature> path_exists(const fs::path& path) {
  auto st = platform::stat_path(path, true);
  // Times before 1970 are turned away before the cast to unsigned, which would make them huge. For
  // the rest, integer division rounds down: 1'999'999'999 ns gives 1 s.
  if (!st || st->mtime_ns < 0) return std::nullopt;
  return FileSignature{st->size, static_cast<std::uint64_t>(st->mtime_ns / 1'000'000'000)};
}

bool is_format_char(char32_t c) {
  // U+00AD, the soft hyphen, is the lowest format character, so everything below it is answered
  // without asking ICU.
  if (c < 0xAD || c == 0x200C || c == 0x200D) return false;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

std::string drop_format_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    // Bad bytes decode to U+FFFD, which is not a format character, so they are copied through as
    // they were.
    if (!is_format_char(d.cp)) out.append(text.substr(i, d.len));
    i += d.len;
  }
  return out;
}

bool sanitize_file_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t count = 0;
  char32_t last = 0;
  // Counts characters rather than bytes: 120 Cyrillic letters take 240 bytes and still fit the
  // limit. The same pass leaves the final character in last.
  for (std::size_t i = 0; i < name.size(); i += decode_at(name, i).len) {
    last = decode_at(name, i).cp;
    ++count;
  }
  if (count > 120) return false;
  if (name == "." || name == "..") return false;
  if (last == U' ' || last == U'.') return false;
  for (std::size_t i = 0; i < name.size();) {
    auto d = decode_at(name, i);
    i += d.len;
    if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F) || is_format_char(d.cp)) return false;
  }
  // A byte search is enough, because an ASCII byte never occurs inside a multi-byte UTF-8
  // character.
  return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

// Give owner in the form to_windows_separators produces, since it is compared with keys made that
// way. For x/take.mov and then y/take.mp4 with different owners, the first gets take.wav and the
// second take (2).wav.
fs::path normalize_path(UsedNames& used, const fs::path& folder, const fs::path& source,
                        std::string_view owner) {
  std::string text = string_from_lossy(source);
  std::string stem;
  if (auto name = last_component(text)) stem = std::string(split_ext(*name).first);
  fs::path candidate = folder / (stem + ".wav");
  for (std::uint64_t n = 2;; ++n) {
    std::string key = to_windows_separators(string_from_lossy(candidate));
    // A source that is itself folder/take.wav would be overwritten by its own copy, so that
    // candidate is passed over and take (2).wav is tried.
    if (key != owner) {
      auto it = used.find(key);
      // An entry held by the same owner counts as free, which is what makes a repeated request
      // stop at the same name. The map is finite, so the numbering always reaches a free key.
      if (it == used.end() || it->second == owner) {
        used[key] = std::string(owner);
        return candidate;
      }
    }
    candidate = folder / (stem + " (" + std::to_string(n) + ").wav");
  }
}

std::string format_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return platform::os_error_text(ec.value());
  return ec.message();
}

}  // namespace tw::paths
