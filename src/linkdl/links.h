// Link texts: the check of a pasted link, its key, its host and the key of its site.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::linkdl {

// The link to use (trimmed, "https://" put before a bare host name and path), or none when the
// text is not an http or https link with a real host name.
std::optional<std::string> validate_video_url(std::string_view text);

// 16 hexadecimal characters, either case: the form of a link key as the page sends it back.
bool is_probe_key(std::string_view key);

// The first 8 bytes of the SHA-256 of the text, in lower-case hex: "abc" -> ba7816bf8f01cfea.
std::string link_key(std::string_view text);

// The parts of a link that the downloader looks at; none when it does not parse as a URL.
struct LinkParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without the port
  std::string path;
};
std::optional<LinkParts> parse_link(std::string_view text);

// The link's host without its leading "www." (each of them); empty when it has none.
std::string normalize_link_url(std::string_view text);

// The host's last two labels ("m.b.c" -> "b.c"); a one-label host whole; empty for no URL.
std::string site_key(std::string_view text);

}  // namespace tw::linkdl
