/*
 * Fetches the tools' releases and checks them before use: addresses are built on one host,
 * downloads are capped and hashed as they arrive, and archives are unpacked from ZIP. For the
 * downloader, fetch_ytdlp_release_sum returns a sum from a list whose signature gpgv has accepted,
 * and download_ytdlp_new compares the archive with it and unpacks into "ytdlp.new". The file
 * ".sha", written last, marks that copy as complete. Temporary names are fixed and "ytdlp.new" is
 * not locked here, so callers must keep two fetches apart.
 */
#include "linkdl/tools_fetch.h"

#include "core/text.h"
#include "core/paths.h"
#include "core/store.h"
#include "engine/modules_unpack.h"
#include "linkdl/base.h"
#include "linkdl/ytdlp_key.h"
#include "platform/platform.h"
#include "platform/process.h"

#include "core/zip_api.h"
#include "platform/openssl_api.h"

#include <fstream>
#include <memory>
#include <mutex>

namespace tw::linkdl {

using namespace std::chrono_literals;

namespace {

// The leading slash is needed, since tools_host strips the slashes at the end of the host.
constexpr std::string_view kYtdlpRelease = "/yt-dlp/yt-dlp/releases/latest/download/";
constexpr std::string_view kDenoRelease = "/denoland/deno/releases/latest/download/";
constexpr std::size_t kMaxArchive = 1ull << 30;  // nothing the tools publish comes near it

// Folds s alone, so the prefix must be given in lower case. ASCII letters only, independent of the
// locale.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// http to 127.0.0.1, localhost or [::1] (the stand-ins of the tests and the demo).
bool loopback_http(std::string_view url) {
  if (!starts_with_nocase(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!starts_with_nocase(rest, host)) continue;
    // The name must end where the match ends: "localhost:8080" passes, "localhostx" does not.
    if (rest.size() == host.size() || std::string_view(":/?#").find(rest[host.size()]) != std::string_view::npos)
      return true;
  }
  return false;
}

std::string tools_host() {
  std::string url = "https://github.com";
  // A set, non-empty TW_TOOLS_URL replaces the host; tools_url applies its scheme rule to it as
  // well. Slashes at its end are dropped, so joining a path does not double them.
  if (auto v = platform::env("TW_TOOLS_URL"); v && !v->empty()) url = *v;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

std::string http_error(const http::Error& e) { return e.message; }

struct ZipClose {
  // Archives are only read here, so the handle is discarded and nothing is written back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipClose>;

// The ZIP reader's own text of an error code.
std::string zip_code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // The text belongs to the error record, so it is copied before zip_error_fini releases it.
  std::string t = zip_error_strerror(&e);
  zip_error_fini(&e);
  return t;
}

std::expected<ZipPtr, std::string> open_zip(const fs::path& archive) {
  // A failed zip_open returns no handle to ask for the error, hence the separate code.
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!z) return std::unexpected(zip_code_text(err));
  return ZipPtr(z);
}

// Copies entry `index` into `dest` (truncated first).
std::expected<void, std::string> copy_entry(zip_t* z, zip_uint64_t index, const fs::path& dest) {
  std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(z, index, 0));
  if (!f) return std::unexpected(std::string(zip_strerror(z)));
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(paths::format_error_text(std::error_code(errno, std::generic_category())));
  // Copies in pieces of 64 KiB, so a large entry is not held in memory whole.
  std::vector<char> buf(1u << 16);
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    // A negative count is a read error and 0 is the end of the entry. On failure the partial file
    // stays: download_ytdlp_new removes its whole folder, and the runtime's file is truncated by
    // the next attempt.
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(f.get())));
    if (n == 0) break;
    out.write(buf.data(), n);
    if (!out) return std::unexpected(paths::format_error_text(std::error_code(errno, std::generic_category())));
  }
  // Closed before the last test, so that a write error in the final flush is reported too.
  out.close();
  if (!out) return std::unexpected(paths::format_error_text(std::error_code(errno, std::generic_category())));
  return {};
}

