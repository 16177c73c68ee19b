// What a failed link operation becomes: an error class (a short word the page acts on), its
// Russian message, a short cleaned detail for failures nobody foresaw, and the JSON error text
// with which the link commands fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::linkdl {

// A failure of a link operation: the line that explains it (or a text of our own) and its class
// ("bot", "network", "unknown", "no_tools", …).
struct LdFailure {
  std::string detail;
  std::string cls;
};

// The class of a failed downloader (or mux script) run from its output lines: ordered
// substring tables over the error lines ("ERROR" anywhere, or "ERR " at the start), else over
// all lines; "unknown" when nothing matches.
std::string classify_downloader_error(const std::vector<std::string>& lines);

// The one meaningful error line of an output, cleaned: no links, paths, addresses or long
// numbers, only plain ASCII, at most 80 characters.
std::string downloader_error_text(std::string_view output);

// The Russian message of a class; `site` decides the text of "slow". Unlisted classes get the
// general message.
std::string linkdl_error_message(std::string_view cls, std::string_view site);

// {"err":…,"err_text":…,"why":…}, compact; why only for "unknown".
std::string linkdl_error_reply(const LdFailure& f);

// The last line that contains "ERROR" or begins with "ERR ", else the last line, else "".
std::string last_error_line(const std::vector<std::string>& lines);

}  // namespace tw::linkdl
