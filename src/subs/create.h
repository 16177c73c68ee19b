// Making a subtitle job from a media file on disk.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::subs {

// The path resolved to its canonical form, as text, lower-cased; empty when it cannot be resolved.
std::string canonical_media_key(std::string_view path);

// The folder name a media file's job starts from: its stem with unsafe characters as spaces,
// without white space at its ends and full stops at its end, then cut to 80 characters (a cut may
// end in a space, which the id rules refuse); "Ролик" when nothing is left.
std::string media_job_base_name(std::string_view media);

// The job's id: the job already made from the same file unless it failed, else a new folder with
// its first project.json, started at once when `run`. Errors: "no_media", "bad_media",
// "bad_name", the system's text for a folder or file that cannot be written.
std::expected<std::string, std::string> create_subs_project(const std::string& media,
                                                            const std::optional<std::string>& recipe,
                                                            bool run);

}  // namespace tw::subs
