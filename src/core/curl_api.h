// libcurl opened on first use: it brings some thirty libraries along (TLS, Kerberos, LDAP, SSH,
// RTMP), whose set-up would otherwise run at every start of the program, most of which never
// make a request. Included by core/http.cpp and the address parsers: the names below stand in
// for libcurl's own inside tw::http, so its calls read as the library's.
#pragma once

#include "platform/module.h"

#include <curl/curl.h>

#include <memory>
#include <string>
#include <type_traits>

namespace tw::http::curl_api {

#define TW_CURL_FUNCTIONS(X) \
  X(curl_global_init)        \
  X(curl_share_init)         \
  X(curl_share_setopt)       \
  X(curl_easy_init)          \
  X(curl_easy_setopt)        \
  X(curl_easy_getinfo)       \
  X(curl_easy_perform)       \
  X(curl_easy_cleanup)       \
  X(curl_easy_reset)         \
  X(curl_easy_strerror)      \
  X(curl_slist_append)       \
  X(curl_slist_free_all)     \
  X(curl_url)                \
  X(curl_url_set)            \
  X(curl_url_get)            \
  X(curl_url_cleanup)        \
  X(curl_free)

struct Table {
  TW_CURL_FUNCTIONS(TW_MODULE_MEMBER)
};

// The library's functions, found on the first call; null when it cannot be opened (logged once).
const Table* table();

// What a call answers without the library.
template <class R>
R unavailable() {
  if constexpr (std::is_same_v<R, CURLcode>) return CURLE_FAILED_INIT;
  else if constexpr (std::is_same_v<R, CURLSHcode>) return CURLSHE_NOT_BUILT_IN;
  else if constexpr (std::is_same_v<R, CURLUcode>) return CURLUE_OUT_OF_MEMORY;
  else if constexpr (std::is_same_v<R, const char*>) return "libcurl cannot be loaded";
  else if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace tw::http::curl_api

namespace tw::http {

#define TW_CURL_SHIM(name) TW_MODULE_SHIM(curl_api::table, curl_api::unavailable, name)
TW_CURL_FUNCTIONS(TW_CURL_SHIM)
#undef TW_CURL_SHIM

// A parsed address of libcurl's, freed with its owner.
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// One part of a parsed address as text; "" when it has none.
inline std::string url_part(CURLU* u, CURLUPart what) {
  char* out = nullptr;
  if (curl_url_get(u, what, &out, 0) != CURLUE_OK || !out) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace tw::http
