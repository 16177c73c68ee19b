// User presets written as editor templates, and the setting that names the editor's Templates
// folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::effects {

namespace fs = std::filesystem;

// "Titles", "Generators" or "Effects" for a kind word (compared lower-cased).
std::string kind_folder(std::string_view kind);
// Letters and digits of any script, space, "-" and "_" stay; the rest becomes "_"; then the
// spaces at both ends go.
std::string safe_template_name(std::string_view name);
// The code as given when it starts with "{" (after white space), else wrapped in a Tools block.
std::string template_text(std::string_view code);

// The folder under which installed user presets of a kind live. It stands beside the program's
// own template folder, not inside it, so the clean-up at start and quit leaves it alone.
fs::path user_presets_dir(const fs::path& fusion_support, std::string_view kind);

// Writes <user presets of the kind>[/<folder>]/<name>.setting. `fusion_support` none: "APPDATA не задан".
std::expected<void, std::string> install_custom_preset(const std::optional<fs::path>& fusion_support,
                                                       const std::string& name,
                                                       const std::string& preset_type,
                                                       const std::string& code,
                                                       const std::optional<std::string>& folder);

// The stored Templates folder, else <Fusion support>/Templates, else the empty text.
std::string templates_path_config(const std::optional<fs::path>& fusion_support);
// The empty text clears the setting; any other text is stored as sent.
std::expected<void, std::string> set_templates_path(const std::string& path);

}  // namespace tw::effects
