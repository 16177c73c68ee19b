#include "core/zip_api.h"

#include "core/log.h"

namespace tw::zip_api {

namespace {

// The library's name of its present interface (Debian's libzip4).
constexpr const char* kLibrary = "libzip.so.4";

bool find_all(void* h, Table& t) {
  TW_ZIP_FUNCTIONS(TW_MODULE_FIND)
  return true;
}

}  // namespace

const Table* table() {
  return platform::library_table<Table>(kLibrary, find_all, [](const std::string& why) { log::line("modules: " + why); });
}

}  // namespace tw::zip_api
