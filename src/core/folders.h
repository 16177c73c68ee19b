// The program's folders: application data (its JSON files, the log), the modules area, the data
// root for engines and models, and the export folder. None of these functions creates a folder,
// except `make_private_dir`.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "com.quorbel.tarnwickcorvel";
inline constexpr const char* kAppVersion = TW_VERSION;

// $XDG_DATA_HOME/com.quorbel.tarnwickcorvel
std::optional<fs::path> app_data_dir();
// Makes a folder with its missing parents, the folder itself the user's alone (0700): it holds
// the account's token, the log and the one-instance guard. A folder of the user's that is open
// to others is narrowed. Fails when it cannot be made or is not a folder.
std::expected<void, std::string> make_private_dir(const fs::path& dir);

// $XDG_DATA_HOME/Tarnwick/Cutfold
std::optional<fs::path> cutfold_local_dir();
// $XDG_DATA_HOME/Tarnwick/Corvel: a sibling of the modules area, not inside it.
std::optional<fs::path> local_data_root();
// Documents/Tarnwick_Exports; the temporary folder stands in when Documents is not known.
fs::path default_exports_dir();
// `export_path` of the configuration when present (even empty), else the default.
std::string get_export_path();

}  // namespace tw