// Two lower-case digits a byte, 0xAF giving "af". The case matters because sums are compared as
// text and the published ones are lowered to match.
std::string hex(const unsigned char* d, unsigned n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// The binary key of an armored block; the bytes unchanged when they are not armored.
std::string dearmored(const std::string& key) {
  if (key.find("-----BEGIN PGP") == std::string::npos) return key;
  std::string b64;
  // The armor's header lines end at the first empty line and the base64 text follows it. Line ends
  // of both kinds are tried; with no empty line the result is empty, which verify_sums reports as
  // an unreadable key.
  std::size_t pos = key.find("\n\n");
  if (pos == std::string::npos) pos = key.find("\r\n\r\n");
  if (pos == std::string::npos) return {};
  std::string_view rest(key);
  rest.remove_prefix(pos);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view l = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    l = text::trim_white_space(l);
    // A line starting with "=" is the armor's checksum and one starting with dashes is its end, so
    // the key data stops before either.
    if (l.starts_with("=") || l.starts_with("-----")) break;
    b64 += l;
  }
  // EVP_DecodeBlock works on groups of four characters, each giving three bytes: 8 characters need
  // room for 6.
  if (b64.empty() || b64.size() % 4 != 0) return {};
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "QUI=" decodes to 3
  // bytes, of which 2 are data.
  std::size_t pad = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Whether `sig` is the publisher's signature of `sums`, by gpgv against the pinned key.
std::expected<void, std::string> verify_sums(const std::string& sums, const std::string& sig) {
  static std::mutex mu;  // one folder of fixed names
  std::lock_guard g(mu);
  auto gpgv = platform::find_program("gpgv");
  if (!gpgv) return std::unexpected(std::string("нет gpgv"));
  std::string key(kYtdlpPublisherKey);
  // TW_YTDLP_KEY names a key file to use in place of the built-in key. When it cannot be read the
  // check fails; it does not fall back to the built-in one.
  if (auto path = platform::env("TW_YTDLP_KEY"); path && !path->empty()) {
    auto bytes = store::read(*path, 1u << 20);
    if (!bytes || !*bytes) return std::unexpected(std::string("нет ключа yt-dlp: ") + *path);
    key = **bytes;
  }
  // gpgv reads a binary keyring, so an armored key is converted first.
  const std::string ring = dearmored(key);
  if (ring.empty()) return std::unexpected(std::string("ключ yt-dlp не читается"));
  const fs::path dir = linkdl_base_dir() / ".gpg";
  if (auto m = platform::make_private_dir(dir); !m) return std::unexpected(m.error());
  // gpgv takes files, so the key, the list and the signature are written out first. The pairs hold
  // pointers, which avoids copying the texts.
  for (auto [name, bytes] : {std::pair{"key.gpg", &ring}, std::pair{"SHA2-256SUMS", &sums},
                             std::pair{"SHA2-256SUMS.sig", &sig}})
    if (auto w = store::write_atomic(dir / name, *bytes, 0600); !w) return std::unexpected(w.error());
  platform::Launch l;
  l.program = *gpgv;
  // The signature comes before the signed file, as gpgv expects. The home folder and keyring both
  // point here, so the user's own keyrings play no part.
  l.args = {"--homedir", dir.string(), "--keyring", (dir / "key.gpg").string(), (dir / "SHA2-256SUMS.sig").string(),
            (dir / "SHA2-256SUMS").string()};
  // Starts from an empty environment, so that variables such as GNUPGHOME cannot redirect gpgv.
  l.env = platform::Environment::empty();
  l.env.set("PATH", "/usr/bin:/bin");
  l.err = platform::Output::tail(4096);
  l.time_limit = 30s;
  auto r = platform::run(std::move(l));
  if (!r) return std::unexpected(r.error());
  // gpgv exits with an error both for a bad signature and for a key that is not in the ring.
  if (!r->ok()) return std::unexpected(std::string("подпись сумм yt-dlp не сошлась"));
  return {};
}

}  // namespace

// Accepts https hosts and plain http to this machine; anything else is an error naming the host.
std::expected<std::string, std::string> tools_url(std::string_view path) {
  std::string base = tools_host();
  if (!starts_with_nocase(base, "https://") && !loopback_http(base))
    return std::unexpected("linkdl: the release host must be https: " + base);
  return base + std::string(path);
}

// A refused host gives "", which http_get_text and download_with_sha256 turn back into the reason
// by asking tools_url again.
std::string ytdlp_release_url(std::string_view file) {
  return tools_url(std::string(kYtdlpRelease) + std::string(file)).value_or("");
}

std::string deno_archive_url() { return tools_url(std::string(kDenoRelease) + std::string(kDenoArchive)).value_or(""); }

std::expected<http::Client, std::string> browser_user_agent() {
  http::Settings s;
  s.user_agent = http::kBrowserUserAgent;
  s.connect_timeout = 15s;
  // Long enough for a large archive; the short requests, such as texts and storyboard sheets, set
  // their own limit on the request.
  s.timeout = 1200s;
  s.idle_timeout = 120s;  // a host that stops sending is given up
  return http::Client::build(std::move(s));
}

