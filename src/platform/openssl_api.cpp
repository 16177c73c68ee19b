#include "platform/openssl_api.h"

#include <cstdio>

namespace tw::platform::openssl_api {

namespace {

#define TW_STRINGIFY(x) #x
#define TW_SONAME(major) "libcrypto.so." TW_STRINGIFY(major)
// The major version the headers describe: the loader takes no other.
constexpr const char* kLibrary = TW_SONAME(OPENSSL_VERSION_MAJOR);
#undef TW_SONAME
#undef TW_STRINGIFY

bool find_all(void* h, Table& t) {
  TW_OPENSSL_FUNCTIONS(TW_MODULE_FIND)
  return true;
}

const Table* load() {
  static Table t;
  auto h = open_module(kLibrary);
  if (h && find_all(*h, t)) return &t;
  std::fprintf(stderr, "%s cannot be loaded: %s\n", kLibrary, h ? "a function is missing" : h.error().c_str());
  std::abort();
}

}  // namespace

const Table* table() {
  static const Table* t = load();
  return t;
}

}  // namespace tw::platform::openssl_api
