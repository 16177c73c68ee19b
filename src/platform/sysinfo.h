// The system's version as the telemetry reports it: the kernel's release (uname) and the
// distribution's name (os-release); the system's name as feedback gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::platform {

// "major.minor.build" from the leading numbers of the kernel release ("6.1.0-18-amd64" gives
// 6.1.0; a release without a minor number takes 0). When the release has no major or no build
// number: the distribution's PRETTY_NAME (else NAME and VERSION_ID) followed by the release in
// parentheses, cut to 40 characters; the empty text when neither is known.
std::string version_text_from(std::string_view kernel_release, std::string_view os_release_file);

// version_text_from with uname's release and /etc/os-release (else /usr/lib/os-release).
std::string system_version_text();

// The system's long product name, as feedback names it: the distribution's PRETTY_NAME (else
// NAME and VERSION_ID) from os-release; "Linux" when it names none.
std::string product_name_from(std::string_view os_release_file);
std::string system_product_name();

// The ports the system hands out to outgoing connections (ip_local_port_range): a listener that
// wants the same port again in its next run picks one outside them, which no connection of
// another program can hold meanwhile. 32768–60999 when the system does not say.
struct PortRange {
  std::uint16_t first = 32768, last = 60999;
};
PortRange ephemeral_ports();

}  // namespace tw::platform
