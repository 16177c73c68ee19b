/*
 * Decides whether an installer's bytes carry a valid minisign signature, and reads the signed
 * version out of the signature's trusted comment. The key and signature texts go through prepare
 * first, which decodes them, matches their key ids and checks the global signature. The bytes then
 * come whole from memory or block by block through verify_read, and both ways end in
 * verify_message. A failure at any step gives false or an empty optional, without a reason.
 * Nothing is kept between calls but the result of initialising libsodium.
 */
#include "update/signature.h"

#include "core/paths.h"
#include "core/text.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tw::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
// The space at the end belongs to the prefix: read_signature cuts off exactly this many
// characters, and the global signature is checked over what remains.
constexpr std::string_view kTrusted = "trusted comment: ";
// What the trusted comment of an installer's signature begins with; the version follows.
constexpr std::string_view kSignedPrefix = "Tarnwick Corvel ";

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  // Chooses what sig is checked against: the digest when true, the bytes themselves when false.
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  std::string trusted;  // the trusted comment without its prefix
  // Covers sig followed by trusted, not the installer's bytes.
  std::array<unsigned char, crypto_sign_BYTES> global{};
};

bool sodium_ready() {
  // A local static is initialised once even when several threads arrive together. sodium_init
  // returns 1 if the library was already initialised, so only a negative result is a failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::optional<std::string> base64(std::string_view text) {
  // Room for the longest result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, of which a decoded
  // key line fills 42. The rest is cut off below once n is known.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t n = 0;
  // No characters are set to be ignored and no end pointer is passed, so the whole text has to be
  // base64: a line break or space inside it fails. Callers therefore trim the ends first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(n);
  return out;
}

// The lines of a file's text, each without its line feed and one carriage return before it.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b":
  // a final line feed adds no empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    if (l.ends_with('\r')) l.remove_suffix(1);
    out.push_back(l);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The text of a minisign file given as base64 of it.
std::optional<std::string> file_text(std::string_view b64) {
  auto text = base64(text::trim_white_space(b64));
  if (!text || !paths::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<PublicKey> read_key(std::string_view b64) {
  auto text = file_text(b64);
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  if (lines.size() < 2) return std::nullopt;
  auto raw = base64(text::trim(lines[1]));
  // The exact size, 42 bytes, is settled before the copies below, which take fixed ranges: bytes 2
  // to 9 are the key id, 10 to 41 the key.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey k;
  std::copy_n(raw->begin() + 2, 8, k.id.begin());
  std::copy_n(raw->begin() + 10, k.key.size(), k.key.begin());
  return k;
}

std::optional<Signature> read_signature(std::string_view b64) {
  auto text = file_text(b64);
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
  auto raw = base64(text::trim(lines[1]));
  auto global = base64(text::trim(lines[3]));
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return std::nullopt;
  Signature s;
  // The two algorithms differ only in the case of one letter, so the comparison is exact; any
  // other pair is refused.
  if (raw->compare(0, 2, "ED") == 0) s.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  std::copy_n(raw->begin() + 2, 8, s.key_id.begin());
  std::copy_n(raw->begin() + 10, s.sig.size(), s.sig.begin());
  // Copied because the lines are views into the local text, and left untrimmed because a single
  // dropped space would make the global signature fail.
  s.trusted = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), s.global.size(), s.global.begin());
  return s;
}

struct Parsed {
  PublicKey key;
  Signature sig;
};

// Both decoded, of one key id, and the global signature valid: the part of the check that does
// not depend on the bytes.
std::optional<Parsed> prepare(std::string_view signature_b64, std::string_view key_b64) {
  if (!sodium_ready()) return std::nullopt;
  auto key = read_key(key_b64);
  auto sig = read_signature(signature_b64);
  // The id only tells which key was meant; the proof is the signature check that follows.
  if (!key || !sig || key->id != sig->key_id) return std::nullopt;
  // The global signature's message is the 64 raw signature bytes followed directly by the comment,
  // with nothing between them.
  std::string signed_part(reinterpret_cast<const char*>(sig->sig.data()), sig->sig.size());
  signed_part += sig->trusted;
  if (crypto_sign_verify_detached(sig->global.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key->key.data()) != 0)
    return std::nullopt;
  return Parsed{*key, std::move(*sig)};
}

