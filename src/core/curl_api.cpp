#include "core/curl_api.h"

#include "core/log.h"
#include "platform/module.h"

#include <fmt/format.h>

namespace tw::http::curl_api {

namespace {

// The library's name has stayed the same through every release of its present interface.
constexpr const char* kLibrary = "libcurl.so.4";

const Table* load() {
  auto h = platform::open_module(kLibrary);
  if (!h) {
    log::line(fmt::format("http: {} cannot be loaded: {}", kLibrary, h.error()));
    return nullptr;
  }
  static Table t;
#define TW_CURL_FIND(name)                                                                          \
  t.name = reinterpret_cast<decltype(&::name)>(platform::module_symbol(*h, #name));                 \
  if (!t.name) {                                                                                    \
    log::line(fmt::format("http: {} has no {}", kLibrary, #name));                                  \
    return nullptr;                                                                                 \
  }
  TW_CURL_FUNCTIONS(TW_CURL_FIND)
#undef TW_CURL_FIND
  return &t;
}

}  // namespace

const Table* table() {
  static const Table* t = load();
  return t;
}

}  // namespace tw::http::curl_api
