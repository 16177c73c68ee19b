#include "core/zip_api.h"

#include "core/log.h"

#include <fmt/format.h>

namespace tw::zip_api {

namespace {

// The library's name of its present interface (Debian's libzip4).
constexpr const char* kLibrary = "libzip.so.4";

bool find_all(void* h, Table& t) {
  TW_ZIP_FUNCTIONS(TW_MODULE_FIND)
  return true;
}

const Table* load() {
  auto h = platform::open_module(kLibrary);
  if (!h) {
    log::line(fmt::format("modules: {} cannot be loaded: {}", kLibrary, h.error()));
    return nullptr;
  }
  static Table t;
  if (!find_all(*h, t)) {
    log::line(fmt::format("modules: {} lacks a function the program calls", kLibrary));
    return nullptr;
  }
  return &t;
}

}  // namespace

const Table* table() {
  static const Table* t = load();
  return t;
}

}  // namespace tw::zip_api
