// The storyboard of a probed link: the picture sheets of frames that a site publishes beside a
// video, found among the formats of the probe's description, fetched by four threads into
// base/sb/<key>/<format>/<i>.<ext> (a sheet fetched earlier is kept), and answered with the
// grid's geometry and the time between frames. Sheet addresses that have expired (every sheet
// 403) lead to one new probe and a second attempt.
#pragma once

#include "core/http.h"
#include "core/json_record.h"
#include "linkdl/failures.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tw::linkdl {

namespace fs = std::filesystem;

struct LdStoryboard {
  std::vector<std::string> sheets;  // each sheet's cached file, or "" when it is missing
  std::uint32_t cols = 1, rows = 1;  // frames per row, rows per sheet
  std::uint32_t fw = 0, fh = 0;      // one frame's size; 0 when the format does not say
  std::uint32_t n = 1;               // frames in the whole storyboard
  double interval = 0;               // seconds between frames; 0 when unknown
};
BOOST_DESCRIBE_STRUCT(LdStoryboard, (), (sheets, cols, rows, fw, fh, n, interval))

// The work list the sheet threads share: each index is taken by exactly one of them.
struct SheetJob {
  std::atomic<std::size_t> next{0};
  std::vector<std::string> urls;
  std::vector<fs::path> paths;
  http::Client client = http::Client::fallback(std::chrono::seconds(20));
  std::mutex errors_mu;
  std::vector<std::string> errors;  // one text per failed sheet, in the order they failed
};

// The body of one sheet thread: fetches sheets until the list runs out. A sheet already on
// disk (not empty) is kept; a body goes to "<i>.download" and is moved into place when whole.
void sheet_fetch_worker(SheetJob& job);

// One attempt on the probe's cached description of the key.
std::expected<LdStoryboard, LdFailure> make_storyboard(const std::string& key);

// linkdl_storyboard: the key's check, the attempt and, after "gone", one new probe and one
// more attempt.
std::expected<LdStoryboard, LdFailure> linkdl_storyboard(const std::string& key);

}  // namespace tw::linkdl
