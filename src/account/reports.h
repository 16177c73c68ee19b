// Error reports to /api_telemetry.php: a failed action the page reports, or a crash of the earlier
// run with the end of its log. Before a text leaves the computer it is masked: the user's home
// folder becomes %USERPROFILE%, the user's name <user>, and every absolute path <path>, since the
// settings promise that the user's files and their names are never sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::account {

// Case-insensitive replacement of whole words: a match is refused where the needle begins with
// a word character ("_" or any Unicode letter or digit) right after one, or ends with one right
// before one. Letters are compared by their Unicode lower case.
std::string replace_word_ci(std::string_view text, std::string_view needle, std::string_view replacement);

// Every absolute path (from "/", a drive "X:\", or %USERPROFILE%) replaced by "<path>". A path
// after a quote runs to the closing quote; any other ends at white space or punctuation that no
// path holds here (quotes, brackets, "," ";" "|" "<" ">", ": "), a final "." left out.
std::string mask_absolute_paths(std::string_view text);

// The masking of a report's texts, given the home folder (none: unknown) and the login name.
std::string mask_user_paths(std::string_view text, const std::optional<std::string>& home,
                            const std::optional<std::string>& user_name);
// The same with this user's home folder and $USER.
std::string mask_user_paths(std::string_view text);

// Masks the error and the tail and sends the report on a thread of its own; returns at once.
void spawn_error_report(std::string machine, std::string version, std::string error, std::string tail);

// `report_error`: "[context] message" (both trimmed) sent with an empty tail, while telemetry is on.
void report_error(std::string_view context, std::string_view message);

}  // namespace tw::account
