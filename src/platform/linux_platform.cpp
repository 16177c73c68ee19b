/*
 * Finds the user's folders, volumes and drives, and does small system jobs such as writing private
 * files, opening a target with xdg-open and filling buffers with random bytes. The folder lookups
 * build on each other: home_dir is the base wherever an XDG variable or a user-dirs entry gives
 * nothing usable, and config_home leads user_dir to its file. No result is cached, so a changed
 * environment shows at the next call. Failures come back as an empty value, false or an error
 * text.
 */
#include "platform/platform.h"

#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <clocale>
#include <libintl.h>
#include <unistd.h>

namespace tw::platform {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// An empty HOME counts as unset. The password database comes next and "/" last, so callers get a
// non-empty path to build on.
fs::path home_dir() {
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {
// A relative value is ignored like an empty one, since it would make the folder depend on the
// current directory.
fs::path xdg(const char* var, const char* fallback) {
  if (auto v = env(var); v && !v->empty() && fs::path(*v).is_absolute()) return *v;
  return home_dir() / fallback;
}
}  // namespace

fs::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> runtime_dir() {
  auto v = env("XDG_RUNTIME_DIR");
  if (!v || v->empty() || !fs::path(*v).is_absolute()) return std::nullopt;
  // Only the user's own folder serves: in one that others may write to, or that is someone
  // else's, they could put their links and folders at the program's names first.
  struct stat st {};
  // lstat sees a final symlink itself, not its target, so a link is refused even when it leads to
  // a proper folder.
  if (::lstat(v->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // Modes 0700 and 0755 pass, 0775 does not: only write permission for others matters here.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  return fs::path(*v);
}

fs::path temp_dir() {
  if (auto v = env("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
}

std::optional<fs::path> user_dir(const std::string& kind) {
  std::ifstream f(config_home() / "user-dirs.dirs");
  if (!f) return std::nullopt;
  std::string line, want = "XDG_" + kind + "_DIR=";
  while (std::getline(f, line)) {
    auto p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line.compare(p, want.size(), want) != 0) continue;
    std::string v = line.substr(p + want.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // The quotes had to go first, so that $HOME stands at the front: with a home of /home/u,
    // "$HOME/Songs" becomes /home/u/Songs.
    if (v.rfind("$HOME", 0) == 0) v = home_dir().string() + v.substr(5);
    // The first line for the kind decides; an unusable value there gives none without looking at
    // later lines.
    if (v.empty() || v[0] != '/') return std::nullopt;
    return fs::path(v);
  }
  return std::nullopt;
}

namespace {
// The user-dirs entry of a kind, else the usual folder of that name in the home folder.
std::optional<fs::path> user_dir_or(const char* kind, const char* fallback) {
  if (auto d = user_dir(kind)) return d;
  return home_dir() / fallback;
}
}  // namespace

std::optional<fs::path> documents_dir() { return user_dir_or("DOCUMENTS", "Documents"); }
std::optional<fs::path> downloads_dir() { return user_dir_or("DOWNLOAD", "Downloads"); }
std::optional<fs::path> videos_dir() { return user_dir_or("VIDEOS", "Videos"); }
std::optional<fs::path> desktop_dir() { return user_dir_or("DESKTOP", "Desktop"); }
std::optional<fs::path> music_dir() { return user_dir_or("MUSIC", "Music"); }
std::optional<fs::path> pictures_dir() { return user_dir_or("PICTURES", "Pictures"); }

namespace {
// A mount point as /proc/self/mounts writes it: blanks, tabs, new lines and backslashes as
// three-digit octal escapes.
std::string unescape_mount(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound keeps all three digits inside the text. For \040 the sum is 0*64 + 4*8 + 0 = 32, a
    // blank; a backslash without three octal digits after it stays as it is.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

std::vector<fs::path> volume_roots() {
  std::vector<fs::path> out;
  std::ifstream f("/proc/self/mounts");
  std::string line;
  while (std::getline(f, line)) {
    auto a = line.find(' ');
    if (a == std::string::npos) continue;
    auto b = line.find(' ', a + 1);
    // The mount point is the second field. Blanks inside it are still escaped at this stage, so
    // the line must be split before unescaping, or a name with a blank would be cut short.
    std::string mp = unescape_mount(std::string_view(line).substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
    bool data = mp.starts_with("/media/") || mp.starts_with("/run/media/") || mp == "/mnt" || mp.starts_with("/mnt/");
    if (!data) continue;
    fs::path p(mp);
    // Several mounts can be stacked on one point; it is listed once, at its first place.
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

// Gives the home folder first, then the user's disks in mount order. TW_DRIVE_ROOTS replaces the
// whole list, home included, so setting it to an empty text gives no roots.
std::vector<fs::path> drive_roots() {
  std::vector<fs::path> out;
  auto add = [&](fs::path p) {
    // Normalising comes before the duplicate check, so that "/mnt/./usb" and "/mnt/usb" count as
    // one.
    p = p.lexically_normal();
    if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // "/mnt/usb/" -> "/mnt/usb"
    if (!p.is_absolute() || p == "/" || std::find(out.begin(), out.end(), p) != out.end()) return;
    // The added slash limits the match to whole names: "/dev/shm" is dropped, "/devices" is not.
    for (const char* system : {"/proc", "/sys", "/dev"})
      if (p == system || p.native().starts_with(std::string(system) + "/")) return;
    out.push_back(std::move(p));
  };
  if (auto seam = env("TW_DRIVE_ROOTS")) {
    std::string_view rest = *seam;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      if (auto part = rest.substr(0, colon); !part.empty()) add(fs::path(std::string(part)));
      // The last part has no colon after it, and emptying the rest ends the loop. Empty parts, as
      // in "/a::/b", are skipped.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return out;
  }
  add(home_dir());
  std::string user;
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_name) user = pw->pw_name;
  if (auto u = env("USER"); u && !u->empty()) user = *u;
  for (const auto& v : volume_roots()) {
    const fs::path parent = v.parent_path();
    // Only direct children count: for user ann, /mnt/usb and /media/ann/usb are taken, while /mnt
    // itself and /mnt/a/b are not.
    bool disk = parent == "/mnt" ||
                (!user.empty() && (parent == fs::path("/media") / user || parent == fs::path("/run/media") / user));
    if (disk) add(v);
  }
  return out;
}

// Makes one level only, so a missing parent is an error. An existing folder is accepted, and its
// mode is tightened if it is the user's own.
std::expected<void, std::string> make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(fmt::format("{}: {}", dir.string(), os_error_text(errno)));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", dir.string(), os_error_text(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: not a folder", dir.string()));
  if ((st.st_mode & 077) == 0) return {};
  if (st.st_uid != ::getuid()) return std::unexpected(fmt::format("{}: another user's folder, open to others", dir.string()));
  // The mask clears the group's and others' bits and keeps the rest: 0755 becomes 0700.
  if (::chmod(dir.c_str(), st.st_mode & 07700) != 0)
    return std::unexpected(fmt::format("{}: {}", dir.string(), os_error_text(errno)));
  return {};
}

std::expected<void, std::string> write_private_file(const fs::path& file, std::string_view text) {
  // O_NOFOLLOW makes a symlink at the final name an error, and O_NONBLOCK makes a FIFO without a
  // reader fail at once instead of hanging the open.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string err;
  struct stat st {};
  // The mode given to open applies only to a file it creates; one that was there before keeps its
  // old mode until this step, which comes before any text is written.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  while (!text.empty()) {
    // A write may take only part of the text; the view shrinks by what was taken until nothing is
    // left.
    ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      err = os_error_text(w < 0 ? errno : EIO);
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(w));
  }
  // Some file systems report a failed write only at close. An earlier error is kept, as it is
  // nearer the cause.
  if (::close(fd) != 0 && err.empty()) err = os_error_text(errno);
  if (!err.empty()) return std::unexpected(err);
  return {};
}

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::expected<void, std::string> open_with_system(const std::string& target) { return open_with_system(target, {}); }

// Success means only that xdg-open was started. How it went is told to `ended`, on the process's
// reader thread: an empty text when all went well, else the reason. When this function returns an
// error, `ended` is not called.
std::expected<void, std::string> open_with_system(const std::string& target,
                                                  std::function<void(std::string failure)> ended) {
  auto opener = find_program("xdg-open");
  if (!opener) return std::unexpected(os_error_text(ENOENT));
  Launch s;
  s.program = *opener;
  s.args = {target};
  // The handle `p` dies when this function returns; for a detached process that leaves the opener
  // running instead of ending it and waiting.
  s.detached = true;
  if (ended)
    s.on_exit = [ended = std::move(ended)](const Outcome& o) {
      ended(o.ok() ? std::string() : "xdg-open: " + o.describe());
    };
  auto p = Process::start(std::move(s));
  if (!p) return std::unexpected(p.error());
  return {};
}

// Creates the variable ahead of time, so that set_messages_language later finds a slot to replace
// while other code may be walking the environment.
void keep_messages_language() {
  // An existing variable is replaced in its own slot; only a new one grows the environment.
  if (!std::getenv("LANGUAGE")) ::setenv("LANGUAGE", "", 0);
}

void set_messages_language(std::string_view lang) {
  // gettext reads LANGUAGE at every lookup (the locale "C" aside); setting the text domain again
  // is its documented signal to drop the translations it has cached for the old value.
  ::setenv("LANGUAGE", std::string(lang).c_str(), 1);
  // In the plain "C" locale gettext translates nothing; its UTF-8 form (built into the C library)
  // lets LANGUAGE speak.
  const char* now = ::setlocale(LC_MESSAGES, nullptr);
  if (now && (std::strcmp(now, "C") == 0 || std::strcmp(now, "POSIX") == 0)) ::setlocale(LC_MESSAGES, "C.UTF-8");
  ::textdomain(::textdomain(nullptr));
}

std::uint32_t self_pid() { return static_cast<std::uint32_t>(::getpid()); }

fs::path self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // A program file replaced while it runs (a package upgrade) is named "<path> (deleted)": the
  // program's path is still <path>, where the new file is.
  constexpr std::string_view kGone = " (deleted)";
  const std::string& text = p.native();
  // The exists check protects a program whose real name ends in " (deleted)": its path is still
  // there and is returned whole.
  if (text.ends_with(kGone) && !fs::exists(p, ec)) return fs::path(text.substr(0, text.size() - kGone.size()));
  return p;
}

// getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped. After
// false the buffer may be partly filled and must not be used.
bool random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tw::platform
