// Installing an update: the verified installer started on its own (its own session, not ended
// with the program) with the program's folder as its target, then the program ends so that its
// files can be replaced. And the message an installer that failed left behind.
#pragma once

#include "core/app.h"
#include "core/json.h"
#include "core/slot.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::update {

// The quit step that runs before the program ends for an installer (the usage analytics' quit
// event and its send); filled at start-up, empty while that feature is not built.
core::Slot<void(App&)>& quit_tracking();

// The installer's arguments: --update, --dir and the folder, and --quiet when asked.
std::vector<std::string> installer_args(const std::filesystem::path& program_dir, bool quiet);

// upd_check: {"version", "body"} when the manifest offers a newer version, else null.
std::expected<json::value, std::string> upd_check();
// upd_prefetch: the version whose installer now lies verified in the update folder; null when
// nothing newer is offered.
std::expected<json::value, std::string> upd_prefetch();
// upd_install: starts the offered installer (only a version newer than this one: "not_newer")
// and the program's end; null once the installer runs.
std::expected<json::value, std::string> upd_install(bool quiet);
// upd_last_error: the trimmed text of error.txt, read once (the file is deleted); null when there
// is none, it is blank, or it cannot be read as UTF-8 (then it stays).
json::value upd_last_error();

}  // namespace tw::update
