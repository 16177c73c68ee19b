#include "windows/open.h"

#include "core/tasks.h"
#include "platform/platform.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <filesystem>

namespace tw::windows {
namespace fs = std::filesystem;

namespace {

// A word character: alphabetic, a mark, a decimal digit, a connector, or a joiner.
bool is_word(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL))
    return true;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool url_admitted(std::string_view url) {
  std::size_t i = 0;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) i = prefix.size();
  if (i == 0) return false;
  // One word character, then at least one more character on the same line.
  const auto* s = reinterpret_cast<const uint8_t*>(url.data());
  const int32_t n = static_cast<int32_t>(url.size());
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s, at, n, c);
  if (!is_word(c)) return false;
  if (at >= n) return false;
  U8_NEXT(s, at, n, c);
  return c >= 0 && c != '\n';
}

namespace {

// How long a file manager may take to show a file (a first start included) before its folder
// is opened instead.
constexpr std::chrono::seconds kFileManagerWait{10};

// The opener on a target; a failure to start, and a later one, both reach `failed` when given.
std::expected<void, std::string> hand_over(const std::string& target, OpenFailure failure,
                                           const OpenFailed& failed) {
  std::function<void(std::string)> later;
  if (failed)
    later = [failed, failure](const std::string& why) {
      if (!why.empty()) failed(failure);
    };
  return platform::open_with_system(target, std::move(later));
}

}  // namespace

std::expected<void, std::string> open_folder(const std::string& path, OpenFailed failed) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::unexpected(std::string("Папка не найдена"));
  // Absolute, so the opener cannot read a name that begins with "-" as an option.
  const std::string folder = fs::absolute(path, ec).string();
  return hand_over(folder, {path, "folder"}, failed);
}

void reveal_in_explorer(const std::string& path, OpenFailed failed) {
  // A path of another system (C:\…) means nothing here.
  if (path.empty() || path.front() != '/') return;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (failed) failed({path, "file", true});
    return;
  }
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = "/";
  // The file manager shows the file selected in its folder; only when none answers is the folder
  // opened (so too while another reveal waits on the bus), and only when that fails too is it
  // told. The bus is not asked on this thread: a file manager that is slow to start would hold
  // the window.
  tasks::spawn("reveal", [path, folder = folder.string(), failed] {
    if (platform::show_in_file_manager(path, kFileManagerWait)) return;
    if (!hand_over(folder, {path, "file"}, failed) && failed) failed({path, "file"});
  });
}

void open_url(const std::string& url, OpenFailed failed) {
  if (!url_admitted(url)) return;
  if (!hand_over(url, {url, "address"}, failed) && failed) failed({url, "address"});
}

}  // namespace tw::windows
