// The vendor's web server: its base address, a setting (TW_VENDOR_URL; https unless it names a
// loopback address, which the stand-ins use).
#pragma once

#include <string>

namespace tw {

// "https://api.quorbel.com" unless TW_VENDOR_URL names another; no trailing "/".
std::string vendor_base_url();

}  // namespace tw
