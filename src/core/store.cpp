#include "core/store.h"

#include "core/log.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace tw::store {

std::recursive_mutex& lock_for(const fs::path& file) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  std::lock_guard g(m);
  auto& slot = locks[fs::absolute(file).lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

std::expected<void, std::string> write_atomic(const fs::path& file, std::string_view bytes,
                                              unsigned mode) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  fs::path tmp = file;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  // A file created earlier with wider rights keeps the rights asked for now.
  (void)::fchmod(fd, mode);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = w < 0 ? errno : EIO;
      ::close(fd);
      fs::remove(tmp, ec);
      return std::unexpected(platform::os_error_text(e));
    }
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return std::unexpected(platform::os_error_text(e));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return std::unexpected(platform::os_error_text(e));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(platform::os_error_text(errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(platform::os_error_text(e));
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

bool keep_aside(const fs::path& file, std::string_view prefix, std::string_view why) {
  fs::path bad = file;
  bad += ".bad";
  std::error_code ec;
  fs::rename(file, bad, ec);
  if (ec) {
    log::line(fmt::format("{}{} не прочитался ({}), не удалось отложить: {}", prefix,
                          file.filename().string(), why, ec.message()));
    return false;
  }
  log::line(fmt::format("{}{} не прочитался ({}), сохранён как {}", prefix, file.filename().string(),
                        why, bad.filename().string()));
  return true;
}

}  // namespace tw::store
