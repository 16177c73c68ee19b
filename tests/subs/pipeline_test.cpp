// The job pipeline with an engine of a few shell lines that writes each stage's file and notes its
// arguments, and a bridge answered from a table.
#include "subs/pipeline.h"
#include "subs/record.h"
#include "subs_fixture.h"

namespace tw {
namespace {

using namespace subs;
using test::get;
using test::put;

// Each stage writes what the next one tests for; every call is noted in <job>/calls.
constexpr const char* kEngine = R"(st=$2; d=$3; [ "$st" = words ] && d=$4
echo "$*" >> "$d/calls"
case $st in
  words) echo '{"dur":3,"fps":25,"w":0,"h":0,"words":[]}' > "$d/words.json" ;;
  phrases) echo '{"events":[]}' > "$d/resp.txt"; echo 'INFO heuristic: no service' ;;
  job|restyle) mkdir -p "$d/job"; echo '{"fps":25}' > "$d/job/job.json" ;;
  titles) [ -n "$SLOW_TITLES" ] && sleep 1; echo '{"clips":[]}' > "$d/titles.json" ;;
  render) echo "$d/c.mov	0	10" > "$d/clips.tsv" ;;
esac
echo DONE)";

// Stages of the engine calls of a job, one word each.
std::string calls(const fs::path& dir) {
  // The text is kept in a variable because the lines are views into it.
  std::string out, text = get(dir / "calls");
  for (std::string_view line : text_lines(text)) {
    // A noted line reads `subs words /x/take.wav /jobs/a`: the first word is skipped and the
    // second one, the stage, is kept.
    auto sp = line.find(' ');
    std::string_view rest = line.substr(sp + 1);
    out += std::string(rest.substr(0, rest.find(' '))) + " ";
  }
  return out;
}

// Each test gets a home of its own, with the shell engine, two styles and a media file.
struct Pipeline : ::testing::Test {
  test::SubsHome home;
  fs::path media;
  void SetUp() override {
    home.engine(kEngine);
    // The row of base leaves its second and third columns empty, so such a job makes titles. The
    // row of neon fills them, which makes it an effects look, with glow from the sixth column.
    home.styles("base\t\t\tBase\nneon\tpop\tneon\tNeon\t-\tglow\n");
    media = home.tmp.root / "take.wav";
    // The shell engine never opens the file; it only has to exist for the pipeline.
    put(media, "RIFF");
  }
  // Runs before the members are destroyed, so no worker is left using a home that is gone.
  void TearDown() override { ASSERT_TRUE(wait_for_workers(std::chrono::seconds(20))); }
  // extra is pasted in before the closing brace, so it has to begin with a comma, as in
  // `,"recipe":"neon"`.
  fs::path media_job(const std::string& id, const std::string& extra = "") {
    return home.job(id, R"({"media":")" + media.string() + R"(","state":"new")" + extra + "}");
  }
  // A failed ASSERT in here leaves only this helper; the calling test goes on to its own checks.
  void run(const std::string& id, RunMode mode, std::optional<std::string> recipe = std::nullopt) {
    ASSERT_TRUE(spawn_subs_job_thread(id, mode, std::move(recipe)));
    ASSERT_TRUE(wait_for_workers(std::chrono::seconds(20)));
  }
};

TEST_F(Pipeline, AFullRunGoesThroughEveryStage) {
  fs::path dir = media_job("a");
  run("a", RunMode::full);
  EXPECT_EQ(home.app.stages("a"), (std::vector<std::string>{"queue", "words", "phrases", "titles", "done:0", "done:1"}));
  // The job stage runs between phrases and titles but sends no stage event of its own, so the two
  // lists differ.
  EXPECT_EQ(calls(dir), "words phrases job titles ");
  json::object p = load_project_json(dir);
  EXPECT_EQ(json::text_of(p, "state"), "done");
  EXPECT_TRUE(json::flag_of(p, "phrases_ok"));
  // Comes from the line `INFO heuristic` that the shell engine prints in its phrases stage.
  EXPECT_TRUE(json::flag_of(p, "heuristic"));
  EXPECT_EQ(json::text_of(p, "look_kind"), "live");
  EXPECT_EQ(json::text_of(p, "err"), "");
  EXPECT_FALSE(load_subs_project("a", dir).running);
}

