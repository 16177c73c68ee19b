// Fetching the downloader tools from their release host: the client for public sites, a text
// fetch, a download hashed while it is written, the downloader's release sums (whose signature
// is checked with gpgv against the publisher's pinned key before any sum is believed), the fetch
// of a release into "ytdlp.new", and the sum file of a folder.
//
// The release host is the setting TW_TOOLS_URL (https, or http to a loopback host); the
// publisher's key is the file TW_YTDLP_KEY names (armored or binary), else the key the program
// carries.
#pragma once

#include "core/http.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tw::linkdl {

namespace fs = std::filesystem;

// The release host's address for a path ("/yt-dlp/…"); fails when the host is not https.
std::expected<std::string, std::string> tools_url(std::string_view path);
std::string ytdlp_release_url(std::string_view file);  // the latest release's file, or "" (bad host)
std::string deno_archive_url();

// A new client with a desktop browser's user agent: 15 s to connect, 1200 s a request.
std::expected<http::Client, std::string> browser_user_agent();

// The body of a GET (status 200–299), at most `cap` bytes.
std::expected<std::string, std::string> http_get_text(const std::string& url, std::size_t cap = 1u << 20);

using ByteProgress = std::function<void(std::uint64_t got, std::uint64_t total)>;
// Stores the body of a GET in `dest` and gives its lower-case SHA-256. "оборвалось" when fewer
// bytes came than announced. The file stays whatever happens.
std::expected<std::string, std::string> download_with_sha256(const std::string& url, const fs::path& dest,
                                                             const ByteProgress& progress);

// The expected SHA-256 of the downloader's archive in the latest release's signed sums.
std::expected<std::string, std::string> fetch_ytdlp_release_sum();

// Makes "ytdlp.new" hold the unpacked archive of that sum, with its ".sha" written last.
std::expected<void, std::string> download_ytdlp_new(const std::string& sum,
                                                    const std::function<void(double)>& progress);

// The trimmed text of the folder's ".sha"; empty when it cannot be read.
std::string read_sha_file(const fs::path& folder);

// Unpacks the archive's entry `name` (at its root) to `dest`. Error texts are the ZIP reader's
// or the file system's.
std::expected<void, std::string> unpack_one_entry(const fs::path& archive, std::string_view name,
                                                  const fs::path& dest);

// The first run of exactly 64 hexadecimal digits in a text, lower-cased; empty when none.
std::string first_sha256_run(std::string_view text);

}  // namespace tw::linkdl
