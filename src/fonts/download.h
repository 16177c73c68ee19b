// One catalogue file record turned into the bytes of its font: fetched from its https address or
// taken out of a ZIP archive (kept in the fonts cache, so the faces of one archive fetch it
// once), and checked against the record's SHA-256. Also the local file name of a record and
// the whole-file write every font file goes through.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::fonts {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxFontBytes = 41'943'040;      // 40 MiB
inline constexpr std::uint64_t kMaxArchiveBytes = 157'286'400;  // 150 MiB
inline constexpr std::uint64_t kMinFetchBytes = 64;

// The name a catalogue file bears in the user fonts folder (and, behind the family id, in the
// cache): "OpenSans-BoldItalic.ttf"; none when the address names no .ttf or .otf file.
std::optional<std::string> font_local_name(std::string_view family_name, std::string_view style,
                                           std::string_view address);
// font_local_name of a record: its "style", and its "url" when that is a text, else "zip_path".
std::optional<std::string> record_local_name(std::string_view family_name, const json::value& record);

// The font's bytes, or "bad_url", "net", "http_<status>", "bad_file", "bad_sha", "bad_zip",
// "no_in_zip".
std::expected<std::string, std::string> download_font_file(const json::value& record);
// The body of an https address, at least 64 and at most `max_bytes` bytes.
std::expected<std::string, std::string> fetch_font_bytes(std::string_view url, std::uint64_t max_bytes);
// Passes when `expected` is empty or names the bytes' SHA-256 (letters in any case).
std::expected<void, std::string> check_font_sha256(std::string_view bytes, std::string_view expected);
// One entry of an archive in memory, found by its path ("\" as "/", leading "/" dropped; then
// without letter case).
std::expected<std::string, std::string> extract_zip_entry(std::string_view archive, std::string_view entry);

// The bytes written to `target` whole (the store's writer: a temporary file of this writer,
// renamed over it). The folder must exist.
std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tw::fonts
