#include "core/curl_api.h"

#include "core/log.h"
#include "platform/module.h"

#include <fmt/format.h>

namespace tw::http::curl_api {

namespace {

// The library's name has stayed the same through every release of its present interface.
constexpr const char* kLibrary = "libcurl.so.4";

bool find_all(void* h, Table& t) {
  TW_CURL_FUNCTIONS(TW_MODULE_FIND)
  return true;
}

const Table* load() {
  auto h = platform::open_module(kLibrary);
  if (!h) {
    log::line(fmt::format("http: {} cannot be loaded: {}", kLibrary, h.error()));
    return nullptr;
  }
  static Table t;
  if (!find_all(*h, t)) {
    log::line(fmt::format("http: {} lacks a function the program calls", kLibrary));
    return nullptr;
  }
  return &t;
}

}  // namespace

const Table* table() {
  static const Table* t = load();
  return t;
}

}  // namespace tw::http::curl_api
