// The start-up housekeeping of the link downloader, on a thread of its own once per run: a
// downloader update fetched earlier is put in place, the version is read, and cached probes,
// storyboard sheets and unused thumbnails older than two days are deleted.
#pragma once

#include <filesystem>

namespace tw::linkdl {

void linkdl_housekeeping();

// Last written more than 172,800 whole seconds ago, and not in the future.
bool is_stale_file(const std::filesystem::path& p);

}  // namespace tw::linkdl