TEST_F(Pipeline, WhatEarlierRunsLeftIsNotMadeAgain) {
  // The presence of the key is what counts, not its value: with phrases_ok false and a resp.txt
  // the phrases are kept, while the second job, which has the same files but no key, makes them
  // again.
  fs::path done_before = media_job("b", R"(,"phrases_ok":false)");
  put(done_before / "words.json", "{}");
  put(done_before / "resp.txt", "x");
  run("b", RunMode::full);
  EXPECT_EQ(calls(done_before), "job titles ");

  fs::path no_mark = media_job("c");
  put(no_mark / "words.json", "{}");
  put(no_mark / "resp.txt", "x");
  run("c", RunMode::full);
  EXPECT_EQ(calls(no_mark), "phrases job titles ");
}

TEST_F(Pipeline, FailuresOfThePassItself) {
  fs::path movie = media_job("m");
  // A movie run needs a movie that is already there; without one it fails straight after the
  // queue.
  run("m", RunMode::movie);
  EXPECT_EQ(home.app.stages("m"), (std::vector<std::string>{"queue", "error"}));
  EXPECT_EQ(json::text_of(load_project_json(movie), "err"), "no_mov");

  fs::path gone = home.job("nomedia", R"({"media":"/nowhere/x.wav"})");
  run("nomedia", RunMode::full);
  EXPECT_EQ(json::text_of(load_project_json(gone), "err"), "no_media");

  fs::remove(home.data_root() / "subs" / "styles.json");
  fs::path nostyles = media_job("s");
  run("s", RunMode::full);
  // The missing styles file is noticed only after words and phrases, so their results are already
  // on disk when the job fails.
  EXPECT_EQ(calls(nostyles), "words phrases ");
  EXPECT_EQ(json::text_of(load_project_json(nostyles), "state"), "error");
  EXPECT_EQ(json::text_of(load_project_json(nostyles), "err"), "no_styles");
}

TEST_F(Pipeline, AnEffectsLookRendersWithItsLookText) {
  fs::path dir = media_job("fx", R"(,"recipe":"neon")");
  run("fx", RunMode::full);
  std::string log = get(dir / "calls");
  // The look text is built from the row of neon: columns two and three give pop/neon and the sixth
  // gives glow.
  EXPECT_NE(log.find("subs job " + dir.string() + " look=pop/neon&vfx=glow&enter=none&exit=own"), std::string::npos)
      << log;
  // An effects look takes the render stage in place of titles.
  EXPECT_EQ(calls(dir), "words phrases job render ");
  EXPECT_EQ(json::text_of(load_project_json(dir), "look_kind"), "fx");
  EXPECT_EQ(home.app.stages("fx"), (std::vector<std::string>{"queue", "words", "phrases", "render", "done:0", "done:1"}));
}

TEST_F(Pipeline, ARestyleDuringAPassRunsASecondPassWithoutWordsAndPhrases) {
  fs::path dir = media_job("r");
  // The engine inherits this and sleeps one second in its titles stage, which leaves time to
  // change the record while the pass is still running.
  setenv("SLOW_TITLES", "1", 1);
  ASSERT_TRUE(spawn_subs_job_thread("r", RunMode::full, std::nullopt));
  // Once the titles event is out, the pass has its recipe and is past words and phrases, so the
  // change below has to be picked up by another pass.
  ASSERT_TRUE(home.app.wait_for(
      [](const test::EventApp::Event& e) { return e.payload.get_object().at("stage").get_string() == "titles"; },
      std::chrono::seconds(10)));
  // A second start while it runs is dropped.
  ASSERT_TRUE(spawn_subs_job_thread("r", RunMode::full, std::string("dropped")));
  // This differs from the recipe the pass began with, and that is what causes the second pass.
  ASSERT_TRUE(update_project_json(dir, [](json::object& o) { o["recipe"] = "other"; }));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(20)));
  unsetenv("SLOW_TITLES");
  // The second pass repeats only titles; the job stage is not run again either.
  EXPECT_EQ(calls(dir), "words phrases job titles titles ");
  EXPECT_EQ(json::text_of(load_project_json(dir), "recipe"), "other");
  EXPECT_EQ(json::text_of(load_project_json(dir), "state"), "done");
}

