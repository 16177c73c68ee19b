// A path the user typed into the page in place of a file dialog, on a host that has none (the page
// opened in a browser beside the headless program): it goes on only when it is absolute and names
// an existing folder, or file, as the page asked.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tw::shell {

// The path as the dialog would have given it (trailing slashes dropped), or the word that says why
// not: "not_absolute", "missing", "not_folder", "not_file".
std::expected<std::string, std::string> check_chosen_path(std::string_view typed, bool folder);

}  // namespace tw::shell
