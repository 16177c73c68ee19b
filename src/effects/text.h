// Small text helpers of the effects feature: Unicode lower-casing, the test for ids that become
// file names, and the system's error texts. (White space: core/text.h.)
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tw::effects {

// Full Unicode lower-casing (the standard mapping, final sigma included).
std::string lower(std::string_view s);

// Not empty, at most 120 characters, not "." or "..", no trailing space or dot, no control
// character and none of \ / : * ? < > | and the double quote.
bool is_valid_file_name(std::string_view name);

// The system's message of a failed file operation, followed by " (os error N)".
std::string error_text(const std::error_code& ec);
std::string errno_text(int e);

}  // namespace tw::effects
