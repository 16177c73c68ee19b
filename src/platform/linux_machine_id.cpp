/*
 * Turns the machine's id text into a keyed digest: id_text fetches the text, trimmed strips its
 * blanks, and hash_machine_id gives what callers see, so the raw text never leaves machine_id. A
 * value set for tests goes before the file and is read and written under one mutex.
 */
#include "platform/machine_id.h"

#include "platform/openssl_api.h"
#include "platform/platform.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tw::platform {

namespace {

constexpr std::string_view kPurpose = "tarnwick-corvel";

std::mutex seam_mu;
std::optional<std::string> seam;

std::string trimmed(std::string s) {
  const char* blank = " \t\r\n";
  auto b = s.find_first_not_of(blank);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blank) - b + 1);
}

std::optional<std::string> id_text() {
  {
    std::lock_guard g(seam_mu);
    // A test value that is set but blank also ends the search here: machine_id then gives none.
    if (seam) return seam;
  }
  std::filesystem::path file = "/etc/machine-id";
  if (auto v = env("TW_MACHINE_ID_FILE"); v && std::filesystem::path(*v).is_absolute()) file = *v;
  std::ifstream f(file);
  if (!f) return std::nullopt;
  std::ostringstream all;
  all << f.rdbuf();
  return all.str();
}

}  // namespace

std::string hash_machine_id(std::string_view id) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), id.data(), static_cast<int>(id.size()),
       reinterpret_cast<const unsigned char*>(kPurpose.data()), kPurpose.size(), mac, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Half of the 32-byte SHA-256 result is used, giving 32 hex digits; a byte 0xa7 becomes "a7".
  for (unsigned int i = 0; i < 16 && i < len; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

std::optional<std::string> machine_id() {
  auto text = id_text();
  if (!text) return std::nullopt;
  std::string id = trimmed(std::move(*text));
  if (id.empty()) return std::nullopt;
  return hash_machine_id(id);
}

void set_machine_id_for_tests(std::optional<std::string> id) {
  std::lock_guard g(seam_mu);
  seam = std::move(id);
}

}  // namespace tw::platform
