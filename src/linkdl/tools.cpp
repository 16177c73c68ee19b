/*
 * Installs the downloader tools, updates the downloader by checksum and keeps the status record
 * that goes out as events. Status changes pass through change_tools, which returns a copy made
 * under the lock, and the copy is sent after the lock is released. Installation and update share
 * the folder "ytdlp.new", so both hold g_new_mu from the fetch to the swap. ytdlp_lock keeps a
 * swap apart from the presence test and the version run.
 */
#include "linkdl/tools.h"

#include "core/text.h"
#include "core/log.h"
#include "core/paths.h"
#include "linkdl/base.h"
#include "linkdl/runner.h"
#include "linkdl/state.h"
#include "linkdl/tools_fetch.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

namespace tw::linkdl {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_tools_mu;
LdTools g_tools;

std::mutex g_clock_mu;
// When the last status event was sent; empty until the first, which therefore goes out at once.
std::optional<Clock::time_point> g_last_emit;

// A second installer waits here, then finds the tools present and returns.
std::mutex g_install_mu;
std::mutex g_update_mu;  // try-only
std::mutex g_new_mu;     // "ytdlp.new": held by the installation and an update while they fetch and swap
std::mutex g_check_mu;
// Kept in memory on the steady clock, apart from the saved upd, so the first check of a process is
// not held back.
std::optional<Clock::time_point> g_last_check;

// The copy is taken under the same lock as the change, so an event carries one consistent record.
// f must not call change_tools or tools_copy, as the mutex is not recursive.
template <class F>
LdTools change_tools(F&& f) {
  std::lock_guard g(g_tools_mu);
  f(g_tools);
  return g_tools;
}

// Sends a status copy and restarts the spacing of progress events.
void send_now(const LdTools& copy) {
  {
    std::lock_guard g(g_clock_mu);
    g_last_emit = Clock::now();
  }
  emit_linkdl_tools(copy);
}

// Progress: the record always holds the latest value, events go at most every 200 ms.
void report_progress(double pct) {
  LdTools copy = change_tools([&](LdTools& t) { t.pct = pct; });
  {
    std::lock_guard g(g_clock_mu);
    auto now = Clock::now();
    // With events due at 0, 120 and 210 ms, the second is dropped and the third is sent.
    if (g_last_emit && now - *g_last_emit < 200ms) return;
    g_last_emit = now;
  }
  emit_linkdl_tools(copy);
}

bool bigger_than(const fs::path& p, std::uintmax_t n) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(p, ec);
  return !ec && size > n;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool present_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string fs_text(const std::error_code& ec) { return paths::format_error_text(ec); }

// The runtime: its published sum, the archive checked against it, the one program unpacked.
std::expected<void, std::string> install_deno() {
  const fs::path base = linkdl_base_dir();
  const std::string url = deno_archive_url();
  // An empty address is passed on as it is, so that http_get_text returns the reason it was
  // refused.
  auto sum_text = http_get_text(url.empty() ? url : url + ".sha256sum");
  if (!sum_text) return std::unexpected(sum_text.error());
  const std::string expected = first_sha256_run(*sum_text);
  if (expected.empty()) return std::unexpected(std::string("нет суммы Deno"));
  const fs::path archive = base / "deno.zip.download";
  auto digest = download_with_sha256(url, archive, [](std::uint64_t got, std::uint64_t total) {
    // The runtime fills the bar from 0.35 to 0.98: half the archive shows 0.665. With an unknown
    // size it stays at 0.35.
    report_progress(total ? 0.35 + 0.63 * double(got) / double(total) : 0.35);
  });
  if (!digest) return std::unexpected(digest.error());
  std::error_code ec;
  if (*digest != expected) {
    fs::remove(archive, ec);
    return std::unexpected(std::string("sha256 Deno не сошлась"));
  }
  // Unpacked under another name and renamed at the end, so the final path does not hold a
  // half-written program.
  const fs::path part = base / "deno.download";
  if (auto u = unpack_one_entry(archive, kDenoExe, part); !u) return u;
  fs::remove(archive, ec);
  // The unpacked file is created without the right to execute.
  fs::permissions(part, fs::perms(0755), fs::perm_options::replace, ec);
  fs::rename(part, deno_exe_path(), ec);
  if (ec) return std::unexpected(fs_text(ec));
  return {};
}

std::expected<void, std::string> install_steps() {
  std::error_code ec;
  fs::create_directories(linkdl_base_dir(), ec);
  if (ec) return std::unexpected(fs_text(ec));
  // A downloader below the smallest size is no downloader: it is fetched again.
  if (!(bigger_than(ytdlp_exe_path(), kMinYtdlpBytes) && is_dir(ytdlp_dir() / "_internal"))) {
    // Held up to the swap, so an update cannot replace "ytdlp.new" between the download and the
    // swap.
    std::lock_guard fresh(g_new_mu);
    auto sum = fetch_ytdlp_release_sum();
    if (!sum) return std::unexpected(sum.error());
    if (auto d = download_ytdlp_new(*sum, [](double f) { report_progress(0.35 * f); }); !d) return d;
    auto swapped = swap_ytdlp_new();
    if (!swapped) return std::unexpected(swapped.error());
    if (!*swapped) return std::unexpected(std::string("yt-dlp занят"));
  }
  // Each tool is tested on its own, so a retry after a failed runtime download does not fetch the
  // downloader again.
  if (!bigger_than(deno_exe_path(), kMinDenoBytes))
    if (auto d = install_deno(); !d) return d;
  return {};
}

}  // namespace

