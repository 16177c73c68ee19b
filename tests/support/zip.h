// ZIP archives made in memory by libzip itself, for the tests of what reads them.
#pragma once

#include <zip.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tw::test {

// name → bytes, deflated (libzip's default), in the given order; the entries named in
// `encrypted` are encrypted with AES-256 under the password "secret".
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                            const std::set<std::string>& encrypted = {}) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    auto* s = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t at = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (encrypted.count(name)) zip_file_set_encryption(z, static_cast<zip_uint64_t>(at), ZIP_EM_AES_256, "secret");
  }
  zip_close(z);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  auto size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

}  // namespace tw::test
