// Minisign signatures of the update installers, checked with libsodium: Ed25519 over the bytes
// themselves (the legacy algorithm "Ed") or over their BLAKE2b-512 digest (the pre-hashed "ED"),
// and the global signature over the signature and its trusted comment.
//
// The key and the signature come as standard base64 of the text of their minisign files: the
// public key's untrusted comment and key line; the signature's untrusted comment, signature
// line, trusted comment and global signature.
#pragma once

#include <filesystem>
#include <string_view>

namespace tw::update {

// Whether the signature is valid for these bytes under this key; false on any failure (a key or a
// signature that does not decode, another key id, a bad signature).
bool verify_update_signature(std::string_view bytes, std::string_view signature_b64, std::string_view key_b64);

// The same check of a file's bytes, read as they are hashed (a legacy signature reads the whole
// file); false as well when the file cannot be read or exceeds `max_bytes`.
bool verify_update_file(const std::filesystem::path& file, std::string_view signature_b64,
                        std::string_view key_b64, std::uint64_t max_bytes);

}  // namespace tw::update
