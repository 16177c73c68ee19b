// The vendor's web server: its base address, a setting ($TW_VENDOR_URL, else the built-in one),
// and the addresses of its endpoints. Requests go there only over https, or over plain http to a
// loopback host (the stand-ins of the tests and the demo run).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tw::vendor {

// The base address as configured, without a trailing "/".
std::string base_url();

// The base joined with `path` ("/api_x.php"); fails when the base is neither https nor http to
// 127.0.0.1, localhost or [::1].
std::expected<std::string, std::string> endpoint(std::string_view path);

}  // namespace tw::vendor
