/*
 * Makes version and product texts from uname and os-release, and reads the kernel's port range for
 * outgoing connections. The functions ending in _from work only on the texts passed in, while the
 * system_ ones fetch those texts and call them. Sources that cannot be read lead to empty text or
 * default values, not to an error.
 */
#include "platform/sysinfo.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>

namespace tw::platform {

namespace {

// The value of KEY= in an os-release text, quotes removed.
std::string os_release_value(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The '=' must follow the key directly, and the key must start the line, so NAME does not
    // match PRETTY_NAME=. The first matching line wins.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      std::string_view v = line.substr(key.size() + 1);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return {};
}

// Moves `i` past the digits it returns, so calls can follow one another. Without a digit the
// result is empty and `i` stays.
std::string digits_at(std::string_view s, std::size_t& i) {
  std::size_t b = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  return std::string(s.substr(b, i - b));
}

// The first `n` characters of a UTF-8 text.
std::string cut_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Counts only bytes that start a character. For "aéb" and n = 2, the third character starts at
    // byte 3, so the first 3 bytes are returned.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// PRETTY_NAME, else NAME and VERSION_ID; empty when the text names none.
std::string distribution_name(std::string_view os_release) {
  std::string name = os_release_value(os_release, "PRETTY_NAME");
  if (name.empty()) {
    name = os_release_value(os_release, "NAME");
    std::string ver = os_release_value(os_release, "VERSION_ID");
    if (!ver.empty()) name += name.empty() ? ver : " " + ver;
  }
  return name;
}

// The text of /etc/os-release, else /usr/lib/os-release; empty when neither can be read.
std::string os_release_text() {
  for (const char* f : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(f);
    // The first file that opens settles the search, even if it is empty.
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  return {};
}

}  // namespace

// "6.8.0-45-generic" gives "6.8.0", and "6..5" gives "6.0.5". Without a third number, as in "6.8",
// the result is the distribution's name with the release in brackets, cut to 40 characters.
std::string version_text_from(std::string_view release, std::string_view os_release) {
  std::size_t i = 0;
  std::string major = digits_at(release, i), minor, build;
  if (!major.empty() && i < release.size() && release[i] == '.') {
    ++i;
    minor = digits_at(release, i);
    if (i < release.size() && release[i] == '.') {
      ++i;
      build = digits_at(release, i);
    }
  }
  if (!major.empty() && !build.empty())
    return major + "." + (minor.empty() ? "0" : minor) + "." + build;

  std::string text = distribution_name(os_release);
  if (!release.empty()) text += (text.empty() ? "(" : " (") + std::string(release) + ")";
  return cut_chars(text, 40);
}

std::string system_version_text() {
  struct utsname u {};
  std::string release = ::uname(&u) == 0 ? u.release : "";
  return version_text_from(release, os_release_text());
}

std::string product_name_from(std::string_view os_release) {
  std::string name = distribution_name(os_release);
  return name.empty() ? "Linux" : name;
}

std::string system_product_name() { return product_name_from(os_release_text()); }

PortRange ephemeral_ports() {
  PortRange r;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned first = 0, last = 0;
  // Both numbers must be read and in order within 1024 to 65535, which also makes them fit 16
  // bits. "32768 60999" is taken; otherwise PortRange keeps its initial values.
  if (in >> first >> last && first >= 1024 && first <= last && last <= 65535) {
    r.first = static_cast<std::uint16_t>(first);
    r.last = static_cast<std::uint16_t>(last);
  }
  return r;
}

}  // namespace tw::platform
