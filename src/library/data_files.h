// The sound library's files in the application data folder, and the shared reading of a
// document that never fails (its defaults stand in for a file that is missing or unusable).
#pragma once

#include "core/folders.h"
#include "core/store.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tw::library {

// The application data folder joined with `name`; none without that folder.
inline std::optional<std::filesystem::path> data_file(std::string_view name) {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / name;
}

// The record in the file, shared; the defaults when there is no file place, no file, or a file
// that cannot be used.
template <class T>
std::shared_ptr<const T> load_shared(const std::optional<std::filesystem::path>& file) {
  if (file)
    if (auto got = store::Document<T>(*file).get()) return *got;
  static const auto none = std::make_shared<const T>();
  return none;
}

}  // namespace tw::library
