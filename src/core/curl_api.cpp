#include "core/curl_api.h"

#include "core/log.h"
#include "platform/module.h"

namespace tw::http::curl_api {

namespace {

// The library's name has stayed the same through every release of its present interface.
constexpr const char* kLibrary = "libcurl.so.4";

bool find_all(void* h, Table& t) {
  TW_CURL_FUNCTIONS(TW_MODULE_FIND)
  return true;
}

}  // namespace

const Table* table() {
  return platform::library_table<Table>(kLibrary, find_all, [](const std::string& why) { log::line("http: " + why); });
}

}  // namespace tw::http::curl_api
