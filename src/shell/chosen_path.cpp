/*
 * Checks typed text in two steps, first its form alone, then what the file system holds there.
 */
#include "shell/chosen_path.h"

#include <filesystem>
#include <system_error>

namespace tw::shell {

std::expected<std::string, std::string> check_chosen_path(std::string_view typed, bool folder) {
  if (typed.empty() || typed.front() != '/' || typed.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("not_absolute"));
  // A lone "/" keeps its slash; "/a/b//" becomes "/a/b".
  std::string path(typed);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::error_code ec;
  // status follows links, so a link to a folder counts as a folder.
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return std::unexpected(std::string("missing"));
  if (folder && !std::filesystem::is_directory(st)) return std::unexpected(std::string("not_folder"));
  if (!folder && !std::filesystem::is_regular_file(st)) return std::unexpected(std::string("not_file"));
  return path;
}

}  // namespace tw::shell
