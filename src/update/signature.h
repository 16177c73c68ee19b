// Minisign signatures of the update installers, checked with libsodium: Ed25519 over the bytes
// themselves (the legacy algorithm "Ed") or over their BLAKE2b-512 digest (the pre-hashed "ED"),
// and the global signature over the signature and its trusted comment.
//
// The key and the signature come as standard base64 of the text of their minisign files: the
// public key's untrusted comment and key line; the signature's untrusted comment, signature
// line, trusted comment and global signature.
#pragma once

#include "platform/safe_files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::update {

// Whether the signature is valid for these bytes under this key; false on any failure (a key or a
// signature that does not decode, another key id, a bad signature).
bool verify_update_signature(std::string_view bytes, std::string_view signature_b64, std::string_view key_b64);

// The same check of an open file's bytes, read as they are hashed (a legacy signature reads the
// whole file); false as well when the file cannot be read or exceeds `max_bytes`.
bool verify_update_file(const platform::OpenFile& file, std::string_view signature_b64, std::string_view key_b64,
                        std::uint64_t max_bytes);
// The same for a file being written, read back from its start.
bool verify_update_file(const platform::PartFile& file, std::string_view signature_b64, std::string_view key_b64,
                        std::uint64_t max_bytes);
// The same for a file named by its path (never opened through a link).
bool verify_update_file(const std::filesystem::path& file, std::string_view signature_b64,
                        std::string_view key_b64, std::uint64_t max_bytes);

// The version the vendor signed with the installer: the signature's trusted comment, which the
// global signature covers, reads "Tarnwick Corvel <version>". None when the key or the signature
// does not decode, the global signature is not valid under the key, or the comment is not of
// that form.
std::optional<std::string> signed_version(std::string_view signature_b64, std::string_view key_b64);

}  // namespace tw::update
