// The downloader tools: the shared status record and its event, the presence test, the first
// installation of both tools, the later updates of the downloader (newer is told by checksum,
// never by version text), its version text, and the time of the last check.
//
// Locks: the install lock (one installation at a time), the try-only update lock, the tools
// lock and the emit clock's lock (never held together), ytdlp_lock (runner.h).
#pragma once

#include "linkdl/records.h"

#include <expected>
#include <string>

namespace tw::linkdl {

// Smallest accepted programs: more than these sizes.
inline constexpr std::uintmax_t kMinYtdlpBytes = 100'000;
inline constexpr std::uintmax_t kMinDenoBytes = 1'000'000;

// ---- the status ----

LdTools tools_copy();
// The lazy start: ready from the presence test, pct 1 when ready else 0.
void set_tools_ready_at_start();

// ---- presence and installation ----

// The downloader (over 100,000 B, beside its _internal folder) and the runtime (over
// 1,000,000 B) are in place. Reads metadata only.
bool linkdl_tools_present();
// Installs what is missing, with progress in "linkdl-tools"; returns at once when both are in
// place. The error text is for the log; callers fail with "no_tools".
std::expected<void, std::string> install_linkdl_tools();

// ---- updates and the version ----

// One update check: true only when a newer downloader was put in place by this call. Without
// force it does nothing within 30 minutes of the last check; it never waits for another check.
bool update_ytdlp(bool force);
// Swaps "ytdlp.new" in when no run uses the installed copy; false when it cannot now.
std::expected<bool, std::string> swap_ytdlp_new();
// Swaps in a copy an earlier check had to leave waiting.
void apply_pending_ytdlp_update();
// upd of the state becomes now, and linkdl.json is saved (nothing before the start).
void mark_tools_checked();
// Reads the installed downloader's version into the status and sends it.
void ytdlp_version();

}  // namespace tw::linkdl
