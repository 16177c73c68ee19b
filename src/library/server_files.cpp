/*
 * Fetches server files into a section's files folder and gives each a readable second name taken
 * from its manifest row. A download holds a lock for its target, streams into a ".part" file
 * beside it, syncs and renames it, and then asks for the readable copy. The copy step finds the
 * section by the file's folder, looks up the row, cleans the name and tries numbered candidates
 * until one is free or already holds the same file. The one-time pass sends files already on disk
 * through that same step. Section roots and manifest texts are looked up anew on each call, so no
 * state is kept here between calls.
 */
#include "library/server_files.h"

#include "core/config.h"
#include "core/http.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/text.h"
#include "core/try.h"
#include "core/vendor.h"
#include "core/walk.h"
#include "library/cloud.h"
#include "library/manifests.h"
#include "platform/files.h"
#include "platform/links.h"
#include "platform/platform.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace tw::library {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kCopyNameChars = 80;
constexpr int kCopyCandidates = 49;

// Must run right after the failed call, because a later library call may overwrite errno.
std::string errno_text() { return paths::format_error_text({errno, std::generic_category()}); }

// Lines of a text split at "\n", a "\r" before it dropped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // `at` may equal the size, so a text ending in "\n" yields one last empty line, and an empty
  // text yields a single empty line. The callback returns false to stop early.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!f(line)) return;
    at = end + 1;
  }
}

// The bytes of a download on their way to disk: "<file>.part", flushed and synced before it is
// renamed to its own name, removed when the download fails.
class PartFile {
 public:
  explicit PartFile(fs::path p) : path_(std::move(p)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  // Gives every early return of a download the same cleanup: the stream is closed and, unless
  // keep() was called, the partial file is removed.
  ~PartFile() { discard(); }

  // A new file of this download: what an earlier attempt left there goes first.
  std::optional<std::string> open() {
    std::error_code ec;
    fs::remove(path_, ec);
    // The "x" makes the open fail when the name exists, so the removal above has to come first; a
    // name that could not be removed shows up here as the error.
    f_ = std::fopen(path_.c_str(), "wbxe");
    if (!f_) return errno_text();
    return std::nullopt;
  }
  std::optional<std::string> write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) return errno_text();
    return std::nullopt;
  }
  // Everything on disk and the file closed, ready for the rename.
  std::optional<std::string> finish() {
    if (!f_)
      if (auto e = open()) return e;
    std::optional<std::string> err;
    // fflush hands the buffered bytes to the system and fsync puts them on disk. Both come before
    // the rename, so that the final name does not appear for contents that are not yet stored. The
    // close below runs even after a failure here, and the first error is the one reported.
    if (std::fflush(f_) != 0 || ::fsync(fileno(f_)) != 0) err = errno_text();
    if (std::fclose(f_) != 0 && !err) err = errno_text();
    f_ = nullptr;
    return err;
  }
  void discard() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    if (!kept_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  std::FILE* f_ = nullptr;
  bool kept_ = false;
};

// Whether two regular files hold the same bytes.
bool same_contents(const fs::path& a, const fs::path& b) {
  auto sa = platform::stat_path(a, true), sb = platform::stat_path(b, true);
  // Files of different sizes are told apart here without reading either of them.
  if (!sa || !sb || sa->kind != platform::EntryKind::file || sb->kind != platform::EntryKind::file ||
      sa->size != sb->size)
    return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> fa(std::fopen(a.c_str(), "rbe"), std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> fb(std::fopen(b.c_str(), "rbe"), std::fclose);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa.get());
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb.get());
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
    // A short read means the end of the file or a read error. Only the end, reached in both files
    // without an error, counts as equal.
    if (na < ba.size()) return std::ferror(fa.get()) == 0 && std::ferror(fb.get()) == 0;
  }
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  // The status is taken without following a link, so a link whose target is gone still counts as
  // something standing there.
  return fs::exists(fs::symlink_status(p, ec));
}

