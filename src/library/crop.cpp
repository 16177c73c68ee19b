/*
 * Prepares the file that a drag hands to the editor and starts that drag. With both crop numbers
 * given, a piece is cut into the export folder, first by cut_piece and, if that fails, by
 * ffmpeg_cut writing to the same path; otherwise a whole file goes out. The number from begin_drag
 * ties the steps together: it ends up either in the DragJob or in drag_ends_at_once, which closes
 * the drag and tells the page. Cutting errors are returned as text and printed here, while the
 * page learns only that nothing was dropped.
 */
#include "library/crop.h"

#include "audio/decode.h"
#include "audio/wav.h"
#include "core/app.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/try.h"
#include "library/server_files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "windows/drag.h"
#include "windows/hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

namespace tw::library {

namespace {

// Used both for a duration that is not positive and for a range that holds no whole frame of the
// source.
constexpr const char* kEmptyPiece = "пустой кусок";
constexpr auto kFfmpegLimit = std::chrono::seconds(60);

using windows::print_line;

// round(x), half away from zero, as a frame number; negative and NaN give 0.
std::uint64_t frame_at(double x) {
  // The negated comparison also catches NaN, for which every comparison is false.
  const double r = std::round(x);
  if (!(r > 0)) return 0;
  // The bound is the largest double below 2^64. Converting anything beyond the range of the
  // integer type would be undefined, so large values stop at the maximum.
  if (r >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The file exists and holds something: a cut that "succeeded" into nothing is no crop.
std::expected<void, std::string> written(const fs::path& out) {
  std::error_code ec;
  const auto size = fs::file_size(out, ec);
  if (ec) return std::unexpected(fmt::format("файл не появился: {}", paths::format_error_text(ec)));
  if (size == 0) return std::unexpected(std::string("пустой файл"));
  return {};
}

// A program lying beside the executable wins over one found by find_program. Only a regular file
// counts there, so a folder named "ffmpeg" is passed over.
std::optional<fs::path> ffmpeg_program() {
  const fs::path self = platform::self_exe();
  if (!self.empty()) {
    const fs::path beside = self.parent_path() / "ffmpeg";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  return platform::find_program("ffmpeg");
}

// The drag that cannot take place: the page's drag display still needs its end.
void drag_ends_at_once(const std::string& window, std::uint64_t generation, const std::string& why) {
  // The generation is closed before the page hears of the end. Without an application or window,
  // the log line is the only trace.
  windows::end_drag(generation);
  log::line("library: перетаскивание не началось: " + why);
  if (auto* a = app())
    if (auto w = a->window(window)) w->emit(events::kDragDone, json::object{{"dropped", false}});
}

}  // namespace

std::string plain_number(double v) {
  // Fixed notation can be long: 1e300 takes 301 digits, which is why the buffer has 400
  // characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, r.ptr);
}

std::string crop_file_name(const std::optional<std::string>& target_name, std::uint64_t ms) {
  // The sanitizer serves only as a test here; the wished name itself is used unchanged.
  if (target_name && paths::sanitize_file_name(*target_name)) {
    // Only the last extension goes: "Boom.v2.mp3" becomes "Boom.v2.wav". A name whose only dot
    // comes first keeps it, so ".boom" becomes ".boom.wav".
    const auto dot = target_name->rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? *target_name : target_name->substr(0, dot);
    return stem + ".wav";
  }
  return fmt::format("tarnwick_crop_{}.wav", ms);
}

fs::path free_crop_path(const fs::path& folder, const std::string& name) {
  // Links are not followed, so a dangling link occupies its name. A status that cannot be read
  // also counts as taken, unless the error says that nothing is there.
  auto taken = [](const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found || (ec && ec != std::errc::no_such_file_or_directory);
  };
  fs::path first = folder / name;
  if (!taken(first)) return first;
  const std::string stem = name.ends_with(".wav") ? name.substr(0, name.size() - 4) : name;
  // Tries the numbers 2 to 999; after that the time in milliseconds takes the place of the number.
  for (int n = 2; n < 1000; ++n) {
    fs::path p = folder / fmt::format("{} ({}).wav", stem, n);
    if (!taken(p)) return p;
  }
  return folder / fmt::format("{} ({}).wav", stem, now_ms());
}

// Decodes from the beginning of the source and counts frames in pos, copying only the part of each
// buffer that overlaps the wanted range. The piece is collected in memory and written once, at the
// end.
std::expected<void, std::string> cut_piece(const fs::path& source, double start, double duration,
                                           const fs::path& out) {
  // Written as a negation so that NaN is refused together with zero and negative durations.
  if (!(duration > 0)) return std::unexpected(std::string(kEmptyPiece));
  auto o = TW_TRY(audio::decode_audio_file(source));

  // A start before the sound is moved to 0 and the duration counts from there: start -1 with
  // duration 2 gives the first two seconds.
  const double from = std::max(start, 0.0);
  audio::DecodedAudio piece;
  // Frame numbers of the source: first is included, end is not, and pos is the frame at which the
  // current buffer begins.
  std::uint64_t first = 0, end = 0, pos = 0;
  bool started = false;
  for (;;) {
    auto b = o.next();
    if (!b) {
      // A decoding error is fatal only while nothing has been collected. Later on, the frames
      // gathered so far become a shorter piece.
      if (piece.samples.empty()) return std::unexpected(b.error());
      break;
    }
    if (!*b) break;
    const audio::Buffer& buf = **b;
    // The first buffer sets the format of the piece, and only then can seconds become frames. At
    // 44100 Hz, start 0.5 and duration 1.25 give first = 22050 and end = 77175.
    if (!started) {
      started = true;
      piece.channels = buf.channels;
      piece.rate = buf.rate;
      first = frame_at(from * buf.rate);
      end = frame_at(double(buf.rate) * (duration + from));
    }
    // The piece has one channel count for all its samples; frames of another width would shift the
    // channels of what follows.
    if (buf.channels != piece.channels) continue;
    const std::uint64_t n = buf.frames;
    if (pos + n <= first) {
      pos += n;
      continue;
    }
    if (pos >= end) break;
    // Both bounds are offsets within this buffer. With buffers of 4096 frames and the range 22050
    // to 77175, the buffer at 20480 gives 1570 to 4096 and the one at 73728 gives 0 to 3447.
    o.append(first > pos ? first - pos : 0, std::min(pos + n, end) - pos, piece.samples);
    pos += n;
    // Ends here so that no further buffer is decoded once the range is full.
    if (pos >= end) break;
  }
  if (piece.channels == 0 || piece.rate == 0 || piece.samples.size() < piece.channels)
    return std::unexpected(std::string(kEmptyPiece));
  // Drops an incomplete last frame, so the sample count is a multiple of the channel count.
  piece.samples.resize(piece.samples.size() / piece.channels * piece.channels);
  const std::uint64_t frames = piece.frames();

  audio::take_copy_format(o, piece);
  // rate / 500 is 2 ms, or 88 frames at 44100 Hz. Half the piece is the upper limit, so the two
  // fades cannot overlap: a piece of 100 frames gets at most 50 for each.
  const std::uint64_t fade = std::min<std::uint64_t>(frames / 2, piece.rate / 500);
  // A piece starting within the first millisecond keeps the attack of the sound unfaded; the end
  // is always faded.
  audio::WavStretch s{.start = 0, .end = frames, .fade_in = start > 0.001 ? fade : 0, .fade_out = fade};
  TW_TRY(audio::write_wav_file(piece, s, out));
  return written(out);
}

std::expected<void, std::string> ffmpeg_cut(const fs::path& source, double start, double duration,
                                             const fs::path& out) {
  auto program = ffmpeg_program();
  if (!program) {
    print_line(">>> FFMPEG EXEC ERROR: " + platform::os_error_text(ENOENT));
    return std::unexpected(std::string("ffmpeg не найден"));
  }
  // The start is given after the input, so ffmpeg decodes up to it and discards that part instead
  // of jumping there. plain_number keeps exponents out of both times.
  platform::Launch l;
  l.program = *program;
  // Paths go as file: addresses, so no name is read as an option or a protocol; -n never
  // replaces a file that appeared meanwhile.
  l.args = {"-nostdin", "-hide_banner", "-n", "-i", "file:" + fs::absolute(source).string(), "-ss", plain_number(start),
            "-t", plain_number(duration), "file:" + fs::absolute(out).string()};
  l.out = platform::Output::discard();
  l.err = platform::Output::tail(64 * 1024);
  l.time_limit = kFfmpegLimit;
  auto r = platform::run(std::move(l));
  if (!r) {
    print_line(">>> FFMPEG EXEC ERROR: " + r.error());
    return std::unexpected(r.error());
  }
  if (!r->ok()) {
    print_line(">>> FFMPEG ERROR: " + paths::utf8_lossy(r->err));
    // Only a run that hit the time limit has its output removed. With -n, an ordinary failure can
    // also mean that the file was there before, so it is left alone.
    std::error_code ec;
    if (r->timed_out) fs::remove(out, ec);  // a half-written file is no crop
    return std::unexpected(r->describe());
  }
  // A successful exit code is not enough: the file must also exist and hold at least one byte.
  if (auto w = written(out); !w) {
    print_line(">>> FFMPEG ERROR: " + w.error());
    return w;
  }
  print_line(">>> CROP CREATED (ffmpeg): " + out.string());
  return {};
}

void prepare_drag_sequence(const std::string& window, const std::string& path, std::optional<double> crop_start,
                           std::optional<double> crop_duration, const std::optional<std::string>& target_name) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    print_line(">>> ERROR: Source file not found: " + path);
    return;
  }
  // From here on every exit passes this number on, either to drag_ends_at_once or to the job.
  const std::uint64_t generation = windows::begin_drag();

  std::string final_path = path;
  // Set only for a piece that was cut here, so neither a source file nor its named copy is ever
  // marked for deletion.
  std::optional<std::string> cleanup;
  // Both numbers are needed for a crop; with just one of them the whole file is dragged.
  if (!crop_start || !crop_duration) {
    // A server-library file goes to the editor under its readable name.
    if (auto copy = ensure_named_copies(path, true)) final_path = copy->string();
  } else {
    const double start = *crop_start, duration = *crop_duration;
    print_line(fmt::format(">>> PREPARING CROP: {} (Start: {}, Dur: {})", path, plain_number(start),
                           plain_number(duration)));
    const fs::path folder = get_export_path();
    fs::create_directories(folder, ec);
    // The name is settled before cutting, so both ways of cutting aim at the same path.
    const fs::path out = free_crop_path(folder, crop_file_name(target_name, now_ms()));
    bool cut = false;
    if (auto own = cut_piece(path, start, duration, out)) {
      print_line(">>> CROP CREATED: " + out.string());
      cut = true;
    } else {
      print_line(fmt::format(">>> CROP (свой) не вышел: {} — пробую ffmpeg", own.error()));
      cut = ffmpeg_cut(path, start, duration, out).has_value();
    }
    if (!cut) {
      // The user asked for a piece: the whole file is not handed over in its place.
      drag_ends_at_once(window, generation, "кусок не вырезался: " + path);
      return;
    }
    final_path = out.string();
    cleanup = final_path;
  }

  print_line(">>> READY TO DRAG (FINAL): " + final_path);
  // Looked up after the cut, which can take a while, so the job gets the window as it is now.
  auto w = app() ? app()->window(window) : nullptr;
  if (!w) {
    // Without a window no job will take charge of the piece, so it is deleted here.
    if (cleanup) fs::remove(*cleanup, ec);
    drag_ends_at_once(window, generation, "нет окна " + window);
    return;
  }
  windows::DragJob job;
  job.window = std::move(w);
  job.paths = {std::move(final_path)};
  job.cleanup = std::move(cleanup);
  job.generation = generation;
  windows::start_editor_drag(std::move(job));
}

void prepare_drag_of_files(const std::string& window, const std::vector<std::string>& paths) {
  // The drag begins before the paths are checked, so there is a generation to close when none of
  // them exists.
  const std::uint64_t generation = windows::begin_drag();
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& p : paths) {
    if (fs::exists(p, ec)) {
      files.push_back(p);
    } else {
      print_line(">>> ERROR: Source file not found: " + p);
    }
  }
  auto w = app() ? app()->window(window) : nullptr;
  if (files.empty() || !w) {
    drag_ends_at_once(window, generation, files.empty() ? std::string("файлов нет") : "нет окна " + window);
    return;
  }
  for (const auto& f : files) print_line(">>> READY TO DRAG (FINAL): " + f);
  // No cleanup is set, because these are whole files that must outlive the drag.
  windows::DragJob job;
  job.window = std::move(w);
  job.paths = std::move(files);
  job.generation = generation;
  windows::start_editor_drag(std::move(job));
}

}  // namespace tw::library
