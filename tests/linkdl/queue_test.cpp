// The queue's pieces that need no running program: the names of finished files and their
// placement, the progress lines and the rate watch, the event spacing, the mux engine's lines
// and command line, and the choices of a download job.
#include "linkdl/job.h"
#include "linkdl/mux.h"
#include "linkdl/names.h"
#include "linkdl/progress.h"
#include "linkdl/queue.h"
#include "linkdl/queue_commands.h"
#include "support/files.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <regex>

using namespace tw::linkdl;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Forbidden characters, emoji and control characters must not reach the disk, and runs of spaces
// shrink to one. A title with nothing left, such as one of only emoji or dots, gets the stock
// name, so the result is never empty in these cases.
TEST(Names, TitlesBecomeFileNames) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"What? Part 1: Intro", "What Part 1 Intro"},
      {"🔥🔥 ❤️", "Видео"},
      {" . . ..", "Видео"},
      {"con", "_con"},
      {"COM5", "COM5"},
      {"lpt1", "_lpt1"},
      {"  Клип\t\n«Лето»  ", "Клип «Лето»"},
      {"Ролик 🎬 про котов", "Ролик про котов"},
      {"a\u202Ecod.exe", "a cod.exe"},
      {"...скрытый.", "скрытый"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_download_name(c.in), c.out) << c.in;
  // The title is plain ASCII, so the byte count from size() below equals the number of characters.
  std::string long_title(199, 'x');
  long_title += ".";
  const std::string n = sanitize_download_name(std::string(89, 'a') + ". tail");
  EXPECT_EQ(n, std::string(89, 'a'));  // cut at 90, the dot at the end dropped
  EXPECT_LE(sanitize_download_name(long_title).size(), 90u);
}

// Hyphens stand where a clock would have colons. Hours appear only from 3600 s on, and only then
// are the minutes padded: 75 gives 1-15, while 3725, being 1 h 2 min 5 s, gives 1-02-05.
TEST(Names, ClipTimes) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0-00"}, {5, "0-05"}, {75, "1-15"}, {3599, "59-59"}, {3600, "1-00-00"}, {3725, "1-02-05"}};
  for (auto [s, t] : cases) EXPECT_EQ(clip_time_text(s), t) << s;
}

TEST(Names, FreeNamesSkipTakenOnesAndSoundTwins) {
  tw::test::TempTree t;
  t.write("Video.mp4", "x");
  t.write("Video 2.mp4", "x");
  t.write("Song.mp3", "x");
  t.mkdir("Folder.mp4");
  EXPECT_EQ(free_output_path(t.root, "Video", "mp4"), t.root / "Video 3.mp4");
  // Song.m4a itself is free, but Song.mp3 already holds the name as a sound file, so the number
  // moves on to 2.
  EXPECT_EQ(free_output_path(t.root, "Song", "m4a"), t.root / "Song 2.m4a");
  // A folder takes a name just as a file does.
  EXPECT_EQ(free_output_path(t.root, "Folder", "mp4"), t.root / "Folder 2.mp4");
  EXPECT_EQ(free_output_path(t.root, "New", "mp4"), t.root / "New.mp4");
  // Every numbered name taken: the unix time is the number.
  t.write("Full.mp4", "x");
  // Takes the numbers 2 to 999, the whole range tried before the time is used. The ten digits in
  // the pattern below fit any unix time from 2001 to 2286.
  for (int i = 2; i <= 999; ++i) t.write("Full " + std::to_string(i) + ".mp4", "x");
  const std::string name = free_output_path(t.root, "Full", "mp4").filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("Full \\d{10}\\.mp4"))) << name;
}

TEST(Names, PlacingNeverReplacesAFile) {
  tw::test::TempTree t;
  const fs::path job = t.mkdir(".linkdl-1");
  t.write(".linkdl-1/out.mp4", "new");
  t.write("Clip.mp4", "the user's");
  // The final name was free when the job began and is taken now.
  auto r = place_finished_file(job / "out.mp4", t.root / "Clip.mp4", "1");
  // The name is settled again at the moment of placing, since another file may have appeared
  // during the download. The finished file then takes the next number, and both contents are
  // checked to prove that neither was lost.
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(*r, t.root / "Clip 2.mp4");
  EXPECT_EQ(tw::test::get(t.root / "Clip.mp4"), "the user's");
  EXPECT_EQ(tw::test::get(*r), "new");
  // A produced file without an extension lands as mp4; another extension is kept.
  t.write(".linkdl-1/out", "a");
  t.write(".linkdl-1/out.m4a", "b");
  // The extension comes from the produced file, not from the wanted name: out.m4a aimed at
  // Sound.mp4 lands as Sound.m4a.
  EXPECT_EQ(*place_finished_file(job / "out", t.root / "Other.mp4", "1"), t.root / "Other.mp4");
  EXPECT_EQ(*place_finished_file(job / "out.m4a", t.root / "Sound.mp4", "1"), t.root / "Sound.m4a");
}