// The extension of a server file name: the text after its last ".", unless that dot begins the
// name; "wav" without one.
std::string copy_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot is no extension here: ".rain" gives "wav", while "rain.old.ogg" gives "ogg".
  if (dot == std::string::npos || dot == 0) return "wav";
  return name.substr(dot + 1);
}

// The copy at `at` of `file`: made as a hard link, else a copy; when something already stands
// there, taken only when it is that file or holds its bytes. 1: made or found; 0: taken by
// another file; -1: cannot be made.
int copy_at(const fs::path& file, const fs::path& at) {
  // The second round is for a name that was free when tested and taken by the time the link or
  // copy was made. It then goes through the comparison below like any name that was there from the
  // start.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!exists_at(at)) {
      std::error_code ec = platform::make_hard_link(file, at);
      if (!ec) return 1;
      // A hard link can be refused, for instance across file systems, and then a real copy serves.
      // EEXIST skips this step, since the name is already taken.
      if (ec.value() != EEXIST) ec = platform::copy_file_keep_times(file, at);
      if (!ec) return 1;
      if (ec.value() != EEXIST) return -1;
      continue;  // made meanwhile by another caller: look at it
    }
    // The cheap identity test goes first and settles a hard link of the file; the contents are
    // read only when it fails.
    return platform::same_file(at, file) || same_contents(at, file) ? 1 : 0;
  }
  return 0;
}

}  // namespace

Section section_of_kind(const std::optional<std::string>& kind) {
  return kind && *kind == "sfx" ? Section::sfx : Section::music;
}

std::optional<fs::path> cloud_files_dir(Section s) {
  auto root = cloud_dir(s);
  if (!root) return std::nullopt;
  return *root / "files";
}

std::unordered_set<std::string> files_on_disk(const fs::path& files) {
  std::unordered_set<std::string> names;
  auto l = platform::DirListing::open(files, platform::DirListing::Detail::names_only);
  if (!l) return names;
  while (auto e = l->next()) names.insert(std::move(e->name));
  return names;
}

CloudLibState cloud_lib_state(Section s) {
  CloudLibState st;
  const auto cfg = current_config();
  st.enabled = s == Section::sfx ? cfg->sfx_cloud_sfx : cfg->sfx_cloud_lib;
  auto root = cloud_dir(s);
  if (!root) return st;
  auto text = read_manifest_text(s, *root);
  if (!text) return st;
  const std::size_t tabs = s == Section::sfx ? 7 : 21;
  for (std::size_t at = 0; at <= text->size();) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    // Only tabs within the line are counted, so the empty piece after a final "\n" adds no row.
    if (static_cast<std::size_t>(std::count(text->begin() + static_cast<std::ptrdiff_t>(at),
                                            text->begin() + static_cast<std::ptrdiff_t>(end), '\t')) >= tabs)
      ++st.count;
    at = end + 1;
  }
  return st;
}

std::expected<void, std::string> set_cloud_lib_enabled(Section s, bool enabled) {
  return update_config_v([&](Config& c) { (s == Section::sfx ? c.sfx_cloud_sfx : c.sfx_cloud_lib) = enabled; });
}

std::string download_base(Section s, const fs::path& root) {
  std::string base = default_base(s);
  if (auto text = read_manifest_text(s, root))
    for_each_line(*text, [&](std::string_view line) {
      if (!line.starts_with("BASE\t")) return true;
      const std::string_view v = text::trim_white_space(line.substr(5));
      // A first "BASE" line with another scheme or no value leaves the default address in place,
      // and the search still ends there.
      if (v.size() > 7 && v.starts_with("https://")) base = std::string(v);
      return false;  // only the first base line counts
    });
  return base;
}

