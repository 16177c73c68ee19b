/*
 * Brings one module's rows onto the disk, one after another, and stops at the first row that
 * fails. For each row the code first looks for an identical file in an earlier folder, then checks
 * the free space, downloads into a part file with up to four attempts, and moves or unpacks the
 * result into place. The part file outlives a failed or halted attempt, so the next one resumes
 * it, while its SHA-256 is built up alongside the bytes. Outcomes travel as short words, and
 * progress goes through the shared module state, whose byte count is that of the finished rows
 * plus the current part.
 */
#include "engine/modules_worker.h"

#include "core/folders.h"
#include "core/http.h"
#include "core/text.h"
#include "core/try.h"
#include "engine/modules_links.h"
#include "engine/modules_state.h"
#include "platform/disks.h"
#include "platform/openssl_api.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

namespace tw::engine {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAttempts = 4;
constexpr std::array<std::chrono::milliseconds, kAttempts - 1> kRetryWaits = {3s, 10s, 30s};
// Bounds how long a pause or cancel goes unnoticed between two attempts.
constexpr auto kWaitStep = 250ms;
constexpr std::size_t kNetBuffer = 256u << 10;
constexpr std::size_t kHashBuffer = 1u << 20;
constexpr std::uint64_t kSpaceMargin = 64ull << 20;

// Unlike the other words this one is no failure: it tells the caller that a pause or cancel ended
// the run. The request is only asked about here, never taken.
const std::string kHalt = "halt";
const std::string kNet = "net";
const std::string kDisk = "disk";
const std::string kSha = "sha";
const std::string kSize = "size";
const std::string kSpace = "space";

Outcome fail(const std::string& word) { return std::unexpected(word); }

// The waits before the second, third and fourth attempt; TW_MODULES_RETRY_WAIT_MS sets them all
// (the tests' short waits).
std::array<std::chrono::milliseconds, kAttempts - 1> retry_waits() {
  if (auto v = platform::env("TW_MODULES_RETRY_WAIT_MS"); v && !v->empty()) {
    // The whole text must be a number of zero or more; "12x" or "-5" leaves the normal waits.
    char* end = nullptr;
    const long ms = std::strtol(v->c_str(), &end, 10);
    if (end && *end == '\0' && ms >= 0) return {std::chrono::milliseconds(ms), std::chrono::milliseconds(ms),
                                                std::chrono::milliseconds(ms)};
  }
  return kRetryWaits;
}

struct Sha256 {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  Sha256() { reset(); }
  void reset() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx.get(), p, n); }
  // Finishes the digest, so reset must come before the object is fed again.
  std::string hex() {
    unsigned char d[32] = {};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &n);
    return sha256_hex(d);
  }
};