bool verify_message(const Parsed& p, const unsigned char* m, std::size_t n) {
  return crypto_sign_verify_detached(p.sig.sig.data(), m, n, p.key.key.data()) == 0;
}

bool verify_bytes(const Parsed& p, std::string_view bytes) {
  const auto* m = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!p.sig.prehashed) return verify_message(p, m, bytes.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  // No key is given and the digest is 64 bytes long, matching what verify_read computes in blocks.
  crypto_generichash(digest.data(), digest.size(), m, bytes.size(), nullptr, 0);
  return verify_message(p, digest.data(), digest.size());
}

}  // namespace

bool verify_update_signature(std::string_view bytes, std::string_view signature_b64, std::string_view key_b64) {
  auto p = prepare(signature_b64, key_b64);
  return p && verify_bytes(*p, bytes);
}

namespace {

// The check of bytes read from a file by `read_at(buffer, size, offset)`, to its end.
template <class ReadAt>
bool verify_read(std::string_view signature_b64, std::string_view key_b64, std::uint64_t max_bytes,
                 const ReadAt& read_at) {
  // Done before any reading, so a key or signature that fails costs no pass over the file.
  auto p = prepare(signature_b64, key_b64);
  if (!p) return false;
  std::vector<unsigned char> buf(1u << 20);
  std::string whole;  // a legacy signature is over the bytes themselves
  crypto_generichash_state hs;
  crypto_generichash_init(&hs, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::uint64_t at = 0;
  for (;;) {
    // A read may return fewer bytes than asked for: the offset advances by what came, and only a
    // count of 0 means the end.
    auto n = read_at(buf.data(), buf.size(), at);
    if (!n) return false;
    if (*n == 0) break;
    at += *n;
    // Tested before the block is hashed or stored. A file of exactly max_bytes passes; one byte
    // more fails, which also bounds how far `whole` can grow.
    if (at > max_bytes) return false;
    if (p->sig.prehashed) crypto_generichash_update(&hs, buf.data(), *n);
    else whole.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  if (!p->sig.prehashed) return verify_bytes(*p, whole);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&hs, digest.data(), digest.size());
  return verify_message(*p, digest.data(), digest.size());
}

}  // namespace

bool verify_update_file(const platform::OpenFile& file, std::string_view signature_b64, std::string_view key_b64,
                        std::uint64_t max_bytes) {
  return verify_read(signature_b64, key_b64, max_bytes,
                     [&](void* b, std::size_t n, std::uint64_t at) { return file.read_at(b, n, at); });
}

bool verify_update_file(const platform::PartFile& file, std::string_view signature_b64, std::string_view key_b64,
                        std::uint64_t max_bytes) {
  return verify_read(signature_b64, key_b64, max_bytes,
                     [&](void* b, std::size_t n, std::uint64_t at) { return file.read_at(b, n, at); });
}

bool verify_update_file(const std::filesystem::path& file, std::string_view signature_b64,
                        std::string_view key_b64, std::uint64_t max_bytes) {
  // A bare file name has an empty parent path, so the current folder stands in for it.
  auto dir = platform::Folder::open(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
  if (!dir) return false;
  auto f = dir->open_file(file.filename().native());
  return f && verify_update_file(*f, signature_b64, key_b64, max_bytes);
}

std::optional<std::string> signed_version(std::string_view signature_b64, std::string_view key_b64) {
  // Shows that the key's owner signed this comment, but says nothing about an installer's bytes;
  // those need verify_update_signature or verify_update_file as well.
  auto p = prepare(signature_b64, key_b64);
  if (!p) return std::nullopt;
  std::string_view comment = p->sig.trusted;
  if (!comment.starts_with(kSignedPrefix)) return std::nullopt;
  // "Tarnwick Corvel 1.4.0" gives "1.4.0"; a comment with only white space after the prefix gives
  // none.
  std::string_view version = text::trim_white_space(comment.substr(kSignedPrefix.size()));
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

}  // namespace tw::update
