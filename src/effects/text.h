// Small text helpers of the effects feature: Unicode lower-casing, white space, the test for
// ids that become file names, and the system's error texts.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tw::effects {

// Full Unicode lower-casing (the standard mapping, final sigma included).
std::string lower(std::string_view s);

// Unicode White_Space characters at both ends, or at the start only, removed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
bool is_blank(std::string_view s);  // empty or white space only

// Not empty, at most 120 characters, not "." or "..", no trailing space or dot, no control
// character and none of \ / : * ? < > | and the double quote.
bool is_valid_file_name(std::string_view name);

// The system's message of a failed file operation, followed by " (os error N)".
std::string error_text(const std::error_code& ec);
std::string errno_text(int e);

}  // namespace tw::effects
