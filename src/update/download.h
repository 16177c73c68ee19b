// The installer named by the manifest: fetched into the update folder and checked against its
// minisign signature before a byte of it is written; a verified one already there is used again
// without a download.
//
// One download at a time (`download_lock`): a prefetch and an installation never write the
// installer at once, and the verified bytes go to a temporary name that is renamed into place,
// so an installer that is starting is never written over.
#pragma once

#include "core/app.h"
#include "update/manifest.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::update {

namespace fs = std::filesystem;

// The installer's name on this system ("Tarnwick Corvel Setup " and the version's ".", digits
// and letters), and what every installer's name begins with.
inline constexpr std::string_view kInstallerPrefix = "Tarnwick Corvel Setup ";
inline constexpr std::string_view kInstallerSuffix = "";
std::string installer_file_name(std::string_view version);

// TarnwickCorvelUpdate in the user's temporary folder (the installer may leave error.txt there).
fs::path update_dir();

// The most bytes an installer may have.
inline constexpr std::uint64_t kMaxInstaller = 1ull << 30;

// Held by every download, and by an installation until its installer has started.
std::mutex& download_lock();

// The verified installer's path. With `events`, "upd-progress" goes to every window of `app`
// (at most every 100 ms while the body comes, and once at the end). Fails with "net" (no answer,
// a status outside 200–299, the body broken off or larger than kMaxInstaller), "bad_sig", or
// the text of a client that cannot be built or a file that cannot be written. The caller holds
// download_lock().
std::expected<fs::path, std::string> download_update(App* app, const WinUpd& m, std::string_view key, bool events);

}  // namespace tw::update