std::expected<std::string, std::string> http_get_text(const std::string& url, std::size_t cap) {
  if (url.empty()) return std::unexpected(tools_url("").error());
  auto client = browser_user_agent();
  if (!client) return std::unexpected(client.error());
  http::Request req;
  req.url = url;
  req.timeout = 30s;
  std::string body;
  long status = 0;
  bool too_big = false;
  auto r = client->stream(
      req, [&](const http::Response& head) { status = head.status; return status >= 200 && status <= 299; },
      [&](std::string_view bytes) {
        // Sets the flag and returns false in one step, which stops the transfer. Tested before
        // appending, so the body does not grow past cap; exactly cap bytes are accepted.
        if (body.size() + bytes.size() > cap) return !(too_big = true);
        body.append(bytes);
        return true;
      });
  // Stopping from a callback may also show up as an error in r, so the known causes are reported
  // first. A status of 0 means that no response head arrived.
  if (status != 0 && (status < 200 || status > 299)) return std::unexpected("HTTP " + std::to_string(status));
  if (too_big) return std::unexpected(std::string("слишком большой ответ"));
  if (!r) return std::unexpected(http_error(r.error()));
  return body;
}

// Hashes the bytes as they are written, so the file need not be read again. A failure can leave a
// partial file at dest, which download_ytdlp_new removes and a new download truncates.
std::expected<std::string, std::string> download_with_sha256(const std::string& url, const fs::path& dest,
                                                             const ByteProgress& progress) {
  if (url.empty()) return std::unexpected(tools_url("").error());
  auto client = browser_user_agent();
  if (!client) return std::unexpected(client.error());
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::ofstream out;
  long status = 0;
  std::uint64_t total = 0, got = 0;
  std::string file_error;
  http::Request req;
  req.url = url;
  auto r = client->stream(
      req,
      [&](const http::Response& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        // A missing or unreadable length leaves total at 0, meaning unknown: progress then gets 0
        // as the total and the test for a cut-off transfer is skipped.
        if (auto len = head.header("Content-Length")) {
          try {
            total = std::stoull(*len);
          } catch (...) {
            total = 0;
          }
        }
        // Opened after the status is known to be good, so an error page does not overwrite what is
        // at dest.
        out.open(dest, std::ios::binary | std::ios::trunc);
        if (!out) file_error = paths::format_error_text(std::error_code(errno, std::generic_category()));
        return file_error.empty();
      },
      [&](std::string_view bytes) {
        // Tested before the write: a file of exactly 1,073,741,824 bytes passes, one byte more
        // fails.
        if (got + bytes.size() > kMaxArchive) {
          file_error = "слишком большой файл";
          return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
          file_error = paths::format_error_text(std::error_code(errno, std::generic_category()));
          return false;
        }
        // Reached after the write was accepted, so the digest and got cover the same bytes.
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
        got += bytes.size();
        if (progress) progress(got, total);
        return true;
      });
  if (out.is_open()) out.close();
  if (status != 0 && (status < 200 || status > 299)) return std::unexpected("HTTP " + std::to_string(status));
  if (!file_error.empty()) return std::unexpected(file_error);
  if (!r) return std::unexpected(http_error(r.error()));
  // Catches a connection that closed early: 500 bytes of an announced 1000 fail here and not later
  // as a wrong sum.
  if (total != 0 && got < total) return std::unexpected(std::string("оборвалось"));
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &n);
  return hex(d, n);
}

std::expected<std::string, std::string> fetch_ytdlp_release_sum() {
  auto text = http_get_text(ytdlp_release_url("SHA2-256SUMS"));
  if (!text) return std::unexpected(text.error());
  // A detached signature is small, so 64 KiB is plenty.
  auto sig = http_get_text(ytdlp_release_url("SHA2-256SUMS.sig"), 64u << 10);
  if (!sig) return std::unexpected("подпись сумм yt-dlp: " + sig.error());
  // The signature covers the exact bytes of the list, so it is checked on the text as received,
  // before any line is read.
  if (auto v = verify_sums(*text, *sig); !v) return std::unexpected(v.error());
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words;
    std::size_t i = 0;
    // Takes the first two words of a line, the sum and the file name, split at spaces or tabs;
    // further words are ignored.
    while (i < line.size() && words.size() < 2) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t s = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (s < i) words.push_back(line.substr(s, i - s));
    }
    if (words.size() < 2) continue;
    // The checksum tools put "*" before a name read in binary mode, so "*name" must match like
    // "name".
    std::string_view name = words[1];
    while (name.starts_with('*')) name.remove_prefix(1);
    // The whole name must match, so the sum of another build with a longer name is not taken.
    // Lowered to fit the output of hex.
    if (name == kYtdlpArchive && words[0].size() == 64) {
      std::string sum(words[0]);
      for (char& c : sum)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return sum;
    }
  }
  return std::unexpected(std::string("нет суммы yt-dlp"));
}

