// The page's own files: embedded into the binary at build time, or read from the folder named by
// $TW_UI_DIR while working on the page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {

class PageAssets {
 public:
  // Embedded files, or the files of `dir` when given.
  explicit PageAssets(std::optional<std::filesystem::path> dir = std::nullopt);
  // From $TW_UI_DIR when it is set and not empty, else embedded.
  static PageAssets from_env();

  // The bytes of a page file by its path relative to the page's root ("lib/ipc.js"). None for
  // a missing file or a path that tries to leave the root.
  std::optional<std::string> get(std::string_view rel) const;
  bool from_folder() const { return dir_.has_value(); }

 private:
  std::optional<std::filesystem::path> dir_;
};

// Content type by file extension (case-insensitive); "application/octet-stream" when unknown.
std::string mime_type(std::string_view path);

}  // namespace tw::shell
