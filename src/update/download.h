// The installer named by the manifest: fetched into the update folder and checked against its
// minisign signature before it takes its name; a verified one already there is used again
// without a download.
//
// One download at a time (`download_lock`): a prefetch and an installation never write the
// installer at once, and the bytes go to a part file of an unguessable name that gets the
// installer's name once verified, so an installer that is starting is never written over.
#pragma once

#include "core/app.h"
#include "platform/safe_files.h"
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

// TarnwickCorvelUpdate in the user's own temporary folder (platform::user_temp_dir; the
// installer may leave error.txt there), and that folder opened: the user's alone, never reached
// through a link, made when `create` is set.
fs::path update_dir();
std::expected<platform::Folder, std::string> open_update_dir(bool create);

// The most bytes an installer may have (the announced length is checked first).
inline constexpr std::uint64_t kMaxInstaller = 512ull << 20;

// Held by every download, and by an installation until its installer has started.
std::mutex& download_lock();

// A verified installer: its path, and the file itself, opened, whose bytes the check read.
struct Installer {
  fs::path path;
  platform::OpenFile file;
};

// The verified installer. With `events`, "upd-progress" goes to every window of `app` (at most
// every 100 ms while the body comes, and once at the end). The body is written to a part file in
// the update folder as it comes and checked there; only then does it get the installer's name.
// Fails with "net" (no answer, a status outside 200–299, the body broken off), "too_large" (an
// announced length or a body past kMaxInstaller), "bad_sig", or the text of a client that cannot
// be built, a folder that cannot be had or a file that cannot be written. The caller holds
// download_lock().
std::expected<Installer, std::string> download_update(App* app, const WinUpd& m, std::string_view key, bool events);

}  // namespace tw::update