std::expected<void, std::string> download_ytdlp_new(const std::string& sum,
                                                    const std::function<void(double)>& progress) {
  const fs::path base = linkdl_base_dir();
  const fs::path waiting = base / "ytdlp.new";
  std::error_code ec;
  // An earlier check may have left this very release waiting for its swap; it is then used again
  // without a download. The program must exist too, not just the sum.
  if (read_sha_file(waiting) == sum && fs::exists(waiting / kYtdlpExe, ec)) return {};
  const fs::path archive = base / "ytdlp.zip.download";
  auto digest = download_with_sha256(ytdlp_release_url(kYtdlpArchive), archive,
                                     [&](std::uint64_t got, std::uint64_t total) {
                                       if (progress) progress(total ? double(got) / double(total) : 0.0);
                                     });
  if (!digest) {
    fs::remove(archive, ec);
    return std::unexpected(digest.error());
  }
  if (*digest != sum) {
    fs::remove(archive, ec);
    return std::unexpected(std::string("sha256 yt-dlp не сошлась"));
  }
  // Called on the spot, so that each early return inside still reaches the removal of the archive
  // and the clean-up below.
  auto unpack = [&]() -> std::expected<void, std::string> {
    // Removes an older waiting copy together with its ".sha", so a broken unpack cannot pass for a
    // finished one.
    fs::remove_all(waiting, ec);
    if (fs::create_directories(waiting, ec); ec) return std::unexpected(paths::format_error_text(ec));
    auto z = open_zip(archive);
    if (!z) return std::unexpected(z.error());
    zip_int64_t n = zip_get_num_entries(z->get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      // The name is taken as stored, without conversion of its encoding.
      const char* raw = zip_get_name(z->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!raw) return std::unexpected(std::string(zip_strerror(z->get())));
      std::string_view name(raw);
      auto comps = engine::safe_entry_components(name);
      if (!comps || comps->empty()) continue;  // outside the folder: skipped
      fs::path target = waiting;
      for (const auto& c : *comps) target /= c;
      // An entry that ends in a slash of either kind is a folder and has no content to copy.
      if (name.ends_with('/') || name.ends_with('\\')) {
        if (fs::create_directories(target, ec); ec) return std::unexpected(paths::format_error_text(ec));
        continue;
      }
      // An archive may list a file before its folder, or not list the folder at all.
      if (fs::create_directories(target.parent_path(), ec); ec) return std::unexpected(paths::format_error_text(ec));
      if (auto c = copy_entry(z->get(), static_cast<zip_uint64_t>(i), target); !c) return c;
    }
    return {};
  }();
  // The lambda has returned, so the archive is closed by now; it is removed whether or not the
  // unpacking worked.
  fs::remove(archive, ec);
  if (!unpack) {
    fs::remove_all(waiting, ec);
    return unpack;
  }
  // The program by the name the release gives it, kept under the name the program runs (its
  // companion folder beside it does not care what it is called).
  if (!fs::exists(waiting / kYtdlpExe, ec) && fs::is_regular_file(waiting / kYtdlpReleaseExe, ec)) {
    fs::rename(waiting / kYtdlpReleaseExe, waiting / kYtdlpExe, ec);
    if (ec) {
      // The text is taken first because remove_all reuses ec.
      std::string why = paths::format_error_text(ec);
      fs::remove_all(waiting, ec);
      return std::unexpected(why);
    }
  }
  // copy_entry writes contents alone and restores no modes from the archive, so the program is
  // made executable here.
  fs::permissions(waiting / kYtdlpExe, fs::perms(0755), fs::perm_options::replace, ec);
  // Must stay the last step: swap_ytdlp_new takes a folder with a sum in ".sha" for a complete
  // copy.
  if (auto w = store::write_atomic(waiting / ".sha", sum); !w) return std::unexpected(w.error());
  return {};
}

// A missing or unreadable file gives "", which callers treat as no known version. Trimmed, so a
// line end after the sum does not spoil the comparison.
std::string read_sha_file(const fs::path& folder) {
  auto r = store::read(folder / ".sha", 4096);
  if (!r || !*r) return "";
  return std::string(text::trim_white_space(**r));
}

std::expected<void, std::string> unpack_one_entry(const fs::path& archive, std::string_view name, const fs::path& dest) {
  auto z = open_zip(archive);
  if (!z) return std::unexpected(z.error());
  // Without flags to ignore case or folders the entry must have exactly this name; a negative
  // index means it was not found.
  zip_int64_t i = zip_name_locate(z->get(), std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (i < 0) return std::unexpected(std::string(zip_strerror(z->get())));
  return copy_entry(z->get(), static_cast<zip_uint64_t>(i), dest);
}

// Finds the sum wherever it stands in the text. A run must be exactly 64 digits long: the "de" of
// "deno" is passed over, and a run of 65 is skipped whole instead of being cut to 64.
std::string first_sha256_run(std::string_view text) {
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_hex(text[i])) {
      ++i;
      continue;
    }
    std::size_t s = i;
    while (i < text.size() && is_hex(text[i])) ++i;
    if (i - s == 64) {
      std::string out(text.substr(s, 64));
      for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      return out;
    }
  }
  return "";
}

}  // namespace tw::linkdl
