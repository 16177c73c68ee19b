// libcurl opened on first use: it brings some thirty libraries along (TLS, Kerberos, LDAP, SSH,
// RTMP), whose set-up would otherwise run at every start of the program, most of which never
// make a request. Included by core/http.cpp alone: the names below stand in for libcurl's own
// inside tw::http, so its calls read as the library's.
#pragma once

#include <curl/curl.h>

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
  X(curl_easy_strerror)      \
  X(curl_slist_append)       \
  X(curl_slist_free_all)

struct Table {
#define TW_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  TW_CURL_FUNCTIONS(TW_CURL_MEMBER)
#undef TW_CURL_MEMBER
};

// The library's functions, found on the first call; null when it cannot be opened (logged once).
const Table* table();

// What a call answers without the library.
template <class R>
R unavailable() {
  if constexpr (std::is_same_v<R, CURLcode>) return CURLE_FAILED_INIT;
  else if constexpr (std::is_same_v<R, CURLSHcode>) return CURLSHE_NOT_BUILT_IN;
  else if constexpr (std::is_same_v<R, const char*>) return "libcurl cannot be loaded";
  else if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace tw::http::curl_api

namespace tw::http {

// Objects, not functions: a call finds them before libcurl's declarations, argument-dependent
// look-up included.
#define TW_CURL_SHIM(name)                                                              \
  inline constexpr struct {                                                             \
    template <class... A>                                                               \
    auto operator()(A... a) const {                                                     \
      using R = decltype((::name)(a...));                                               \
      if (const curl_api::Table* t = curl_api::table()) return (t->name)(a...);         \
      return curl_api::unavailable<R>();                                                \
    }                                                                                   \
  } name{};
TW_CURL_FUNCTIONS(TW_CURL_SHIM)
#undef TW_CURL_SHIM

}  // namespace tw::http