std::expected<std::string, std::string> cloud_lib_download(const std::string& file, Section s) {
  // The name is checked before it becomes part of a path and an address.
  if (!is_server_file_name(file)) return std::unexpected(std::string("bad file"));
  auto root = cloud_dir(s);
  if (!root) return std::unexpected(std::string("no dir"));
  const fs::path files = *root / "files";
  const fs::path target = files / file;
  // One download of a file at a time: a second caller waits, then finds the file there.
  std::lock_guard one(store::lock_for(target));
  // Looked at under the lock, so a caller that waited finds the finished file instead of fetching
  // it again. A file already here also gets its readable copy if that is missing; failing to make
  // one does not fail the call.
  if (exists_at(target)) {
    (void)ensure_named_copies(target, true);
    return paths::string_from_lossy(target);
  }
  std::error_code ec;
  fs::create_directories(files, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));

  const std::string base = download_base(s, *root);
  // The built-in address follows the server setting, which must be https or loopback.
  if (!base.starts_with("https://"))
    TW_TRY(vendor::endpoint(""));
  auto client = TW_TRY(http::Client::build({.user_agent = "", .timeout = 120s}));
  http::Request req;
  req.url = base + file;
  // Declared after the lock and so destroyed before it: on an early return the partial file is
  // removed while other callers for this file still wait.
  PartFile part(files / (file + ".part"));
  long status = 0;
  std::optional<std::string> write_error;
  auto r = client.stream(
      req,
      [&](const http::Response& head) {
        status = head.status;
        // Refusing the head here means the ".part" file is not even opened for an error reply, and
        // its body is not written.
        if (status < 200 || status > 299) return false;
        write_error = part.open();
        return !write_error;
      },
      [&](std::string_view bytes) {
        write_error = part.write(bytes);
        return !write_error;
      });
  // The causes noted by the callbacks are reported ahead of the stream's own result, because a
  // callback that returns false also stops the stream. A status of 0 means that no reply head
  // arrived, which leaves the error to `r`.
  if (write_error) return std::unexpected(*write_error);
  if (status != 0 && (status < 200 || status > 299)) return std::unexpected(fmt::format("HTTP {}", status));
  if (!r) return std::unexpected(r.error().message);
  if (auto e = part.finish()) return std::unexpected(*e);
  // Both names are in one folder, so the file appears under its final name in a single step, with
  // all its bytes.
  fs::rename(files / (file + ".part"), target, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  part.keep();
  (void)ensure_named_copies(target, true);
  return paths::string_from_lossy(target);
}

std::string clean_copy_name(std::string_view text) {
  // Characters a file name cannot hold become spaces; runs of white space one space; format
  // characters (a direction override among them) go.
  std::string joined;
  bool gap = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    // Moves `i` past one whole character and gives a negative value for malformed UTF-8, which is
    // then treated like a forbidden character.
    U8_NEXT(bytes, i, n, c);
    // The c < 128 test matters because strchr looks at a single byte and could take a larger code
    // point for one of these signs. Zero, which strchr would match at the end of the list, is
    // already caught by c < 32.
    const bool bad = c < 0 || c < 32 || (c >= 127 && c <= 159) ||
                     (c < 128 && std::strchr("\\/:*?\"<>|", static_cast<int>(c)) != nullptr);
    if (bad || u_isUWhiteSpace(c)) {
      // The space is only noted here and written before the next kept character. "Rain: / heavy"
      // becomes "Rain heavy", and white space at either end leaves nothing.
      gap = !joined.empty();
      continue;
    }
    if (paths::is_format_char(static_cast<char32_t>(c))) continue;
    if (gap) joined += ' ';
    gap = false;
    joined.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  std::string_view v = joined;
  while (!v.empty() && (v.front() == '.' || v.front() == ' ')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '.' || v.back() == ' ')) v.remove_suffix(1);
  // The first 80 characters.
  std::size_t cut = 0, chars = 0;
  while (cut < v.size() && chars < kCopyNameChars) {
    const auto b = static_cast<unsigned char>(v[cut]);
    // The first byte of a character tells its length, so the cut never splits one. Malformed bytes
    // were dropped above, which this relies on. 80 Cyrillic letters keep all their 160 bytes.
    cut += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    ++chars;
  }
  return std::string(v.substr(0, std::min(cut, v.size())));
}

