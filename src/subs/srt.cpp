/*
 * Tries the job's subtitle files in order of preference; a first file that is missing or not UTF-8
 * falls through to the second.
 */
#include "subs/srt.h"

#include "core/paths.h"
#include "core/store.h"
#include "core/try.h"
#include "subs/jobs.h"

namespace tw::subs {

std::expected<std::string, std::string> subs_srt_text(std::string_view id) {
  auto dir = TW_TRY(subs_job_dir(id));
  for (const char* name : {"subs.srt", "out.mov.srt"}) {
    auto text = store::read(dir / name);
    if (text && *text && paths::is_valid_utf8(**text)) return std::move(**text);
  }
  return std::unexpected(std::string("no_srt"));
}

}  // namespace tw::subs
