#include "platform/autostart.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tw::platform {

fs::path autostart_entry_path() { return config_home() / "autostart" / "tarnwick-corvel.desktop"; }

std::expected<std::string, std::string> autostart_entry_text(const fs::path& exe) {
  const std::string p = exe.string();
  if (p.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(std::string("путь программы содержит перевод строки"));
  // Inside a quoted argument ", `, $ and \ take a backslash; the value's own escaping then
  // doubles every backslash; % starts a field code and is written %%.
  std::string quoted = "\"";
  for (char c : p) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnwick Corvel\n"
         "Exec=" + quoted + " --autostart\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

std::expected<void, std::string> write_file_atomic(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  fs::path tmp = file;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(os_error_text(e));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(e));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(e));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> enable_autostart() {
  fs::path exe = self_exe();
  if (exe.empty()) return std::unexpected(os_error_text(ENOENT));
  auto text = autostart_entry_text(exe);
  if (!text) return std::unexpected(text.error());
  return write_file_atomic(autostart_entry_path(), *text);
}

std::expected<void, std::string> disable_autostart() {
  std::error_code ec;
  fs::remove(autostart_entry_path(), ec);  // a missing entry is fine
  return {};
}

bool autostart_enabled() {
  std::ifstream f(autostart_entry_path());
  if (!f) return false;
  std::string line;
  bool in_main = false, exec = false, hidden = false;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    if (line.rfind("Exec=", 0) == 0 && line.size() > 5) exec = true;
    if (line == "Hidden=true") hidden = true;
  }
  return exec && !hidden;
}

}  // namespace tw::platform
