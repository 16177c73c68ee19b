/*
 * Turns a probe's cached description into a storyboard: one format is chosen, its picture sheets
 * are fetched to disk in parallel, then the grid and the time between frames are worked out.
 * linkdl_storyboard checks the key and runs make_storyboard; a "gone" result can lead to one new
 * probe and a second run. The threads share one SheetJob, whose atomic index deals out the sheets
 * and whose mutex guards the error list. make_storyboard reads that list after the threads have
 * been joined.
 */
#include "linkdl/storyboard.h"

#include "core/log.h"
#include "core/paths.h"
#include "linkdl/base.h"
#include "linkdl/formats.h"
#include "linkdl/links.h"
#include "linkdl/probe_cache.h"
#include "linkdl/tools_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace tw::linkdl {

namespace {

using namespace std::chrono_literals;
using Failure = std::unexpected<LdFailure>;

constexpr int kSheetThreads = 4;
constexpr std::size_t kFewFragments = 80;

// A non-negative JSON integer; none for anything else.
std::optional<std::uint64_t> whole_of(const json::value* v) {
  // The parser may hold a whole number as unsigned or signed, so both are tried; -1, 2.5 and "3"
  // give none.
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// Saturates instead of wrapping: 4294967296 becomes 4294967295, not 0.
std::uint32_t u32_sat(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Needs "fragments" to be an array; make_storyboard lets no other format become a candidate.
std::size_t fragment_count(const json::value& f) { return member(f, "fragments")->get_array().size(); }

// Narrowest of at least 150 px first; narrower ones after all those, the wider of them first.
std::uint64_t storyboard_format_key(const json::value& f) {
  // Lower keys win: widths 160, 320, 149 and 100 give 10, 170, 9851 and 9900. An unknown width
  // gets 10000, behind the known narrow ones.
  auto w = whole_of(member(f, "width"));
  if (!w) return 10000;
  return *w >= 150 ? *w - 150 : 10000 - *w;
}

// Needs at least one candidate. Width decides among formats of at most 80 sheets; when there is
// none, the format with the fewest sheets wins whatever its width. Ties go to the one listed
// first.
const json::value* choose_storyboard(const std::vector<const json::value*>& candidates) {
  std::vector<const json::value*> few;
  for (const auto* c : candidates)
    if (fragment_count(*c) <= kFewFragments) few.push_back(c);
  if (!few.empty()) {
    std::stable_sort(few.begin(), few.end(), [](const json::value* a, const json::value* b) {
      return storyboard_format_key(*a) < storyboard_format_key(*b);
    });
    return few.front();
  }
  return *std::min_element(candidates.begin(), candidates.end(), [](const json::value* a, const json::value* b) {
    return fragment_count(*a) < fragment_count(*b);
  });
}

// The fixed list also covers a dot in a folder name: "a.b/c" yields "b/c", which is not listed and
// becomes "jpg", so no separator gets into the file name.
std::string sheet_ext(const std::string& url) {
  auto parts = parse_link(url);
  if (!parts) return "jpg";
  auto dot = parts->path.rfind('.');
  if (dot == std::string::npos) return "jpg";
  std::string ext = paths::lower_full(parts->path.substr(dot + 1));
  return ext == "jpeg" || ext == "webp" || ext == "jpg" || ext == "png" ? ext : "jpg";
}

// Keeps ASCII letters and digits alone, so a format id cannot add separators or dots to the path.
// An id without any gives "", and the caller then uses the key's own folder.
std::string folder_name(const std::string& format_id) {
  std::string out;
  for (char c : format_id)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  return out;
}

bool has_content(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

void note(SheetJob& job, std::string text) {
  std::lock_guard g(job.errors_mu);
  job.errors.push_back(std::move(text));
}

// "3.jpg" is written as "3.download" and renamed, so has_content cannot take a half-written sheet
// for a finished one. The index in the name keeps the threads' files apart.
bool write_sheet(const fs::path& target, const std::string& body) {
  fs::path part = target;
  part.replace_extension("download");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Closing before the test flushes the buffer, so a full disk shows here and not after the
    // rename.
    out.close();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  return !ec;
}

}  // namespace

void sheet_fetch_worker(SheetJob& job) {
  for (;;) {
    // Each thread steps once past the end before it stops: 10 sheets and four threads leave next
    // at 14.
    const std::size_t i = job.next.fetch_add(1);
    if (i >= job.urls.size()) return;
    // A kept sheet adds no error, so one of them is enough to keep make_storyboard from seeing a
    // total failure.
    if (has_content(job.paths[i])) continue;
    http::Request req;
    req.url = job.urls[i];
    req.timeout = 20s;
    auto r = job.client.send(req);
    if (!r) {
      note(job, r.error().message);
      continue;
    }
    if (r->status < 200 || r->status > 299) {
      note(job, fmt::format("HTTP {}", r->status));
      continue;
    }
    if (!write_sheet(job.paths[i], r->body)) note(job, "запись");
  }
}

std::expected<LdStoryboard, LdFailure> make_storyboard(const std::string& key) {
  auto info = read_cached_info(key);
  if (!info) return Failure(LdFailure{"", "gone"});
  double duration = json::number_of(*info, "duration");
  if (!std::isfinite(duration)) duration = 0;

  std::vector<const json::value*> candidates;
  if (const auto* formats = member(*info, "formats"); formats && formats->is_array()) {
    for (const auto& f : formats->get_array()) {
      const auto* frags = member(f, "fragments");
      if (f.is_object() && is_storyboard_format(f) && frags && frags->is_array() && !frags->get_array().empty())
        candidates.push_back(&f);
    }
  }
  if (candidates.empty()) return Failure(LdFailure{"нет раскадровки", "unavailable"});
  const json::value& f = *choose_storyboard(candidates);

  LdStoryboard sb;
  // A missing or zero side counts as 1, which keeps the frame count, a divisor below, above zero.
  sb.cols = std::max<std::uint32_t>(1, u32_sat(whole_of(member(f, "columns")).value_or(1)));
  sb.rows = std::max<std::uint32_t>(1, u32_sat(whole_of(member(f, "rows")).value_or(1)));
  sb.fw = u32_sat(whole_of(member(f, "width")).value_or(0));
  sb.fh = u32_sat(whole_of(member(f, "height")).value_or(0));
  const double fps = json::number_of(f, "fps");
  const std::string base = json::text_of(f, "fragment_base_url");

  auto job = std::make_unique<SheetJob>();
  for (const auto& frag : member(f, "fragments")->get_array()) {
    std::string url = json::text_of(frag, "url");
    // A fragment's own address wins; otherwise its path is appended to the base as plain text,
    // with no slash added.
    job->urls.push_back(url.empty() ? base + json::text_of(frag, "path") : std::move(url));
  }

  fs::path dir = linkdl_base_dir() / "sb" / key;
  // Sheets are named by index, so each format needs its own folder, or "0.jpg" of one would be
  // kept as another's.
  if (std::string name = folder_name(json::text_of(f, "format_id")); !name.empty()) dir /= name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Failure(LdFailure{ec.message(), "disk"});
  auto client = browser_user_agent();
  if (!client) return Failure(LdFailure{client.error(), "network"});
  job->client = std::move(*client);
  for (std::size_t i = 0; i < job->urls.size(); ++i)
    job->paths.push_back(dir / fmt::format("{}.{}", i, sheet_ext(job->urls[i])));

  {
    std::vector<std::jthread> workers;
    // The jthreads join at the end of this block, which is why the error list can be read below
    // without its lock.
    for (int t = 0; t < kSheetThreads; ++t) workers.emplace_back([&job] { sheet_fetch_worker(*job); });
  }

  if (!job->errors.empty()) {
    log::line(fmt::format("linkdl: раскадровка — {} листов не скачалось ({})", job->errors.size(), job->errors.front()));
    // Some missing sheets still make an answer; the attempt fails when every sheet did. The first
    // error then picks the class, and "HTTP 403" gives "gone", which linkdl_storyboard answers
    // with a new probe.
    if (job->errors.size() == job->urls.size()) {
      const std::string& first = job->errors.front();
      return Failure(LdFailure{first, first.find("403") != std::string::npos ? "gone" : "network"});
    }
  }

  // Rows × columns × sheets in 64 bits, held at the largest 32-bit count.
  const std::uint64_t cells = static_cast<std::uint64_t>(sb.rows) * sb.cols;
  const std::uint64_t sheets = job->urls.size();
  // Dividing first detects overflow before multiplying; sheets is not 0, as candidates have
  // fragments. A 5 × 5 grid on 4 sheets gives 100.
  sb.n = u32_sat(cells > std::numeric_limits<std::uint64_t>::max() / sheets ? std::numeric_limits<std::uint64_t>::max()
                                                                            : cells * sheets);
  if (fps > 0) {
    if (duration > 0) {
      // The last sheet may be partly filled: 95 s at 0.5 frames per second is 47.5, so 48 frames
      // instead of the grid's 100. The clamp keeps the cast within 32 bits.
      const double c = std::clamp(std::ceil(duration * fps), 0.0, 4294967295.0);
      const auto cu = static_cast<std::uint32_t>(c);
      sb.n = cu == 0 ? 1 : std::min(cu, sb.n);
    }
    sb.interval = 1 / fps;
  } else {
    // Without a frame rate the duration is spread over the whole grid: 200 s over 100 cells is 2 s
    // each.
    sb.interval = duration > 0 ? duration / sb.n : 0;
  }
  for (const auto& p : job->paths) sb.sheets.push_back(fs::exists(p, ec) ? paths::string_from_lossy(p) : std::string());
  return sb;
}

std::expected<LdStoryboard, LdFailure> linkdl_storyboard(const std::string& key) {
  // The key becomes a folder name in make_storyboard, so its form is checked before any use.
  if (!is_probe_key(key)) return Failure(LdFailure{"", "gone"});
  auto r = make_storyboard(key);
  if (r || r.error().cls != "gone") return r;
  auto info = read_cached_info(key);
  // Without a cached description there is no link to probe, so the first failure stands.
  if (!info) return r;
  const std::string link = probed_link(*info);
  if (link.empty()) return Failure(LdFailure{"", "gone"});
  if (auto again = probe_again(key, link); !again) return Failure(again.error());
  return make_storyboard(key);
}

}  // namespace tw::linkdl
