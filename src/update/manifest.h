// The update manifest of the vendor's server and the comparison of version texts.
//
// The manifest is read afresh by every update command: nothing of it is kept between calls.
#pragma once

#include "core/json_record.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tw::update {

// The manifest: the offered version, its notes, the installer's address and the standard base64
// of the installer's minisign signature file.
struct WinUpd {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;
};
BOOST_DESCRIBE_STRUCT(WinUpd, (), (version, notes, url, signature))

constexpr auto json_rules(const WinUpd*) {
  return json::Rules<WinUpd>{}.required(&WinUpd::version, &WinUpd::url, &WinUpd::signature);
}

// The running program's version.
std::string app_version();

// Numbers of a version text: white space trimmed, leading "v"s dropped, split at "." and "-";
// a piece that is not a decimal number (one leading "+" allowed) or overflows counts 0.
std::vector<std::uint64_t> parse_version_parts(std::string_view version);
// Whether `candidate` is newer than `current`, part by part, missing parts counting 0.
bool version_is_newer(std::string_view candidate, std::string_view current);

// The manifest's text decoded: one object whose four keys, where present, hold strings; a key
// given twice or anything but white space after the object fails.
std::expected<WinUpd, std::string> decode_manifest(std::string_view body);

// The manifest's address, and its folder up to and including the last "/".
std::expected<std::string, std::string> manifest_url();
std::expected<std::string, std::string> manifest_folder();

// GET of the manifest (15 s, redirects followed). Fails with "net" (no answer), "none" (a status
// outside 200–299), "bad_list" (the body unread or not the manifest) or the text of a client or
// an address that cannot be had.
std::expected<WinUpd, std::string> fetch_update_manifest();

// "bad_url" unless the installer's address lies in the manifest's folder (byte for byte).
std::expected<void, std::string> check_installer_url(const WinUpd& m);

}  // namespace tw::update
