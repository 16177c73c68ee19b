/*
 * Downloads one stock clip into the export folder under a name no other file holds.
 * download_stock_clip hands the work to run, which looks for a free name, fetches into a part file
 * named by the id, moves that to the name and passes the path to the footage library. A failure at
 * any step comes back as text. StockDlBusy values share the g_busy set under g_busy_mu; a caller
 * takes one before the download, since two runs of one id would write the same part.
 */
#include "footage/stock/clip_download.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "footage/footage.h"
#include "footage/stock/route.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <mutex>
#include <set>

namespace tw::footage {

namespace {

constexpr int kMaxNames = 98;
constexpr std::string_view kTooMany = "Слишком много файлов с таким именем";

std::mutex g_busy_mu;
std::set<std::string> g_busy;

// With the base "Sea", n = 1 gives "Sea.mp4" and n = 2 gives "Sea 2.mp4".
fs::path candidate(const fs::path& dir, const std::string& base, int n) {
  return dir / (n == 1 ? base + ".mp4" : fmt::format("{} {}.mp4", base, n));
}

// The first name of the base that nothing holds; with `size` above 0, the first one that holds a
// file of exactly that size (the clip is there already) stops the search too.
struct Pick {
  fs::path path;
  bool present = false;
};
std::optional<Pick> pick_name(const fs::path& dir, const std::string& base, std::uint64_t size) {
  for (int n = 1; n <= kMaxNames; ++n) {
    fs::path p = candidate(dir, base, n);
    auto st = platform::stat_path(p, false);
    // A stat that fails for whatever reason counts as a free name; the rename in place() settles
    // whether it is.
    if (!st) return Pick{p, false};
    if (size > 0 && st->kind == platform::EntryKind::file && st->size == size) return Pick{p, true};
  }
  return std::nullopt;
}

// Moves the part to the picked name, never over a file that took that name meanwhile.
std::expected<fs::path, std::string> place(const fs::path& part, fs::path target, const fs::path& dir,
                                           const std::string& base) {
  for (int tries = 0; tries < kMaxNames; ++tries) {
    std::error_code ec = platform::rename_no_replace(part, target);
    if (!ec) return target;
    if (ec != std::errc::file_exists) return std::unexpected(ec.message());
    // Size 0 turns off the match by size: the rename needs a name that is free, not one that holds
    // an equal file.
    auto again = pick_name(dir, base, 0);
    if (!again) return std::unexpected(std::string(kTooMany));
    target = again->path;
  }
  return std::unexpected(std::string(kTooMany));
}

std::expected<std::string, std::string> run(const std::string& id, const std::string& url, std::string_view name,
                                            std::uint64_t size) {
  const fs::path dir = stock_download_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string base = stock_base_name(name, id);
  auto pick = pick_name(dir, base, size);
  if (!pick) return std::unexpected(std::string(kTooMany));
  if (pick->present) {
    ensure_footage_source(pick->path.string());
    return paths::string_from_lossy(pick->path);
  }
  const fs::path part = dir / ("." + id + ".part");
  StockDlProgress progress(id, size);
  // std::ref keeps the time of the last event in this one object, even if the std::function is
  // copied.
  auto got = fetch_stock_by_route(url, part, std::ref(progress), size);
  if (!got) return std::unexpected(got.error().message);
  auto placed = place(part, pick->path, dir, base);
  if (!placed) return std::unexpected(placed.error());
  emit_stock_dl_end(id, *got, *got, "");
  ensure_footage_source(placed->string());
  return paths::string_from_lossy(*placed);
}

}  // namespace

fs::path stock_download_dir() { return default_exports_dir() / "Footage" / "Со стоков"; }

std::string stock_base_name(std::string_view name, const std::string& id) {
  std::string_view b = text::trim_white_space(name);
  // The second trim is for a name like "Sea .mp4", which would otherwise leave "Sea " with its
  // space.
  if (b.ends_with(".mp4") || b.ends_with(".MP4")) b = text::trim_white_space(b.substr(0, b.size() - 4));
  return paths::sanitize_file_name(b) ? std::string(b) : id;
}

std::optional<StockDlBusy> StockDlBusy::take(const std::string& id) {
  std::lock_guard lk(g_busy_mu);
  if (!g_busy.insert(id).second) return std::nullopt;
  return StockDlBusy(id);
}

StockDlBusy::~StockDlBusy() {
  // A moved-from value has no id to release. take() relies on this early return: its emptied
  // temporary is destroyed while g_busy_mu is still held, and the mutex must not be locked twice
  // by one thread.
  if (id_.empty()) return;
  std::lock_guard lk(g_busy_mu);
  g_busy.erase(id_);
}

std::expected<std::string, std::string> download_stock_clip(const std::string& id, const std::string& url,
                                                            std::string_view name, std::uint64_t size) {
  auto r = run(id, url, name, size);
  if (!r) {
    log::line(fmt::format("footage: скачивание стока {} — {}", id, r.error()));
    emit_stock_dl_end(id, 0, size, r.error());
  }
  return r;
}

}  // namespace tw::footage