TEST(Names, AFolderThatTakesNothingFailsWithBothErrors) {
  tw::test::TempTree t;
  t.write(".linkdl-1/out.mp4", "x");
  // The folder "gone" is never created, so no way of placing the file there can work. The detail
  // joins two error texts with a slash.
  auto r = place_finished_file(t.root / ".linkdl-1/out.mp4", t.root / "gone" / "Clip.mp4", "123456789");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cls, "disk");
  EXPECT_NE(r.error().detail.find(" / "), std::string::npos) << r.error().detail;
  // The finished download must stay in the job folder after a failure, or the only copy would be
  // lost.
  EXPECT_TRUE(fs::exists(t.root / ".linkdl-1/out.mp4"));
}

namespace {

LineEvent out(std::string_view s) { return {LineEvent::Out, s}; }

// Builds the state of a run that fetches one file for each entry in sizes. The caller sets index
// and current where a test starts in the middle of a run.
LdProgressState state(std::vector<std::uint64_t> sizes, SteadyClock::time_point start) {
  LdProgressState st;
  st.sizes = std::move(sizes);
  st.start = start;
  st.id = "test";
  return st;
}

}  // namespace

TEST(Progress, LinesMoveTheNumbers) {
  const auto t0 = SteadyClock::now();
  bool slow = false;
  auto st = state({5'000'000, 1'000'000}, t0);
  // This line comes first so that the numbers after it count for the first file, sizes[0].
  read_progress_line(st, out("[download] Destination: /t/137.mp4"), t0, slow);
  // The fields are bytes so far, total, estimated total and speed. The reported total replaces the
  // planned 5,000,000, so the whole becomes 4,194,304 + 1,000,000 = 5,194,304. The remaining
  // 4,145,728 bytes at 524,288 a second give an eta of about 7.9 s.
  auto n = read_progress_line(st, out("TWP 1048576 4194304 NA 524288"), t0, slow);
  EXPECT_EQ(st.current, 1'048'576u);
  EXPECT_EQ(st.sizes[0], 4'194'304u);
  EXPECT_EQ(n.got, 1'048'576u);
  EXPECT_EQ(n.total, 5'194'304u);
  EXPECT_DOUBLE_EQ(n.speed, 524'288);
  EXPECT_DOUBLE_EQ(n.eta, (5'194'304.0 - 1'048'576.0) / 524'288);

  // With the total unknown the estimate is used, cut to whole bytes. An unknown speed reads as 0,
  // and the eta is then 0 as well instead of a division by zero.
  n = read_progress_line(st, out("TWP 1048576 NA 4200000.5 NA"), t0, slow);
  EXPECT_EQ(st.sizes[0], 4'200'000u);
  EXPECT_EQ(n.speed, 0);
  EXPECT_EQ(n.eta, 0);
  // An unknown byte count keeps the last known one, so the bar does not jump back.
  n = read_progress_line(st, out("TWP NA NA NA NA"), t0, slow);
  EXPECT_EQ(st.current, 1'048'576u);
  EXPECT_EQ(n.speed, 0);
  // Lines of the error output and other lines change nothing.
  read_progress_line(st, {LineEvent::Err, "TWP 9 9 9 9"}, t0, slow);
  read_progress_line(st, out("TWP"), t0, slow);
  EXPECT_EQ(st.current, 1'048'576u);

  auto second = state({4'194'304, 1'000'000}, t0);
  second.index = 1;
  second.current = 500'000;
  // A tick carries no text and only recomputes. With the second file running, the first counts in
  // full: 4,194,304 + 500,000 = 4,694,304.
  n = read_progress_line(second, {LineEvent::Tick, {}}, t0, slow);
  EXPECT_EQ(n.got, 4'694'304u);
  EXPECT_NEAR(n.pct, 4'694'304.0 / 5'194'304.0, 1e-12);
  // A file already there counts whole; more files than formats count up to the last one.
  second.index = 0;
  n = read_progress_line(second, out("[download] /t/140.m4a has already been downloaded"), t0, slow);
  EXPECT_EQ(n.got, 5'194'304u);
  EXPECT_DOUBLE_EQ(n.pct, 1);
  second.index = 5;
  second.current = 10;
  // Index 5 is past the two sizes, so it is held at the last one: the first file's 4,194,304 plus
  // the current 10. Without that limit the sum would read beyond the vector.
  n = read_progress_line(second, {LineEvent::Tick, {}}, t0, slow);
  EXPECT_EQ(n.got, 4'194'314u);
}

// Two ticks 20 s apart give the rate, and the times are made up, so nothing waits. Each row after
// the first changes one thing about the slow run: its age, its rate, or whether all bytes are in.
TEST(Progress, ARunTooSlowForTwentySecondsAfterThirtyStops) {
  struct Case {
    double rate;            // bytes a second over the last 20 s
    std::chrono::seconds at;  // since the start
    bool whole;             // got has reached the total
    bool slow;
  } cases[] = {
      {75'000, 31s, false, true},
      {75'000, 29s, false, false},
      {100'000, 31s, false, false},
      {75'000, 31s, true, false},
  };
  for (const auto& c : cases) {
    const auto t0 = SteadyClock::now();
    auto st = state({c.whole ? 10'000'000u : 100'000'000u}, t0);
    st.index = 0;
    bool slow = false;
    const auto from = t0 + c.at - 20s;
    st.current = 8'500'000;
    read_progress_line(st, {LineEvent::Tick, {}}, from, slow);
    // At 75,000 bytes a second the window gains 1,500,000, which takes 8,500,000 to exactly
    // 10,000,000. That is the full size in the row where the download is whole, so a run with
    // nothing left to fetch is not stopped as slow.
    st.current = 8'500'000 + static_cast<std::uint64_t>(c.rate * 20);
    if (c.whole) st.current = 10'000'000;
    read_progress_line(st, {LineEvent::Tick, {}}, t0 + c.at, slow);
    EXPECT_EQ(slow, c.slow) << c.rate << " " << c.at.count();
  }
}

// The times are kept by item id outside the test, so the ids here should not be reused by another
// test in the same process.
TEST(Progress, EventsOfAnItemComeAtMostEvery200ms) {
  const auto t0 = SteadyClock::now();
  EXPECT_TRUE(record_emit("spaced", false, t0));
  EXPECT_FALSE(record_emit("spaced", false, t0 + 100ms));
  EXPECT_TRUE(record_emit("other", false, t0 + 100ms));
  // The refused call at 100 ms must not move the mark: the 200 ms are counted from the last event
  // that went out, at t0.
  EXPECT_TRUE(record_emit("spaced", false, t0 + 200ms));
  // A stage event always goes, and holds the next progress event back.
  EXPECT_TRUE(record_emit("spaced", true, t0 + 250ms));
  // Only 150 ms have passed since the stage event at 250 ms. The next progress event may go at 450
  // ms.
  EXPECT_FALSE(record_emit("spaced", false, t0 + 400ms));
  EXPECT_TRUE(record_emit("spaced", false, t0 + 450ms));
}

// The output comes first, then the inputs in their order, then the options. Times are written with
// three decimals, so 12.3456 becomes 12.346, and without a clip no times are passed at all.
TEST(Mux, CommandLine) {
  EXPECT_EQ(mux_args("/t/out.mp4", {.clip = true, .from = 0, .to = 12.3456}, {"/t/1.mp4", "/t/2.m4a"}),
            (std::vector<std::string>{"/t/out.mp4", "/t/1.mp4", "/t/2.m4a", "--from", "0.000", "--to", "12.346"}));
  EXPECT_EQ(mux_args("/t/out.m4a", {.audio = true, .h264 = true}, {"/t/1.webm"}),
            (std::vector<std::string>{"/t/out.m4a", "/t/1.webm", "--audio", "--h264"}));
}

// The handler returns a failure class when the run must be stopped and nothing while it may go on.
// The context carries the time of the last output and the last texts from one call to the next.
TEST(Mux, LinesAndSilence) {
  const auto t0 = SteadyClock::now();
  MuxRunContext ctx;
  ctx.started = ctx.last_output = t0;
  ctx.item_id = "test";
  EXPECT_FALSE(mux_line_handler(ctx, out("P 0.25"), t0 + 10s));
  EXPECT_EQ(ctx.last_output, t0 + 10s);
  EXPECT_FALSE(mux_line_handler(ctx, out("P word"), t0 + 20s));
  EXPECT_EQ(ctx.last_output, t0 + 20s);  // still output for the silence rule
  // A bare OK names no file, so it must not count as a result. Of several results the last one
  // stands, with the spaces around it trimmed, and the same goes for errors.
  mux_line_handler(ctx, out("OK"), t0 + 20s);
  EXPECT_FALSE(ctx.ok_text);
  mux_line_handler(ctx, out("OK  /t/a.mp4 "), t0 + 20s);
  mux_line_handler(ctx, out("OK /t/b.mp4"), t0 + 20s);
  EXPECT_EQ(ctx.ok_text, "/t/b.mp4");
  mux_line_handler(ctx, out("ERR one"), t0 + 20s);
  mux_line_handler(ctx, out("ERR two "), t0 + 20s);
  EXPECT_EQ(ctx.error_text, "two");
  // Only standard output counts against the silence.
  mux_line_handler(ctx, {LineEvent::Err, "working"}, t0 + 300s);
  // The last standard output came at 20 s, so at 320 s the silence is exactly 300 s and still
  // allowed; one second more ends the run. Had the error line at 300 s reset the clock, neither
  // check at 321 s would stop it.
  EXPECT_FALSE(mux_line_handler(ctx, {LineEvent::Tick, {}}, t0 + 320s));
  EXPECT_EQ(mux_line_handler(ctx, {LineEvent::Tick, {}}, t0 + 321s), "unknown");
  // Error lines without a pause are checked against it too: no tick comes between them.
  EXPECT_EQ(mux_line_handler(ctx, {LineEvent::Err, "working"}, t0 + 321s), "unknown");
  // A cut has a shorter limit and its own class: 90 s after the last output still passes and 91 s
  // stops it as slow. The time passed in goes back from 321 s to 110 s, which works because the
  // handler judges only by the time it is given.
  ctx.cut = true;
  EXPECT_FALSE(mux_line_handler(ctx, {LineEvent::Tick, {}}, t0 + 110s));
  EXPECT_EQ(mux_line_handler(ctx, {LineEvent::Tick, {}}, t0 + 111s), "slow");
}

TEST(Mux, FailureClasses) {
  EXPECT_EQ(mux_failure_class({}, "No space left on device", false), "disk");
  // The error text is searched along with the engine's marked lines, so a marked line that says
  // nothing useful does not hide the refused connection.
  EXPECT_EQ(mux_failure_class({"ERROR: x"}, "v0.m3u8: Connection refused", false), "network");
  // Lines without an error mark do not count beside the engine's own.
  EXPECT_EQ(mux_failure_class({"Connection refused"}, "ffmpeg exit 1", false), "unknown");
  // The same 404 text counts as a network failure only when the last argument is true.
  EXPECT_EQ(mux_failure_class({}, "HTTP error 404 Not Found", true), "network");
  EXPECT_EQ(mux_failure_class({}, "HTTP error 404 Not Found", false), "unknown");
  EXPECT_EQ(mux_failure_class({}, "Private video", false), "unknown");
}

TEST(Mux, TheEngineNamedByTheEnvironmentMustBeThere) {
  tw::test::TempTree t;
  const fs::path py = t.write("python", "#!/bin/sh\n");
  const fs::path script = t.write("mux.py", "");
  ::setenv("TW_LINK_PY", py.c_str(), 1);
  ::setenv("TW_LINK_SCRIPT", script.c_str(), 1);
  // The environment is read again on each call, so the changes made between the calls below take
  // effect. The engine is only located here and never started, which is why stub files are enough.
  auto e = resolve_mux_engine();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->program, py);
  EXPECT_EQ(e->lead_args, std::vector<std::string>{script.string()});
  ::setenv("TW_LINK_SCRIPT", (t.root / "none.py").c_str(), 1);
  // An interpreter that exists is not enough: a script path that leads nowhere gives no engine.
  EXPECT_FALSE(resolve_mux_engine());
  // Without the interpreter the helper engine needs its marker beside it.
  ::unsetenv("TW_LINK_SCRIPT");
  ::setenv("TW_LINK_PY", "", 1);
  ::setenv("XDG_DATA_HOME", t.root.c_str(), 1);
  const fs::path engine = t.write("Tarnwick/Corvel/helper/cfhelper/cfhelper", "");
  // The helper program alone is refused until the marker file is written below. The engine then
  // takes the word linkmux as its leading argument in place of a script path.
  EXPECT_FALSE(resolve_mux_engine());
  t.write("Tarnwick/Corvel/helper/cfhelper/_internal/footage/linkmux.py", "");
  e = resolve_mux_engine();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->program, engine);
  EXPECT_EQ(e->lead_args, std::vector<std::string>{"linkmux"});
  ::unsetenv("TW_LINK_PY");
  ::unsetenv("XDG_DATA_HOME");
}

namespace {

// Builds a format directly, without parse_formats. Only the word none marks a missing track; an
// empty codec name leaves the flag true, which the plain file links further down rely on.
LdFormat fmt_of(std::string id, std::uint32_t h, std::string vcodec, std::string acodec, std::string ext = "mp4",
                std::string protocol = "https") {
  LdFormat f;
  f.format_id = std::move(id);
  f.height = h;
  f.vcodec = std::move(vcodec);
  f.acodec = std::move(acodec);
  f.ext = std::move(ext);
  f.protocol = std::move(protocol);
  f.url = "https://cdn/x";
  f.has_video = f.vcodec != "none";
  f.has_audio = f.acodec != "none";
  return f;
}

}  // namespace

// The ladder runs from high to low. Quality 0 asks for the best; otherwise the highest step not
// above the request is taken, so 720 gives 480. A request below the lowest step still gets that
// step: 240 gives 360. An empty ladder gives nothing.
TEST(Job, HeightForAQuality) {
  const std::vector<std::uint32_t> ladder{1080, 480, 360};
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1080}, {720, 480}, {240, 360}, {480, 480}, {5000, 1080}};
  for (auto [q, h] : cases) EXPECT_EQ(pick_height(ladder, q), h) << q;
  EXPECT_FALSE(pick_height({}, 720));
}

// The clip flag says that bounds were asked for, while cut says that the piece really differs from
// the whole video. The two must stay apart, since bounds that cover everything need no cutting.
TEST(Job, ClipOfAnItem) {
  struct Case {
    std::optional<double> from, to;
    double duration;
    bool ok, clip, cut;
    double start, end;
  } cases[] = {
      {std::nullopt, std::nullopt, 600, true, false, false, 0, 600},
      {0.0, 599.97, 600, true, true, false, 0, 599.97},  // the whole video within 0.05 s
      {0.0, 300.0, 600, true, true, true, 0, 300},
      {-5.0, 700.0, 600, true, true, false, 0, 600},  // clamped to the whole video: not cut
      {-5.0, 30.0, 600, true, true, true, 0, 30},
      {10.0, 10.04, 600, false, true, false, 10, 10.04},
      {30.0, std::nullopt, 0, true, true, false, 30, 0},  // no duration, no end: the whole video
  };
  for (const auto& c : cases) {
    auto r = job_clip(c.from, c.to, c.duration);
    ASSERT_EQ(r.has_value(), c.ok) << c.start << " " << c.end;
    // A refused piece has no value to read, so the loop must move on before the checks below. The
    // start and end of that row serve only as the message of the assertion above.
    if (!r) {
      EXPECT_EQ(r.error().detail, "пустой отрезок");
      continue;
    }
    EXPECT_EQ(r->clip, c.clip);
    EXPECT_EQ(r->start, c.start);
    EXPECT_EQ(r->end, c.end);
    EXPECT_EQ(r->cut, c.cut) << c.start << " " << c.end;
  }
}

TEST(Job, InputsAndPlan) {
  const std::vector<LdFormat> formats{
      fmt_of("140", 0, "none", "mp4a.40.2", "m4a"), fmt_of("137", 1080, "avc1.640028", "none"),
      fmt_of("248", 720, "vp9", "none", "webm"), fmt_of("18", 360, "avc1.42001e", "mp4a.40.2")};
  auto in = choose_job_inputs(formats, 1080, false);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->video->format_id, "137");
  // Format 137 has no sound of its own, so 140 is added. Two inputs have to be joined, which rules
  // out keeping the file as it came, but H.264 needs no conversion.
  EXPECT_EQ(in->audio->format_id, "140");
  JobPlan p = job_plan(*in, false, false);
  EXPECT_FALSE(p.recode);
  EXPECT_FALSE(p.direct);
  in = choose_job_inputs(formats, 720, false);
  // The 720 step is VP9, and that is what calls for the conversion.
  EXPECT_TRUE(job_plan(*in, false, false).recode);
  // One H.264 MP4 with its sound over https: kept as it is, no mux engine.
  in = choose_job_inputs(formats, 360, false);
  // Format 18 brings its own sound, so no second input is chosen.
  EXPECT_FALSE(in->audio);
  EXPECT_TRUE(job_plan(*in, false, false).direct);
  EXPECT_FALSE(job_plan(*in, false, true).direct);
  EXPECT_TRUE(can_cut_from_stream(*in));
  // Only the protocol changes here, which shows that both answers depend on it: segments can be
  // neither cut from the stream nor kept directly, although the codecs still fit.
  in->video->protocol = "http_dash_segments";
  EXPECT_FALSE(can_cut_from_stream(*in));
  EXPECT_FALSE(job_plan(*in, false, false).direct);
  // A single file kept as it came: an H.264 picture with its sound, or a plain file link that
  // names no codecs; never a picture known to have no sound, nor one to convert, join, cut or
  // take from another road.
  struct {
    const char* what;
    LdFormat f;
    bool audio_only, cut, direct;
  } single[] = {
      {"a plain file link names no codecs", fmt_of("mp4", 0, "", ""), false, false, true},
      {"sound unnamed", fmt_of("hd", 720, "avc1.64001f", ""), false, false, true},
      {"a picture without sound", fmt_of("137", 1080, "avc1.640028", "none"), false, false, false},
      {"H.264 with its sound", fmt_of("22", 720, "avc1.64001f", "mp4a.40.2"), false, false, true},
      {"plain link, cut", fmt_of("mp4", 0, "", ""), false, true, false},
      {"plain link, sound only", fmt_of("mp4", 0, "", ""), true, false, false},
      {"plain link to a WebM file", fmt_of("webm", 0, "", "", "webm"), false, false, false},
      {"VP9 in MP4: converted", fmt_of("vp", 720, "vp09.00.40.08", "opus"), false, false, false},
      {"over a playlist", fmt_of("hls", 720, "avc1.64001f", "mp4a.40.2", "mp4", "m3u8_native"), false, false, false},
  };
  for (auto& c : single) {
    // A codec left unnamed counts as present, so both flags are set and only an explicit none
    // clears the sound.
    c.f.has_video = c.f.has_audio = true;
    if (c.f.acodec == "none") c.f.has_audio = false;
    EXPECT_EQ(job_plan(JobInputs{c.f, std::nullopt}, c.audio_only, c.cut).direct, c.direct) << c.what;
  }
  in = choose_job_inputs(formats, 0, true);
  // With sound only, no picture is chosen even though some are on offer, and the quality argument
  // is 0.
  EXPECT_FALSE(in->video);
  EXPECT_EQ(in->audio->format_id, "140");
  // The error names the track that is missing: a silent picture cannot serve a sound-only job, nor
  // a lone sound track a video job.
  EXPECT_EQ(choose_job_inputs({fmt_of("137", 1080, "avc1", "none")}, 0, true).error().detail, "нет звука");
  EXPECT_EQ(choose_job_inputs({fmt_of("140", 0, "none", "mp4a.40.2", "m4a")}, 0, false).error().detail, "нет картинки");
}

TEST(Job, NamesOfTheResult) {
  JobClip whole;
  // A name of only spaces counts as not given and falls back to the title, which is cleaned like
  // any other file name.
  EXPECT_EQ(job_base_name("   ", "Заголовок: тест", whole), "Заголовок тест");
  EXPECT_EQ(job_base_name("Моё имя", "Заголовок", whole), "Моё имя");
  JobClip cut{.start = 0.4, .end = 299.2, .clip = true, .cut = true};
  // The end is rounded up, so 299.2 s becomes 300 and reads 5-00, while the start of 0.4 s reads
  // 0-00. Only a piece that was really cut gets the times in its name.
  EXPECT_EQ(job_base_name("", "Title", cut), "Title 0-00–5-00");
}

TEST(Queue, IdsAndTheirForm) {
  const std::string a = new_item_id(), b = new_item_id();
  EXPECT_NE(a, b);
  // A new id has at least 14 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{11,}[0-9a-f]{3}"))) << a;
  EXPECT_TRUE(is_item_id(a));
  // Empty text, letters beyond f, a hyphen and 33 digits are refused. Capital hex digits pass in
  // the check after the loop, though new ids do not use them.
  for (const char* bad : {"", "g1", "demo-0", "0123456789abcdef0123456789abcdef0"}) EXPECT_FALSE(is_item_id(bad)) << bad;
  EXPECT_TRUE(is_item_id("ABCDEF"));
}