LdTools tools_copy() {
  std::lock_guard g(g_tools_mu);
  return g_tools;
}

void set_tools_ready_at_start() {
  // Tested before g_tools_mu is taken, so ytdlp_lock and the status lock are not held together.
  const bool ready = linkdl_tools_present();
  change_tools([&](LdTools& t) {
    t.ready = ready;
    t.pct = ready ? 1 : 0;
  });
}

// Between the two renames of a swap the installed folder is absent, and without the shared lock
// the tools would look missing.
bool linkdl_tools_present() {
  // Not in the middle of a swap.
  std::shared_lock hold(ytdlp_lock());
  return bigger_than(ytdlp_exe_path(), kMinYtdlpBytes) && is_dir(ytdlp_dir() / "_internal") &&
         bigger_than(deno_exe_path(), kMinDenoBytes);
}

std::expected<void, std::string> install_linkdl_tools() {
  std::lock_guard install(g_install_mu);
  if (linkdl_tools_present()) return {};
  send_now(change_tools([](LdTools& t) {
    t.installing = true;
    t.err.clear();
    t.pct = 0;
  }));
  const auto started = Clock::now();
  auto r = install_steps();
  if (r) {
    auto secs = std::chrono::duration<double>(Clock::now() - started).count();
    log::line(fmt::format("linkdl: загрузчик поставлен за {} с", static_cast<long long>(std::llround(secs))));
    mark_tools_checked();
    send_now(change_tools([](LdTools& t) {
      t.ready = true;
      t.installing = false;
      t.pct = 1.0;
    }));
    // Runs after "ready" has been sent, since it may take up to 60 s; its failure does not undo
    // the installation.
    ytdlp_version();
    return {};
  }
  log::line("linkdl: загрузчик не поставился — " + r.error());
  const bool present = linkdl_tools_present();
  send_now(change_tools([&](LdTools& t) {
    t.installing = false;
    t.ready = present;
    // The status carries a fixed code, while the detailed text goes to the log and the caller.
    t.err = "no_tools";
  }));
  return r;
}

