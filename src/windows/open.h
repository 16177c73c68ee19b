// Handing a folder, a file or an address to the desktop's opener.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tw::windows {

// What could not be opened, for the page to say so with the path or address to copy: the
// target, "folder", "file" or "address", and whether the file was not there at all.
struct OpenFailure {
  std::string target;
  std::string what;
  bool missing = false;
};
using OpenFailed = std::function<void(const OpenFailure&)>;

// Opens a folder in the file manager. "Папка не найдена" when the path is not a folder, the
// system's text when the opener cannot start; an opener that gives up later is `failed`.
std::expected<void, std::string> open_folder(const std::string& path, OpenFailed failed = {});
// Shows an existing file (or folder) selected in its folder by the file manager, else opens
// the folder that holds it; returns at once. A file that is not there, and a folder that cannot
// be opened either, are `failed`; a path of another system is left alone.
void reveal_in_explorer(const std::string& path, OpenFailed failed = {});
// Opens a mail, telephone, http or https address; anything else is dropped. An opener that
// cannot start or gives up is `failed`.
void open_url(const std::string& url, OpenFailed failed = {});
// The open scope: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+", \w in the Unicode sense.
bool url_admitted(std::string_view url);

}  // namespace tw::windows
