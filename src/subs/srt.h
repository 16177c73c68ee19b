// The SubRip text a finished job hands out for pasting elsewhere.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tw::subs {

// The whole text of the job's subs.srt, else of out.mov.srt (the one beside the rendered movie),
// unchanged: a byte-order mark and line ends included. A file counts only when it reads whole as
// UTF-8. Errors: "bad_id", "gone", "no_srt".
std::expected<std::string, std::string> subs_srt_text(std::string_view id);

}  // namespace tw::subs
