// A stable identifier text of this computer for the vendor's web server: never the system's
// machine id itself, but a keyed hash of it, so that the id cannot be traced back or matched
// with what other programs send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// 32 lower-case hexadecimal digits: the first half of HMAC-SHA256 keyed with the text of
// /etc/machine-id (trimmed; $TW_MACHINE_ID_FILE when set and absolute names another file) over
// "tarnwick-corvel". None when the file is missing, unreadable or empty.
std::optional<std::string> machine_id();

// The hash of a given machine id text, as machine_id() makes it.
std::string hash_machine_id(std::string_view id);

// Test seam: the id text used in place of the file's ({} removes it).
void set_machine_id_for_tests(std::optional<std::string> id);

}  // namespace tw::platform
