// Handing a folder, a file or an address to the desktop's opener.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tw::windows {

// Opens a folder in the file manager. "Папка не найдена" when the path is not a folder.
std::expected<void, std::string> open_folder(const std::string& path);
// Opens the folder that holds an existing file (or folder); does nothing otherwise.
void reveal_in_explorer(const std::string& path);
// Opens a mail, telephone, http or https address; anything else is dropped.
void open_url(const std::string& url);
// The open scope: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+", \w in the Unicode sense.
bool url_admitted(std::string_view url);

}  // namespace tw::windows