// Feeds a whole file into the hash; false when it cannot be opened or read.
bool hash_file(const fs::path& file, Sha256& sha) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::vector<char> buf(kHashBuffer);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    sha.update(buf.data(), n);
    // A short read means end of file or an error; ferror below tells them apart.
    if (n < buf.size()) break;
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// A missing file counts as 0 bytes, which makes a first download and an empty part the same case.
std::uint64_t file_length(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

bool same_folder(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// Waits in short steps, watching for a halt of the module; true when one came.
bool wait_watching_halt(std::string_view id, std::chrono::milliseconds total) {
  const auto end = Clock::now() + total;
  while (Clock::now() < end) {
    if (module_halt_requested(id)) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(kWaitStep, end - Clock::now()));
  }
  // Catches a halt that came during the last sleep.
  return module_halt_requested(id);
}

// Holds references to the data root and the installed list, so both must outlive it. The public
// base is the byte count of the rows already in place; the caller sets its start and each finished
// row adds its size.
class Run {
 public:
  Run(const fs::path& root, std::string_view id, InstalledModules& installed)
      : root_(root), id_(id), installed_(installed), gen_(is_gen_tier(id)) {}

  Outcome row(const ModuleFile& r, const std::optional<std::string>& feed_word);
  std::uint64_t base = 0;

 private:
  bool reuse_previous(const ModuleFile& r);
  Outcome space_check(const ModuleFile& r, const fs::path& part);
  Outcome attempt(const ModuleFile& r, const fs::path& part);
  Outcome place(const ModuleFile& r, const fs::path& part);
  Outcome record(const ModuleFile& r);

  const fs::path& root_;
  std::string id_;
  InstalledModules& installed_;
  bool gen_;
};

bool Run::reuse_previous(const ModuleFile& r) {
  // Only plain files qualify, as archives leave no single file to compare. The folders are
  // compared as normalized text, without resolving links.
  auto old_root = cutfold_local_dir();
  if (!old_root || r.zip || r.extract || same_folder(*old_root, root_) ||
      std::string_view(r.path).starts_with("musicgen/"))
    return false;
  const fs::path candidate = *old_root / r.path;
  std::error_code ec;
  // The cheap size test comes first, so a file of another length is never hashed.
  if (!fs::is_regular_file(candidate, ec) || fs::file_size(candidate, ec) != r.size || ec) return false;
  Sha256 sha;
  if (!hash_file(candidate, sha) || sha.hex() != r.sha256) return false;
  const fs::path dest = root_ / r.path;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return false;
  // A hard link cannot be made over an existing name. The link takes no extra space; where it
  // cannot be made, for instance across volumes, the file is copied instead.
  fs::remove(dest, ec);
  fs::create_hard_link(candidate, dest, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(candidate, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  return true;
}

Outcome Run::space_check(const ModuleFile& r, const fs::path& part) {
  const std::uint64_t present = file_length(part);
  // An oversized part needs nothing more, since attempt deletes it and so frees more than the
  // row's size. Example for a zip row of 100 MiB with 40 MiB present: 60 + 300 + 64 = 424 MiB
  // needed; with 400 MiB free, 24 MiB are reported as missing. When the free space is unknown the
  // check passes.
  const std::uint64_t remaining = present > r.size ? 0 : r.size - present;
  const std::uint64_t extra = r.zip ? 3 * r.size : r.extract ? 2 * r.size : 0;
  const std::uint64_t need = remaining + extra + kSpaceMargin;
  auto free = free_space_for(part.parent_path().empty() ? root_ : part.parent_path());
  if (free && need > *free) {
    with_mod(id_, [&](ModStatus& m) { m.need = need - *free; });
    return fail(kSpace);
  }
  return {};
}

Outcome Run::attempt(const ModuleFile& r, const fs::path& part) {
  std::uint64_t present = file_length(part);
  std::error_code ec;
  if (present > r.size) {
    fs::remove(part, ec);
    present = 0;
  }
  Sha256 sha;
  // The bytes from an earlier attempt go into the hash first, so the digest covers the whole file.
  // A part that is already complete skips the download and is only verified.
  if (present > 0 && !hash_file(part, sha)) return fail(kDisk);

  if (present < r.size) {
    http::Settings s;
    s.connect_timeout = 15s;
    s.idle_timeout = 45s;
    s.receive_buffer = kNetBuffer;
    auto client = http::Client::build(s);
    if (!client) return fail(kNet);
    http::Request req;
    req.url = r.url;
    if (present > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", present));

    std::FILE* out = nullptr;
    // The reason a callback stopped the stream. It is examined before the stream's own result,
    // which cannot tell a halt from a full disk.
    std::optional<std::string> word;
    auto sample_at = Clock::now();
    std::uint64_t sample_bytes = present;
    double speed = 0;

    auto on_head = [&](const http::Response& head) {
      if (head.status != 200 && head.status != 206) return word = kNet, false;
      if (head.status == 200 && present > 0) {
        // The server ignored the range: start over.
        present = 0;
        sha.reset();
      }
      // Appends only when resuming; otherwise the old bytes are cut off, keeping file, hash and
      // count in step.
      out = std::fopen(part.c_str(), present > 0 ? "ab" : "wb");
      if (!out) return word = kDisk, false;
      sample_at = Clock::now();
      sample_bytes = present;
      return true;
    };
    auto on_chunk = [&](std::string_view bytes) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return word = kDisk, false;
      sha.update(bytes.data(), bytes.size());
      present += bytes.size();
      if (present > r.size) return word = kSize, false;
      const auto now = Clock::now();
      if (now - sample_at >= 500ms) {
        const double secs = std::chrono::duration<double>(now - sample_at).count();
        const double sample = static_cast<double>(present - sample_bytes) / secs;
        // Smooths the figure: after 10 MB/s, a sample of 5 MB/s shows 0.6 * 10 + 0.4 * 5 = 8 MB/s.
        // Zero means no sample yet.
        speed = speed == 0 ? sample : 0.6 * speed + 0.4 * sample;
        sample_at = now;
        sample_bytes = present;
      }
      // Converting a double beyond the integer's range is undefined, hence the cap.
      const std::uint64_t shown = !(speed > 0) ? 0
                                  : speed >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : static_cast<std::uint64_t>(speed);
      with_mod(id_, [&](ModStatus& m) {
        m.done = base + present;
        m.speed = shown;
      });
      emit_modules_progress(false);
      // Asked after the chunk is written and hashed, so a paused download keeps it.
      if (module_halt_requested(id_)) return word = kHalt, false;
      return true;
    };
    auto res = client->stream(req, on_head, on_chunk);
    // Closing flushes buffered bytes, so a write error may surface only here. It also comes before
    // the part is deleted.
    const bool closed_ok = !out || std::fclose(out) == 0;
    if (word == kSize) {
      fs::remove(part, ec);
      return fail(kSize);
    }
    if (word) return fail(*word);
    if (!res) return fail(kNet);
    if (!closed_ok) return fail(kDisk);
    // A stream that ended early keeps its part, and the next attempt asks for the rest.
    if (present < r.size) return fail(kNet);
  }
  if (sha.hex() != r.sha256) {
    // A wrong part must go, or every later attempt would resume it and fail again.
    fs::remove(part, ec);
    return fail(kSha);
  }
  return {};
}

Outcome Run::record(const ModuleFile& r) {
  installed_[r.path] = r.sha256;
  return save_installed_modules(root_, installed_);
}

Outcome Run::place(const ModuleFile& r, const fs::path& part) {
  std::error_code ec;
  // Rows of a generation tier are not entered in the installed list here; an extract row is marked
  // by the marker file that unpacking writes.
  if (gen_) {
    if (r.extract) {
      with_mod(id_, [&](ModStatus& m) {
        m.status = "unpack";
        m.speed = 0;
        m.done = base + r.size;
      });
      emit_modules_progress(true);
      links::stop_musicgen_service();
      TW_TRY(unpack_module_zip(root_, r, part));
      fs::remove(part, ec);
      with_mod(id_, [](ModStatus& m) { m.status = "load"; });
    } else {
      TW_TRY(place_module_file(root_, r.path, part));
    }
  } else {
    with_mod(id_, [&](ModStatus& m) {
      m.status = "unpack";
      m.speed = 0;
      m.done = base + r.size;
    });
    emit_modules_progress(true);
    {
      // Lives through the stop and the file change, and ends before the list is saved.
      links::ModulesChanging changing;
      links::stop_engines_before_change();
      if (!r.zip) {
        TW_TRY(place_module_file(root_, r.path, part));
      } else {
        TW_TRY(install_zip_folder(root_, r, part));
        // Reached only after a successful install, so a failed one keeps the verified archive for
        // the next pass. A plain file needs no removal, having been moved.
        fs::remove(part, ec);
      }
    }
    TW_TRY(record(r));
  }
  base += r.size;
  with_mod(id_, [&](ModStatus& m) { m.done = base; });
  return {};
}

Outcome Run::row(const ModuleFile& r, const std::optional<std::string>& feed_word) {
  if (module_halt_requested(id_)) return fail(kHalt);
  if (!feed_word) {
    with_mod(id_, [](ModStatus& m) {
      m.status = "load";
      m.error.clear();
    });
    emit_modules_progress(true);
  }
  // Tried even when the feed check failed, since a local copy needs no network; only then does the
  // feed's word become the result.
  if (reuse_previous(r)) {
    TW_TRY(record(r));
    base += r.size;
    with_mod(id_, [&](ModStatus& m) { m.done = base; });
    return {};
  }
  if (feed_word) return fail(*feed_word);

  const fs::path part = module_part_path(root_, r);
  std::error_code ec;
  fs::create_directories(part.parent_path(), ec);
  if (ec) return fail(kDisk);
  TW_TRY(space_check(r, part));

  const auto waits = retry_waits();
  Outcome last;
  for (int n = 0; n < kAttempts; ++n) {
    if (n > 0 && wait_watching_halt(id_, waits[n - 1])) return fail(kHalt);
    last = attempt(r, part);
    if (last) break;
    // Waiting does not help a disk error or a halt. The words net, sha and size are retried, with
    // 3 + 10 + 30 = 43 seconds of normal waits in total.
    if (last.error() == kDisk || last.error() == kHalt) return last;
  }
  if (!last) return last;
  return place(r, part);
}

}  // namespace

std::string sha256_hex(const unsigned char (&digest)[32]) {
  return text::hex(digest);
}

Outcome place_module_file(const fs::path& data_root, std::string_view path, const fs::path& source) {
  const fs::path dest = module_local_path(data_root, path);
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return fail(kDisk);
  // A failure here is ignored, because the rename decides. Removing the name leaves a hard-linked
  // twin in the earlier folder untouched.
  fs::remove(dest, ec);
  ec.clear();
  fs::rename(source, dest, ec);
  if (ec) return fail(kDisk);
  return {};
}

std::optional<std::uint64_t> free_space_for(const fs::path& folder) {
  std::error_code ec;
  // Resolves links in the part of the path that exists, so a folder not yet created still finds
  // its disk.
  fs::path where = fs::weakly_canonical(folder, ec);
  if (ec) where = folder.lexically_normal();
  std::optional<platform::Disk> best;
  for (auto& d : platform::list_disks()) {
    fs::path mount = d.mount.lexically_normal();
    // A trailing slash adds an empty last component that would spoil the match; the root "/" is
    // left as it is.
    if (!mount.has_filename() && mount.has_relative_path()) mount = mount.parent_path();  // "/mnt/x/"
    auto [m, w] = std::mismatch(mount.begin(), mount.end(), where.begin(), where.end());
    if (m != mount.end()) continue;
    // The longest matching mount wins: for /mnt/x/dl, "/mnt/x" beats "/". Comparing whole
    // components keeps "/mnt/x" from matching /mnt/xy.
    if (!best || mount.native().size() >= best->mount.native().size()) best = platform::Disk{mount, d.free};
  }
  if (!best) return std::nullopt;
  return best->free;
}

Outcome run_modules_install(const fs::path& data_root, std::string_view id, const std::vector<ModuleFile>& rows,
                            InstalledModules& installed, const std::optional<std::string>& feed_word) {
  Run run(data_root, id, installed);
  // Counts the module's installed rows from the full list, so progress does not restart at zero.
  // The given rows should be ones not yet installed, as each adds its size again when finished.
  for (const auto& r : load_modules_list(data_root, modules_base_url()).files)
    if (r.id == id && module_file_installed(data_root, r, installed)) run.base += r.size;
  for (const auto& r : rows)
    TW_TRY(run.row(r, feed_word));
  return {};
}

}  // namespace tw::engine
