#include "update/download.h"

#include "core/events.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/store.h"
#include "platform/platform.h"
#include "update/signature.h"

#include <charconv>
#include <chrono>

namespace tw::update {

using namespace std::chrono_literals;

namespace {

// The installer's rights once its signature has passed: the user's alone, runnable.
constexpr fs::perms kRunnable = fs::perms::owner_all;

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void progress(App* app, std::uint64_t done, std::uint64_t total) {
  if (!app) return;
  json::object o;
  o["done"] = done;
  o["total"] = total;
  app->emit_all(events::kUpdProgress, o);
}

// The announced length when it is a plain decimal number, else 0.
std::uint64_t announced_length(const http::Response& head) {
  auto v = head.header("Content-Length");
  if (!v || v->empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  return ec == std::errc() && end == v->data() + v->size() ? n : 0;
}

// The update folder, the user's alone: the installer in it is run after its check, so nobody
// else may be able to swap it in between (a temporary folder may be shared by all users).
std::expected<void, std::string> own_folder() {
  std::error_code ec;
  fs::create_directories(update_dir().parent_path(), ec);
  return platform::make_private_dir(update_dir());
}

// Installers of other versions; other files of the folder stay.
void remove_older_installers(const fs::path& keep) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(update_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = paths::string_from_lossy(it->path().filename());
    if (name.size() < kInstallerPrefix.size() || !name.starts_with(kInstallerPrefix) ||
        !name.ends_with(kInstallerSuffix) || it->path() == keep)
      continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

// The verified installer already in place, made runnable; false when there is none.
bool reuse(const fs::path& target, const WinUpd& m, std::string_view key, std::uint64_t& size) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return false;
  if (!verify_update_file(target, m.signature, key, kMaxInstaller)) {
    fs::remove(target, ec);
    return false;
  }
  size = fs::file_size(target, ec);
  if (ec) return false;
  auto st = fs::status(target, ec);
  if (!ec && (st.permissions() & fs::perms::owner_exec) == fs::perms::none)
    fs::permissions(target, kRunnable, fs::perm_options::replace, ec);
  return !ec;
}

}  // namespace

std::string installer_file_name(std::string_view version) {
  std::string name(kInstallerPrefix);
  for (char c : version)
    if (c == '.' || ascii_alnum(c)) name += c;
  name += kInstallerSuffix;
  return name;
}

fs::path update_dir() { return platform::temp_dir() / "TarnwickCorvelUpdate"; }

std::mutex& download_lock() {
  static std::mutex mu;
  return mu;
}

std::expected<fs::path, std::string> download_update(App* app, const WinUpd& m, std::string_view key, bool events) {
  const fs::path target = update_dir() / installer_file_name(m.version);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(update_dir(), ec))) {
    TW_TRY(own_folder());
    std::uint64_t size = 0;
    if (reuse(target, m, key, size)) {
      if (events) progress(app, size, size);
      return target;
    }
  }

  http::Settings s;
  s.timeout = 900s;
  s.idle_timeout = 60s;  // a server that stops sending is given up long before the whole limit
  s.receive_buffer = 64u << 10;
  auto client = TW_TRY(http::Client::build(std::move(s)));
  http::Request req;
  req.url = m.url;
  std::string body;
  std::uint64_t total = 0;
  bool ok_status = false;
  auto last = std::chrono::steady_clock::now();
  auto r = client.stream(
      req,
      [&](const http::Response& head) {
        ok_status = head.status >= 200 && head.status <= 299;
        total = announced_length(head);
        if (total > kMaxInstaller) return false;
        body.reserve(total);
        last = std::chrono::steady_clock::now();
        return ok_status;
      },
      [&](std::string_view bytes) {
        if (bytes.size() > kMaxInstaller - body.size()) return false;
        body.append(bytes);
        if (events) {
          auto now = std::chrono::steady_clock::now();
          // The whole of an announced body is told once, by the final event below.
          if (now - last >= 100ms && body.size() != total) {
            progress(app, body.size(), total);
            last = now;
          }
        }
        return true;
      });
  if (!r || !ok_status) return std::unexpected(std::string("net"));
  if (events) progress(app, body.size(), body.size());

  if (!verify_update_signature(body, m.signature, key)) return std::unexpected(std::string("bad_sig"));
  TW_TRY(own_folder());
  remove_older_installers(target);
  TW_TRY(store::write_atomic(target, body, static_cast<unsigned>(kRunnable)));
  return target;
}

}  // namespace tw::update