bool update_ytdlp(bool force) {
  std::unique_lock busy(g_update_mu, std::try_to_lock);
  if (!busy.owns_lock()) return false;
  {
    std::lock_guard g(g_check_mu);
    auto now = Clock::now();
    if (!force && g_last_check && now - *g_last_check < 1800s) return false;
    // Stamped before the fetch, so a failed check also starts the 30 minutes. A forced check skips
    // the test but sets the time too.
    g_last_check = now;
  }
  std::expected<bool, std::string> outcome = false;
  if (auto sum = fetch_ytdlp_release_sum(); !sum) {
    outcome = std::unexpected(sum.error());
  } else if (*sum != read_sha_file(ytdlp_dir())) {
    // Also reached when no sum is stored: read_sha_file then gives "", which differs from a real
    // sum. Waits while an installation is fetching.
    std::lock_guard fresh(g_new_mu);
    // Returns at once when the waiting copy already has this sum, so a swap that was put off costs
    // no second download.
    if (auto d = download_ytdlp_new(*sum, {}); !d) outcome = std::unexpected(d.error());
    else outcome = swap_ytdlp_new();
  }
  mark_tools_checked();
  std::string how;
  if (!outcome) how = "не вышло: " + outcome.error();
  else if (*outcome) how = "встал новый";
  else if (present_at(linkdl_base_dir() / "ytdlp.new")) how = "скачан, встанет, когда yt-dlp освободится";
  else how = "уже свежий";
  log::line("linkdl: обновление yt-dlp — " + how);
  if (outcome && *outcome) ytdlp_version();
  return outcome && *outcome;
}

std::expected<bool, std::string> swap_ytdlp_new() {
  const fs::path base = linkdl_base_dir();
  const fs::path fresh = base / "ytdlp.new", cur = ytdlp_dir(), old = base / "ytdlp.old";
  if (!present_at(fresh / kYtdlpExe)) return false;
  // download_ytdlp_new writes ".sha" last, so a folder without it is an unfinished copy and is not
  // swapped in.
  if (read_sha_file(fresh).empty()) return false;
  // Exclusive and without waiting: while a run holds the shared lock the new copy stays where it
  // is for a later attempt.
  std::unique_lock lock(ytdlp_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  std::error_code ec;
  // A folder left from an earlier swap would make the rename below fail, as a directory cannot
  // replace a non-empty one.
  fs::remove_all(old, ec);
  if (present_at(cur)) {
    fs::rename(cur, old, ec);
    if (ec) return std::unexpected(fs_text(ec));
  }
  fs::rename(fresh, cur, ec);
  if (ec) {
    std::error_code back;
    // Puts the previous copy back, so a failed second rename does not leave the downloader
    // missing.
    if (present_at(old)) fs::rename(old, cur, back);
    return std::unexpected(fs_text(ec));
  }
  fs::remove_all(old, ec);
  for (const char* leftover : {"yt-dlp.exe", "yt-dlp", "yt-dlp.download"}) fs::remove(base / leftover, ec);
  return true;
}

void apply_pending_ytdlp_update() {
  if (!present_at(linkdl_base_dir() / "ytdlp.new")) return;
  std::unique_lock fresh(g_new_mu, std::try_to_lock);  // a fetch in progress: not now
  if (!fresh.owns_lock()) return;
  auto s = swap_ytdlp_new();
  // Released before the version run, so a fetch need not wait for that program to end.
  fresh.unlock();
  if (s && *s) {
    log::line("linkdl: обновление yt-dlp встало");
    ytdlp_version();
  }
}

void mark_tools_checked() {
  if (!linkdl_started()) return;
  const std::uint64_t now = unix_now();
  {
    // The guard ends with this block because linkdl.json is not written under the state lock.
    Guard g;
    g->upd = now;
  }
  save_linkdl_state();
}

void ytdlp_version() {
  // Held while the program runs, so its files are not swapped away under it. A failed run or empty
  // output leaves the old version text.
  std::shared_lock hold(ytdlp_lock());
  platform::Launch l;
  l.program = ytdlp_exe_path();
  l.args = {"--version"};
  l.out = platform::Output::capture(64 * 1024);
  l.time_limit = 60s;
  auto r = platform::run(std::move(l));
  if (!r || !r->ok()) return;
  std::string v(text::trim_white_space(paths::utf8_lossy(r->out)));
  if (v.empty()) return;
  send_now(change_tools([&](LdTools& t) { t.ytdlp = v; }));
}

}  // namespace tw::linkdl
