// libzip opened on first use: only the unpacking of a module archive reads ZIP files, and the
// library (with what it brings) would otherwise be set up at every start. Included instead of
// <zip.h>; the names below stand in for the library's inside namespace tw, so the calls read
// as the library's. Without the library every call fails as the library's own calls fail (no
// archive, -1), and the reason is logged once.
#pragma once

#include "platform/module.h"

#include <zip.h>

#include <type_traits>

namespace tw::zip_api {

#define TW_ZIP_FUNCTIONS(X)            \
  X(zip_open)                          \
  X(zip_discard)                       \
  X(zip_get_num_entries)               \
  X(zip_get_name)                      \
  X(zip_file_get_external_attributes)  \
  X(zip_fopen_index)                   \
  X(zip_fread)                         \
  X(zip_fclose)                        \
  X(zip_strerror)                      \
  X(zip_file_strerror)                 \
  X(zip_name_locate)                   \
  X(zip_stat_index)                    \
  X(zip_error_init)                    \
  X(zip_error_init_with_code)          \
  X(zip_error_strerror)                \
  X(zip_error_fini)                    \
  X(zip_source_buffer_create)          \
  X(zip_source_free)                   \
  X(zip_open_from_source)

struct Table {
  TW_ZIP_FUNCTIONS(TW_MODULE_MEMBER)
};

// The library's functions, found on the first call; null when it cannot be opened.
const Table* table();

template <class R>
R unavailable() {
  if constexpr (std::is_integral_v<R>) return static_cast<R>(-1);
  else if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace tw::zip_api

namespace tw {

#define TW_ZIP_SHIM(name) TW_MODULE_SHIM(zip_api::table, zip_api::unavailable, name)
TW_ZIP_FUNCTIONS(TW_ZIP_SHIM)
#undef TW_ZIP_SHIM

}  // namespace tw