std::optional<fs::path> ensure_named_copies(const fs::path& file, bool english) {
  const fs::path folder = file.parent_path();
  std::optional<Section> sec;
  for (Section s : {Section::sfx, Section::music})
    if (auto d = cloud_files_dir(s); d && *d == folder) {
      sec = s;
      break;
    }
  if (!sec) return std::nullopt;
  auto text = read_manifest_text(*sec, folder.parent_path());
  if (!text) return std::nullopt;
  const std::string name = file.filename().string();
  std::string_view row;
  bool found = false;
  for_each_line(*text, [&](std::string_view line) {
    // The tab right after the name makes the match exact: "rain.wav" does not take the row of
    // "rain.wav2". The first matching row wins.
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '\t') {
      // A view into `text`, which must therefore live until the copy name has been built.
      row = line;
      found = true;
    }
    return !found;
  });
  if (!found) return std::nullopt;
  const auto cols = split_tabs(row);
  std::string_view source;
  if (*sec == Section::sfx && english && cols.size() >= 9 && !text::trim_white_space(cols[8]).empty())
    source = cols[8];
  else if (cols.size() >= 3)
    source = cols[2];
  const std::string clean = clean_copy_name(source);
  if (clean.empty()) return std::nullopt;
  const std::string ext = copy_extension(name);

  const fs::path named = folder / "named";
  std::error_code ec;
  fs::create_directories(named, ec);
  // A row alone is not enough: the file itself must be on disk, since the link or copy is made
  // from it.
  if (ec || !platform::stat_path(file, true)) return std::nullopt;
  const std::string named_text = named.string();
  // The first candidate carries no number: "Rain.wav", then "Rain 2.wav" up to "Rain 49.wav". With
  // all of them taken by other files there is no copy.
  for (int k = 1; k <= kCopyCandidates; ++k) {
    const fs::path at = named / (k == 1 ? fmt::format("{}.{}", clean, ext) : fmt::format("{} {}.{}", clean, k, ext));
    // The name comes from the server's text: nothing is written outside the copies' folder.
    if (!paths::is_path_within(at.string(), named_text) || at.parent_path() != named) return std::nullopt;
    // Only 0, a name held by a different file, moves on to the next number. A failure to create
    // ends the search, as another number would not help.
    const int r = copy_at(file, at);
    if (r > 0) return at;
    if (r < 0) return std::nullopt;
  }
  return std::nullopt;
}

void check_named_copies() {
  std::uint64_t made = 0;
  for (Section s : {Section::sfx, Section::music}) {
    auto files = cloud_files_dir(s);
    if (!files) continue;
    const fs::path named = *files / "named";
    // The marker stands for a finished pass over this section and is kept per section, so one can
    // be done while the other is still due.
    if (exists_at(named / ".restored_ru")) continue;
    for (const walk::Entry& e : walk::collect_dir_files(*files)) {
      if (e.kind != walk::Kind::file) continue;
      const auto dot = e.name.rfind('.');
      // Passes over names without an extension, names whose only dot comes first, and ".part"
      // files of unfinished downloads.
      if (dot == std::string::npos || dot == 0 || e.name.substr(dot + 1) == "part") continue;
      // Counts copies found as well as those newly made, since both give a path.
      if (ensure_named_copies(e.path, false)) ++made;
    }
    std::error_code ec;
    // The folder exists only once a copy was attempted. Without it no marker is written, and the
    // next call looks at the section again.
    if (fs::is_directory(named, ec)) (void)platform::write_private_file(named / ".restored_ru", "");
  }
  if (made > 0) log::line(fmt::format("Библиотека Tarnwick: проверено копий с понятными именами — {}", made));
}

}  // namespace tw::library