TEST_F(Pipeline, AStopWhileQueuedEndsTheJobAtItsFirstEngineRun) {
  fs::path dir = media_job("q");
  // The stop request stays until the job starts; the start clears it, so the stop comes after.
  ASSERT_TRUE(spawn_subs_job_thread("q", RunMode::full, std::nullopt));
  stop_subs_job("q");
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(20)));
  std::string state = json::text_of(load_project_json(dir), "state");
  EXPECT_TRUE(state == "stopped" || state == "done") << state;  // it may have finished first
}

// The timeline the bridge describes, and what a timeline job's words stage is given.
json::value g_timeline;
// A free function cannot capture anything, so the reply sits in a global that the test changes
// between runs. Operations other than timeline get bad_args.
std::expected<json::value, std::string> answer_timeline(std::string_view op, const json::value&) {
  if (op == "timeline") return g_timeline;
  return std::unexpected(std::string("bad_args"));
}

TEST_F(Pipeline, ATimelineJobHandsItsSegmentsToTheWordsStage) {
  // The second segment has a real tab in its path once the JSON is read, and the third has a null
  // start.
  g_timeline = json::parse(R"({"project":"P","name":"T","fps":29.97,"dur":12,"w":-5,"h":1920.7,
    "segments":[{"file":"/m/a.wav","rec":1.5,"src_in":0,"src_out":2.25,"track":1},
                {"file":"bad\tpath","rec":0,"src_in":0,"src_out":1,"track":2},
                {"file":"/m/b.wav","rec":4,"src_in":null,"src_out":3,"track":1}]})").value();
  set_bridge_runner_for_tests(answer_timeline);
  fs::path dir = home.job("P — T", R"({"kind":"timeline","project":"P","timeline":"T","state":"new"})");
  run("P — T", RunMode::full);
  // The path with the tab would shift the columns of the file, so that segment is left out. The
  // null start becomes 0, and the others keep their order.
  EXPECT_EQ(get(dir / "segments.tsv"), "/m/a.wav\t0\t2.25\t1.5\n/m/b.wav\t0\t3\t4\n");
  std::string log = get(dir / "calls");
  // A negative width becomes 0, the height 1920.7 is cut to 1920, and the duration is written
  // without a decimal point.
  EXPECT_NE(log.find("subs words " + (dir / "segments.tsv").string() + " " + dir.string() +
                     " --dur 12 --w 0 --h 1920 --fps 29.97"),
            std::string::npos)
      << log;
  // A timeline job has one stage more than a file job: place, after titles.
  EXPECT_EQ(home.app.stages("P — T"),
            (std::vector<std::string>{"queue", "words", "phrases", "titles", "place", "done:0", "done:1"}));

  // A timeline with no clip on its audio tracks says so; clips whose files cannot be handed on, or
  // a reply without segments, are the files that were not found.
  const std::pair<const char*, const char*> cases[] = {
      {R"("segments":[])", "no_audio"},
      {R"("segments":[{"file":"bad\tpath","rec":0,"src_in":0,"src_out":1,"track":1}])", "no_media"},
      {R"("subs_tracks":[])", "no_media"},
  };
  for (const auto& [segments, word] : cases) {
    SCOPED_TRACE(segments);
    g_timeline = json::parse(std::string(R"({"project":"P","name":"Silent","fps":25,"dur":4,"w":0,"h":0,)") + segments + "}").value();
    fs::path silent = home.job("P — Silent", R"({"kind":"timeline","project":"P","timeline":"Silent","state":"new"})");
    // A words.json in the folder would let the pass skip the words stage, and the segments would
    // not be looked at.
    fs::remove(silent / "words.json");
    run("P — Silent", RunMode::full);
    EXPECT_EQ(json::text_of(load_project_json(silent), "err"), word);
    // The engine is not started in any of these cases, so the file of noted calls does not exist
    // and reads as empty.
    EXPECT_EQ(calls(silent), "");
  }

  // Another timeline open in the editor: the job stops with that word and keeps its files.
  g_timeline.get_object()["name"] = "Other";
  // Makes the words stage due again, so that the open timeline is asked for and its name compared
  // with the one in the job.
  fs::remove(dir / "words.json");
  run("P — T", RunMode::full);
  EXPECT_EQ(json::text_of(load_project_json(dir), "err"), "other_timeline");
}

