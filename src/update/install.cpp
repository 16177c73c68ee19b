#include "update/install.h"

#include "core/desktop.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/vendor.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/signature.h"

#include <fmt/format.h>

#include <thread>

namespace tw::update {

using namespace std::chrono_literals;

namespace {

// The manifest's version as the vendor signed it: the signature's trusted comment must name the
// same version, so a manifest cannot offer an old installer (signed in its day) as a new one.
std::expected<void, std::string> check_signed_version(const WinUpd& m) {
  auto signed_as = signed_version(m.signature, vendor::update_public_key());
  if (!signed_as || *signed_as != m.version) return std::unexpected(std::string("bad_sig"));
  return {};
}

// The manifest, with an installer address in its own folder and a version the signature names.
std::expected<WinUpd, std::string> offered_manifest() {
  WinUpd m = TW_TRY(fetch_update_manifest());
  TW_TRY(check_installer_url(m));
  TW_TRY(check_signed_version(m));
  return m;
}

// The end of the program for its installer: the quit step, a short wait so that what it sent
// leaves, the tray gone, then the process ends at once (no window is closed one by one).
void exit_for_installer(App& app) {
  std::thread([&app] {
    quit_tracking()(app);
    std::this_thread::sleep_for(400ms);
    desktop().tray_remove();
    app.exit(0);
  }).detach();
}

}  // namespace

core::Slot<void(App&)>& quit_tracking() {
  static core::Slot<void(App&)> slot;
  return slot;
}

std::vector<std::string> installer_args(const fs::path& program_dir, bool quiet) {
  std::vector<std::string> args = {"--update", "--dir", program_dir.string()};
  if (quiet) args.emplace_back("--quiet");
  return args;
}

std::expected<json::value, std::string> upd_check() {
  WinUpd m = TW_TRY(fetch_update_manifest());
  if (!version_is_newer(m.version, app_version())) return json::value(nullptr);
  TW_TRY(check_signed_version(m));
  json::object o;
  o["version"] = m.version;
  o["body"] = m.notes;
  return json::value(std::move(o));
}

std::expected<json::value, std::string> upd_prefetch() {
  WinUpd m = TW_TRY(fetch_update_manifest());
  if (!version_is_newer(m.version, app_version())) return json::value(nullptr);
  TW_TRY(check_installer_url(m));
  TW_TRY(check_signed_version(m));
  std::lock_guard lk(download_lock());
  TW_TRY(download_update(app(), m, vendor::update_public_key(), false));
  return json::value(m.version);
}

std::expected<json::value, std::string> upd_install(bool quiet) {
  WinUpd m = TW_TRY(offered_manifest());
  // Only a newer version (the one its signature names): an older installer, signed in its day,
  // must not be pushed back.
  if (!version_is_newer(m.version, app_version())) return std::unexpected(std::string("not_newer"));
  // Held until the installer has started, so no other download replaces or removes it first.
  std::lock_guard lk(download_lock());
  const Installer installer = TW_TRY(download_update(app(), m, vendor::update_public_key(), !quiet));
  const fs::path dir = platform::self_exe().parent_path();
  if (dir.empty() || !paths::is_valid_utf8(dir.native())) return std::unexpected(std::string("no_dir"));
  platform::Launch l;
  l.program = installer.path;
  l.program_fd = installer.file.descriptor();  // the very file whose bytes were checked
  l.args = installer_args(dir, quiet);
  l.detached = true;  // it outlives the program it replaces
  TW_TRY(platform::Process::start(std::move(l)));
  log::line(fmt::format("update: запущен установщик {} ({})", m.version, quiet ? "тихо" : "по кнопке"));
  if (App* a = app()) exit_for_installer(*a);
  return json::value(nullptr);
}

json::value upd_last_error() {
  constexpr std::string_view kName = "error.txt";
  constexpr std::size_t kMax = 1u << 20;
  auto dir = open_update_dir(false);
  if (!dir) return nullptr;
  auto f = dir->open_file(kName);
  if (!f) return nullptr;
  std::string bytes(kMax + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = f->read_at(bytes.data() + got, bytes.size() - got, got);
    if (!n) return nullptr;
    if (*n == 0) break;
    got += *n;
  }
  bytes.resize(got);
  if (got > kMax || !paths::is_valid_utf8(bytes)) return nullptr;
  (void)dir->remove(kName);
  std::string_view t = text::trim_white_space(bytes);
  if (t.empty()) return nullptr;
  return json::value(std::string(t));
}

}  // namespace tw::update
