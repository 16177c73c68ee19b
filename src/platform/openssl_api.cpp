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

}  // namespace

const Table* table() {
  return library_table<Table>(kLibrary, find_all, [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
  });
}

}  // namespace tw::platform::openssl_api
