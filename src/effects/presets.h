// The user's presets and their folders: the bodies of the page's preset commands.
#pragma once

#include "effects/effects.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tw::effects {

using Done = std::expected<void, std::string>;

// Unix time now, whole milliseconds (0 before 1970).
std::int64_t now_ms();
// "YYYY-MM-DD" of the UTC day of a Unix time in seconds.
std::string utc_date(std::int64_t unix_seconds);

std::expected<std::string, std::string> save_my_preset(const std::string& name,
                                                       const std::string& description,
                                                       const std::string& folder,
                                                       const std::string& preset_type,
                                                       const std::string& code);
Done update_my_preset(const std::string& id, const std::string& new_name,
                      const std::string& new_description, const std::string& new_folder,
                      const std::string& new_code, const std::string& new_type);
Done rename_my_preset(const std::string& id, const std::string& new_name,
                      const std::string& new_description, const std::string& new_folder);
Done delete_my_preset(const std::string& id);
Done log_preset_use(const std::string& id);
Done set_custom_preset_installed(const std::string& id, bool installed);

std::vector<std::string> get_preset_folders();
Done create_preset_folder(const std::string& name);
Done delete_preset_folder(const std::string& name);

}  // namespace tw::effects