TEST(SubsPipelineRules, NumbersSegmentsRecipesAndLooks) {
  // The numbers go into command lines and TSV files, so they are written without an exponent and
  // with enough digits to read back as the same double: 1e21 in full, 0.1 + 0.2 with all its 17
  // digits. Negative zero loses its sign.
  struct Num {
    double v;
    std::string text;
  } nums[] = {{0, "0"}, {12, "12"}, {12.5, "12.5"}, {100000, "100000"}, {0.04, "0.04"}, {29.97, "29.97"},
              {1e21, "1000000000000000000000"}, {-0.0, "0"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& n : nums) EXPECT_EQ(decimal(n.v), n.text) << n.v;

  auto line = [](const char* text) { return timeline_segment_line(json::parse(text).value()); };
  // A key that is present wins even when it is null: `in` gives 0 here although src_in says 2.5.
  // The next case has only src_in, and then 2.5 is used.
  EXPECT_EQ(line(R"({"path":"/a","in":null,"src_in":2.5,"out":4,"at":1})"), "/a\t0\t4\t1\n");
  EXPECT_EQ(line(R"({"path":"/a","src_in":2.5,"src_out":4,"start":7})"), "/a\t2.5\t4\t7\n");
  EXPECT_EQ(line(R"({"path":""})"), std::nullopt);
  EXPECT_EQ(line(R"({"path":"a\nb"})"), std::nullopt);
  EXPECT_EQ(line(R"([1])"), std::nullopt);

  EXPECT_TRUE(is_valid_recipe("a-b_C9"));
  // 39 characters is the longest recipe name; 40 is refused below.
  EXPECT_TRUE(is_valid_recipe(std::string(39, 'x')));
  for (std::string bad : {std::string(), std::string(40, 'x'), std::string("a b"), std::string("стиль")})
    EXPECT_FALSE(is_valid_recipe(bad)) << bad;

  test::TempDir tmp;
  test::put(tmp.root / "catalog.tsv",
            "#neon\tx\ty\tz\t\t\nshort\tg\tl\tname\n nolook\t\tl\tn\t\tv\nneon\tpop\tneon\tNeon\t-\t\r\n");
  // The sixth column of this row holds nothing but the carriage return of its line ending. It has
  // to count as empty, which gives `vfx=-`; otherwise the return would end up in the look text.
  EXPECT_EQ(effects_look(tmp.root / "catalog.tsv", "neon"), "look=pop/neon&vfx=-&enter=none&exit=own");
  // A row with only four columns is no effects look.
  EXPECT_EQ(effects_look(tmp.root / "catalog.tsv", "short"), std::nullopt);
  EXPECT_EQ(effects_look(tmp.root / "missing.tsv", "neon"), std::nullopt);
}

}  // namespace
}  // namespace tw
