#include "linkdl/housekeeping.h"

#include "core/paths.h"
#include "linkdl/base.h"
#include "linkdl/links.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"

#include <chrono>
#include <set>
#include <string>

namespace tw::linkdl {

namespace {

constexpr long long kStaleSeconds = 172'800;

// Each entry of a folder; a missing or unreadable folder gives none.
template <class F>
void each_entry(const fs::path& dir, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) f(it->path());
}

}  // namespace

bool is_stale_file(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return false;
  auto now = fs::file_time_type::clock::now();
  if (t > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - t).count() > kStaleSeconds;
}

void linkdl_housekeeping() {
  apply_pending_ytdlp_update();
  if (linkdl_tools_present()) ytdlp_version();
  std::set<std::string> in_use;
  {
    Guard g;
    for (const auto& it : g->items) in_use.insert(it.key);
  }
  const fs::path base = linkdl_base_dir();
  std::error_code ec;
  each_entry(base / "cache", [&](const fs::path& p) {
    if (p.extension() == ".json" && is_probe_key(p.stem().string()) && is_stale_file(p)) fs::remove(p, ec);
  });
  each_entry(base / "sb", [&](const fs::path& p) {
    if (is_stale_file(p)) fs::remove_all(p, ec);
  });
  each_entry(base / "thumbs", [&](const fs::path& p) {
    if (in_use.contains(paths::string_from_lossy(p.stem()))) return;
    if (is_stale_file(p)) fs::remove(p, ec);
  });
}

}  // namespace tw::linkdl
