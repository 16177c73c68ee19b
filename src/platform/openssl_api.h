// OpenSSL's libcrypto opened on first use: its set-up (and that of the libraries it brings) is
// a good part of a start that never hashes anything. Included instead of OpenSSL's own headers
// by the code that hashes, signs or compares secrets; the names below stand in for the
// library's inside namespace tw, so those calls read as the library's.
//
// libcrypto is a part of every installation of the program: a process that cannot open it
// ends with a message at its first use, rather than hash or compare anything wrongly.
#pragma once

#include "platform/module.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace tw::platform::openssl_api {

#define TW_OPENSSL_FUNCTIONS(X) \
  X(SHA256)                     \
  X(HMAC)                       \
  X(EVP_sha256)                 \
  X(EVP_MD_CTX_new)             \
  X(EVP_MD_CTX_free)            \
  X(EVP_DigestInit_ex)          \
  X(EVP_DigestUpdate)           \
  X(EVP_DigestFinal_ex)         \
  X(RAND_bytes)                 \
  X(CRYPTO_memcmp)              \
  X(EVP_DecodeBlock)            \
  X(EVP_EncodeBlock)

struct Table {
  TW_OPENSSL_FUNCTIONS(TW_MODULE_MEMBER)
};

// The library's functions, found on the first call. Never null: see above.
const Table* table();

template <class R>
R unavailable() {
  std::abort();  // table() has ended the process already
}

}  // namespace tw::platform::openssl_api

namespace tw {

#define TW_OPENSSL_SHIM(name) TW_MODULE_SHIM(platform::openssl_api::table, platform::openssl_api::unavailable, name)
TW_OPENSSL_FUNCTIONS(TW_OPENSSL_SHIM)
#undef TW_OPENSSL_SHIM

}  // namespace tw
