#include "update/download.h"

#include "core/events.h"
#include "core/http.h"
#include "core/paths.h"
#include "platform/safe_files.h"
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

// Installers of other versions, and parts that an ended download left; other files of the
// folder stay. Names are removed themselves (a link, never what it points at).
void remove_older_installers(const platform::Folder& dir, std::string_view keep) {
  auto l = dir.list(platform::DirListing::Detail::names_only);
  if (!l) return;
  std::vector<std::string> gone;
  while (auto e = l->next()) {
    if (e->kind == platform::EntryKind::folder) continue;
    const std::string name = paths::utf8_lossy(e->name);
    const bool installer = name.size() >= kInstallerPrefix.size() && name.starts_with(kInstallerPrefix) &&
                           name.ends_with(kInstallerSuffix) && name != keep;
    const bool part = name.starts_with("." + std::string(kInstallerPrefix)) && name.ends_with(".part");
    if (installer || part) gone.push_back(e->name);
  }
  for (const auto& name : gone) (void)dir.remove(name);
}

// The verified installer already in place, opened; none when there is none or it does not
// verify (then it is removed).
std::optional<platform::OpenFile> reuse(const platform::Folder& dir, const std::string& name, const WinUpd& m,
                                        std::string_view key) {
  if (!dir.stat(name)) return std::nullopt;
  auto f = dir.open_file(name);
  if (!f || !f->owned_and_private() || !verify_update_file(*f, m.signature, key, kMaxInstaller)) {
    (void)dir.remove(name);
    return std::nullopt;
  }
  return std::move(*f);
}

}  // namespace

std::string installer_file_name(std::string_view version) {
  std::string name(kInstallerPrefix);
  for (char c : version)
    if (c == '.' || ascii_alnum(c)) name += c;
  name += kInstallerSuffix;
  return name;
}

fs::path update_dir() { return platform::user_temp_dir() / "TarnwickCorvelUpdate"; }

std::expected<platform::Folder, std::string> open_update_dir(bool create) {
  return platform::private_work_folder("TarnwickCorvelUpdate", create);
}

std::mutex& download_lock() {
  static std::mutex mu;
  return mu;
}

std::expected<Installer, std::string> download_update(App* app, const WinUpd& m, std::string_view key, bool events) {
  const std::string name = installer_file_name(m.version);
  if (auto dir = open_update_dir(false)) {
    if (auto f = reuse(*dir, name, m, key)) {
      const std::uint64_t size = f->stat() ? f->stat()->size : 0;
      if (events) progress(app, size, size);
      return Installer{dir->path() / name, std::move(*f)};
    }
  }

  http::Settings s;
  s.timeout = 900s;
  s.idle_timeout = 60s;  // a server that stops sending is given up long before the whole limit
  s.receive_buffer = 64u << 10;
  auto client = TW_TRY(http::Client::build(std::move(s)));
  http::Request req;
  req.url = m.url;
  // The body goes straight to a part file of the user's private folder; nothing of it stays in
  // memory, and the part is removed whatever way the download fails.
  std::optional<platform::Folder> dir;
  std::optional<platform::PartFile> part;
  std::string write_error;
  std::uint64_t total = 0, got = 0;
  bool ok_status = false, too_large = false;
  auto last = std::chrono::steady_clock::now();
  auto refuse = [&](std::string why) {
    write_error = std::move(why);
    return false;
  };
  auto r = client.stream(
      req,
      [&](const http::Response& head) {
        ok_status = head.status >= 200 && head.status <= 299;
        total = announced_length(head);
        if (!ok_status) return false;
        if (total > kMaxInstaller) return !(too_large = true);
        auto d = open_update_dir(true);
        if (!d) return refuse(d.error());
        auto p = d->create_part(name, static_cast<unsigned>(kRunnable));
        if (!p) return refuse(paths::format_error_text(p.error()));
        dir.emplace(std::move(*d));
        part.emplace(std::move(*p));
        last = std::chrono::steady_clock::now();
        return true;
      },
      [&](std::string_view bytes) {
        if (bytes.size() > kMaxInstaller - got) return !(too_large = true);
        if (auto ec = part->write(bytes)) return refuse(paths::format_error_text(ec));
        got += bytes.size();
        if (events) {
          auto now = std::chrono::steady_clock::now();
          // The whole of an announced body is told once, by the final event below.
          if (now - last >= 100ms && got != total) {
            progress(app, got, total);
            last = now;
          }
        }
        return true;
      });
  if (!write_error.empty()) return std::unexpected(write_error);
  if (too_large) return std::unexpected(std::string("too_large"));
  if (!r || !ok_status || !part) return std::unexpected(std::string("net"));
  if (events) progress(app, got, got);

  // Checked as it lies on disk, then given its name; what is handed on is that same file.
  if (!verify_update_file(*part, m.signature, key, kMaxInstaller)) return std::unexpected(std::string("bad_sig"));
  auto file = part->commit_open(name);
  if (!file) return std::unexpected(paths::format_error_text(file.error()));
  remove_older_installers(*dir, name);
  return Installer{dir->path() / name, std::move(*file)};
}

}  // namespace tw::update
