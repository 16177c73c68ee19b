// Path and file-name helpers: comparison keys built from paths, tests of names before they are
// joined into a path, extensions, file signatures, free names for copies, and paths and I/O
// failures as text.
//
// Keys: three rules, each kept by the feature that stores or compares its keys; they are not
// interchangeable. Where the file system folds letter case (platform::kPathsFoldCase; not on
// Linux) all three lower-case with the full Unicode mapping (ICU, root locale: "ẞ" -> "ß",
// "İ" -> "i̇", a final capital sigma -> "ς"); keys of earlier builds have that form everywhere. They are applied to host paths as to
// the Windows path texts that peers (the editor, stored files) hand us, so "/" and "\" are both
// taken as separators where a rule unifies them.
//
// None of these helpers fails, keeps state, or touches anything but its arguments (path_exists
// reads the file's metadata).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace tw::paths {

namespace fs = std::filesystem;

// Unicode white space (the White_Space property); text::trim_white_space trims it.
bool is_white_space(char32_t c);

// The scalar values of a UTF-8 text (each maximal bad sequence one U+FFFD) and back.
std::u32string to_scalars(std::string_view s);
std::string from_scalars(std::u32string_view s);
bool is_valid_utf8(std::string_view s);

// Full Unicode lower-case mapping of a UTF-8 text (invalid bytes become U+FFFD).
std::string lower_full(std::string_view text);

// Footage rule: trims Unicode white space at both ends, "/" -> "\", drops trailing "\" while the
// text is longer than 3 bytes (C:\ stays), and lower-cases where the file system folds letter
// case (platform::kPathsFoldCase; not on Linux, where " /x/Clips/ " -> "\x\Clips").
std::string normalize_path_separators(std::string_view path);
// The same key lower-cased whatever the file system: the form that footage.json keys written by
// earlier builds have, read once to carry them over.
std::string folded_path_key(std::string_view path);

// A text as a key built from a path holds it: lower-cased where the file system folds letter
// case (platform::kPathsFoldCase), else as it is.
std::string case_key(std::string_view text);

// Sound-library rule: "/" -> "\", drops every trailing "\" (C:\ -> c:), lower-cases where the
// file system folds letter case (case_key; not on Linux); white space stays. The durations,
// trim records and metadata keys of the sound library are built by it.
std::string to_windows_separators(std::string_view path);
// The same key lower-cased whatever the file system: the form of the sound library's keys
// written by earlier builds, read once to carry them over.
std::string folded_windows_separators(std::string_view path);

// Library-search rule: lossy text, every trailing "\" dropped, "/" stays, lower-cased where the
// file system folds letter case. "E:/Sounds\" -> "E:/Sounds" here.
std::string trim_trailing_backslashes(const fs::path& path);

// True when `path` is `folder` or lies below it. Both are keys made by the same rule (or plain
// host paths). The test compares bytes: equal, or `path` begins with `folder` and a separator
// ("\" or "/"; a folder that already ends with one needs none more).
// It guards paths that come from the page, so before comparing it collapses "." and ".."
// segments, and when both are absolute host paths it resolves the links of the part that
// exists. A path whose ".." climbs above its start is never within anything.
bool is_path_within(std::string_view path, std::string_view folder);

// The last component of a path text, with "\" and "/" both separators and a leading drive
// ("C:") dropped; trailing separators and "." components are skipped as the platform's path
// rules do. None for a root, an empty text, or a name "..".
std::optional<std::string> file_name_of(std::string_view path);

// Lower-cased text after the last "." of the file name; empty for no file name, "..", no dot,
// a name whose only dot is its first character (".gitignore"), or a name ending in ".".
std::string path_extension_lower(const fs::path& path);

// True when the file name's extension is one of the 20 footage media extensions (mov mp4 m4v
// mkv avi mxf mts mpg 3gp png jpg gif tif bmp webm m2ts mpeg jpeg webp tiff), in any case.
bool is_footage_media_ext(const fs::path& path);
// The same test on a name or a path text, without building a path: the walkers ask it of each
// listed name. The 20 extensions are ASCII and no other character lower-cases into one of
// their letters, so comparing without regard to ASCII case is the full lower-casing's answer.
bool is_footage_media_name(std::string_view name);

// Size and modification time (whole seconds since 1970, rounded down) of a file; callers compare
// two signatures to tell whether a file changed.
struct FileSignature {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  bool operator==(const FileSignature&) const = default;
};
// Metadata read following links; none on any failure and for a time before 1970.
std::optional<FileSignature> path_exists(const fs::path& path);

// True for a character that changes how a text shows without showing itself, which a name made
// from outside text must not carry (U+202E turns "gpj.exe" into what reads as "exe.jpg"): the
// bidirectional controls and the other format characters (general category Cf), except the
// joiners U+200C and U+200D that shape letters and emoji.
bool is_format_char(char32_t c);
// The text without those characters.
std::string drop_format_chars(std::string_view text);

// True when the name is safe as one file or folder name: not empty, at most 120 characters
// (scalar values), not "." or "..", not ending in a space or ".", no control character
// (U+0000–U+001F, U+007F–U+009F), no format character (is_format_char) and none of
// \ / : * ? " < > |. The name is not changed.
bool sanitize_file_name(std::string_view name);

// Comparison key (to_windows_separators) -> owner key, kept by the caller for one job.
using UsedNames = std::unordered_map<std::string, std::string>;

// A path for a WAV copy of `source` in `folder` that no other owner of this job holds:
// folder/stem.wav, else folder/stem (2).wav, (3)… A candidate whose key equals `owner` (the
// source's own to_windows_separators key) is never given. The same owner asking again gets the
// same path. Records the answer in `used`. Files on disk play no part.
fs::path normalize_path(UsedNames& used, const fs::path& folder, const fs::path& source,
                        std::string_view owner);

// The path's text; bytes that are not UTF-8 become U+FFFD, one for each maximal bad sequence.
std::string string_from_lossy(const fs::path& path);
std::string utf8_lossy(std::string_view bytes);

// The display text of an I/O failure: a system error as "<message> (os error N)", anything
// else as its own message.
std::string format_error_text(const std::error_code& ec);

}  // namespace tw::paths
