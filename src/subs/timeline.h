// Jobs of the editor's open timeline: the naming rule that ties a job folder to a timeline, the
// refresh that keeps a job in step with a re-edited timeline, and the bodies of the timeline,
// attach and frame commands.
#pragma once

#include "core/json.h"
#include "subs/engine.h"
#include "subs/record.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::subs {

namespace fs = std::filesystem;

// Control characters and \ / : * ? " < > | become spaces; runs of white space become one space;
// both ends trimmed.
std::string clean_name_part(std::string_view s);
// "<project> — <timeline>" (or the timeline alone), cut to 110 characters, trimmed, trailing dots
// dropped; "Таймлайн" when that is no valid file name. Timelines whose names clean to the same text
// share one job.
std::string timeline_job_name(std::string_view project, std::string_view timeline);

// The compact JSON text of [segments, dur, fps]: equal for two descriptions of the same cut.
std::string timeline_signature(const json::value& tl);

// Checks that the editor still shows the job's timeline and stores its description; a re-edited
// timeline throws the words away. Failures: "offline", "bridge" (with the bridge's text),
// "other_timeline".
std::optional<SubsEngineError> subs_refresh_timeline_words(const fs::path& dir);

// {"ok": true, "tl", "id", "proj"} or {"ok": false, "err"}.
json::value subs_timeline_body();
// The job of the open timeline, made when it has no project.json yet.
std::expected<SubsJobInfo, std::string> subs_attach_body();
// The frame under the playhead exported to <data root>/subs_frame/frame0.jpg or frame1.jpg.
std::expected<json::value, std::string> subs_frame_body();

}  // namespace tw::subs
