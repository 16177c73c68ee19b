/*
 * Seals the account's token with a secret key kept in its own file, opens it again for requests,
 * and describes this computer. The stored form is a prefix and the base64 of nonce, MAC and
 * encrypted token, a layout that seal_token and open_token must share. Sealing makes a key when
 * there is none, while opening only reads it. g_key_mu guards the key file, and kept_auth_token
 * has a lock of its own for its cached token.
 */
#include "account/token.h"

#include "core/config.h"
#include "core/folders.h"
#include "core/http.h"
#include "core/log.h"
#include "core/store.h"
#include "platform/machine_id.h"

#include <fmt/format.h>
#include <sodium.h>

#include <mutex>
#include <vector>

namespace tw::account {

namespace {

constexpr std::string_view kSealedPrefix = "tw-sealed-1:";
constexpr const char* kKeyFile = "account.key";

// One key at a time is made or read, so two sign-ins never make two keys.
std::mutex g_key_mu;

std::optional<fs::path> key_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kKeyFile;
}

// The stored key; none when there is none or it is not a key.
std::optional<std::string> stored_key(const fs::path& file) {
  auto bytes = store::read(file, 4096);
  if (!bytes || !*bytes || (*bytes)->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  return std::move(**bytes);
}

// The key, made and kept on first use.
std::expected<std::string, std::string> key_for_sealing() {
  if (sodium_init() < 0) return std::unexpected(std::string("account: libsodium cannot start"));
  auto file = key_path();
  if (!file) return std::unexpected(std::string("account: no application data folder for the key"));
  // Held from the look for a key to its writing. Otherwise two threads could each make one, and
  // the token sealed with the overwritten key could not be opened again.
  std::lock_guard lk(g_key_mu);
  if (auto k = stored_key(*file)) return *k;
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  TW_TRY(make_private_dir(file->parent_path()));
  // The key is returned only after it has been written, so no token is sealed with a key that was
  // not kept.
  TW_TRY(store::write_atomic(*file, key, 0600));
  return key;
}

}  // namespace

bool is_sealed(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

std::expected<std::string, std::string> seal_token(std::string_view token) {
  std::string key = TW_TRY(key_for_sealing());
  // 24 bytes of nonce, 16 of MAC, then the encrypted token at its own length: a token of 40 bytes
  // makes a box of 80.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size());
  unsigned char* nonce = box.data();
  // The nonce must be new for each sealing under the same key. It is no secret and travels in
  // front of the box; because of it the same token seals to a different text each time.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()),
                        token.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(key.data(), key.size());
  // The length from libsodium counts a terminating NUL: 80 bytes need 108 characters, so 109 are
  // reserved and the last is cut off below.
  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);  // the terminating NUL
  return std::string(kSealedPrefix) + b64;
}

std::optional<std::string> open_token(std::string_view stored) {
  if (!is_sealed(stored)) return std::string(stored);
  if (sodium_init() < 0) return std::nullopt;
  auto file = key_path();
  if (!file) return std::nullopt;
  std::optional<std::string> key;
  {
    std::lock_guard lk(g_key_mu);
    key = stored_key(*file);
  }
  if (!key) return std::nullopt;
  std::string_view b64 = stored.substr(kSealedPrefix.size());
  // Base64 is longer than what it decodes to, so its own length is room enough; `n` receives the
  // real size.
  std::vector<unsigned char> box(b64.size());
  std::size_t n = 0;
  // A box below 40 bytes cannot hold nonce and MAC, and the unsigned subtraction below would wrap
  // round. As no end pointer is passed, characters left over after the base64 fail too.
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      n < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  std::string plain(n - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int r = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box.data() + crypto_secretbox_NONCEBYTES,
                                     n - crypto_secretbox_NONCEBYTES, box.data(),
                                     reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  // Non-zero means the MAC did not match: another key or an altered value. It is tested after the
  // key is wiped, so both outcomes wipe it.
  if (r != 0) return std::nullopt;
  return plain;
}

std::string read_auth_token() {
  auto cfg = current_config();
  if (!cfg->license_token || cfg->license_token->empty()) return {};
  return open_token(*cfg->license_token).value_or(std::string());
}

std::string kept_auth_token() {
  struct Kept {
    std::mutex lock;
    std::shared_ptr<const Config> from;  // the record the token was opened from
    std::string token;
  };
  static Kept* k = new Kept;  // never destroyed: flushes may run while the process ends
  auto cfg = kept_config();
  std::lock_guard g(k->lock);
  // Records are compared by pointer, not by content. `from` keeps the old record alive, so a new
  // one cannot turn up at the same address. A token that fails to open is cached as empty until
  // the record changes.
  if (cfg != k->from) {
    const auto& stored = cfg->license_token;
    k->token = stored && !stored->empty() ? open_token(*stored).value_or(std::string()) : std::string();
    k->from = std::move(cfg);
  }
  return k->token;
}

void seal_plain_stored_token() {
  auto cfg = current_config();
  if (!cfg->license_token || cfg->license_token->empty() || is_sealed(*cfg->license_token)) return;
  auto r = update_config([](Config& c) -> std::expected<void, std::string> {
    // Checked again on the record being updated, since a sign-in or sign-out may have changed it
    // after the first look. That first look spares an update when there is nothing to seal.
    if (!c.license_token || c.license_token->empty() || is_sealed(*c.license_token)) return {};
    c.license_token = TW_TRY(seal_token(*c.license_token));
    return {};
  });
  if (!r) log::line(fmt::format("account: the stored token stays as it was: {}", r.error()));
}

// When no id can be had, the empty text is kept for the whole run just as a found id is.
std::string computer_id() {
  // The system's id does not change while the program runs: read and hashed once.
  static const std::string id = platform::machine_id().value_or(std::string());
  return id;
}

// The architecture is fixed when the program is compiled, so it names the build, while the
// system's version is asked for at each call.
std::string computer_description() {
#if defined(__x86_64__)
  constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* kArch = "aarch64";
#else
  constexpr const char* kArch = "other";
#endif
  return fmt::format("Linux {} {}", http::os_version_text(), kArch);
}

}  // namespace tw::account
