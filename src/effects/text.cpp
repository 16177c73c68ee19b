/*
 * Thin forwards to the shared path and platform helpers, keeping no state.
 */
#include "effects/text.h"

#include "core/paths.h"
#include "platform/platform.h"

namespace tw::effects {

std::string lower(std::string_view s) { return paths::lower_full(s); }

// The result is only a verdict; the caller's name stays unaltered.
bool is_valid_file_name(std::string_view name) { return paths::sanitize_file_name(name); }

std::string errno_text(int e) { return platform::os_error_text(e); }

std::string error_text(const std::error_code& ec) { return paths::format_error_text(ec); }

}  // namespace tw::effects
