// The engine runner: its output lines, its outcomes and its stops, with engines of a few shell lines.
#include "subs/engine.h"
#include "subs_fixture.h"

#include <thread>

namespace tw {
namespace {

using namespace subs;
using K = EngineLine::Kind;

TEST(SubsRunner, OutputLines) {
  // A keyword counts only as a whole word, and PROGRESS also needs a stage. Its value is held
  // between 0 and 1, so 1.5 gives 1 and -3 gives 0, and a missing or unreadable value gives 0.
  // INFO loses one space after the keyword and the blanks at the end, so further leading spaces
  // stay in the text.
  struct Case {
    std::string line;
    K kind;
    std::string a, b;  // stage / text / code, and text
    double value = 0;
  } cases[] = {
      {"PROGRESS asr 0.25", K::progress, "asr", "", 0.25},
      {"  PROGRESS words 1.5 ", K::progress, "words", "", 1},
      {"PROGRESS render -3", K::progress, "render", "", 0},
      {"PROGRESS job", K::progress, "job", "", 0},
      {"PROGRESS job x", K::progress, "job", "", 0},
      {"PROGRESS", K::none, "", ""},
      {"PROGRESSjob 0.5", K::none, "", ""},
      {" INFO heuristic: split  ", K::info, "heuristic: split", ""},
      {"INFO   two spaces", K::info, "  two spaces", ""},
      {"DONE", K::done, "", ""},
      {"DONE  12 ", K::done, "12", ""},
      {"ERR no_media", K::err, "no_media", ""},
      {"ERR render the clip 3 failed", K::err, "render", "the clip 3 failed"},
      {"ERROR x", K::none, "", ""},
      {"hello", K::none, "", ""},
  };
  for (const auto& c : cases) {
    EngineLine e = parse_engine_line(c.line);
    EXPECT_EQ(e.kind, c.kind) << c.line;
    // Only the fields that belong to the kind are compared; for a line of kind none the kind is
    // the whole check.
    if (c.kind == K::progress) {
      EXPECT_EQ(e.stage, c.a) << c.line;
      EXPECT_EQ(e.value, c.value) << c.line;
    } else if (c.kind == K::info || c.kind == K::done) {
      EXPECT_EQ(e.text, c.a) << c.line;
    } else if (c.kind == K::err) {
      EXPECT_EQ(e.code, c.a) << c.line;
      EXPECT_EQ(e.text, c.b) << c.line;
    }
  }
}

TEST(SubsRunner, TheLastAnswerLineDecides) {
  test::SubsHome home;
  // The last DONE or ERR line decides, whatever the exit status: DONE followed by exit 3 is a
  // success. Without such a line the status decides. The byte written as \377 is never valid in
  // UTF-8 and ends the reading, so the DONE after it is not seen and the earlier ERR stands.
  struct Case {
    std::string script;
    bool ok;
    std::string result_or_code, text;
  } cases[] = {
      {"echo 'DONE 7'", true, "7", ""},
      {"echo DONE", true, "", ""},
      {"echo 'ERR no_speech'", false, "no_speech", ""},
      {"echo 'ERR render clip 2 failed'", false, "render", "clip 2 failed"},
      {"echo DONE; echo 'ERR late'", false, "late", ""},
      {"echo 'ERR early'; echo 'DONE ok'", true, "ok", ""},
      {"exit 0", true, "", ""},
      {"exit 1", false, "engine", "движок завершился без ответа"},
      {"echo 'ERR before'; printf '\\377\\n'; echo 'DONE after'", false, "before", ""},
      {"echo 'DONE but'; exit 3", true, "but", ""},
  };
  for (const auto& c : cases) {
    home.engine(c.script);
    std::vector<std::string> info;
    RunOutcome o = run_subs_engine("job", {"subs", "words"}, info);
    EXPECT_EQ(o.ok, c.ok) << c.script;
    EXPECT_EQ(o.ok ? o.result : o.error.code, c.result_or_code) << c.script;
    if (!o.ok) {
      EXPECT_EQ(o.error.text, c.text) << c.script;
    }
  }
}

TEST(SubsRunner, EventsInfoLinesAndEnvironment) {
  test::SubsHome home;
  fs::path seen = home.tmp.root / "env";
  // The script writes the environment and arguments it was given to a file, since the runner
  // returns only the answer lines. Its progress of 2 lies out of range on purpose.
  home.engine("echo 'PROGRESS asr 2'; echo '  INFO heuristic: no service '; echo \"$TS_CORVEL_API|$PYTHONUTF8|"
              "$PYTHONIOENCODING|$1 $2 $3\" > '" + seen.string() + "'; echo DONE");
  setenv("TW_VENDOR_URL", "http://127.0.0.1:9", 1);
  // Starts with an entry to show that the runner appends and does not clear the list.
  std::vector<std::string> info{"kept"};
  RunOutcome o = run_subs_engine("j1", {"subs", "phrases", "/x y"}, info);
  unsetenv("TW_VENDOR_URL");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(info, (std::vector<std::string>{"kept", "heuristic: no service"}));
  // The vendor address reaches the engine under another name and with a slash added, and the path
  // with a space arrives as one argument.
  EXPECT_EQ(test::get(seen), "http://127.0.0.1:9/|1|utf-8|subs phrases /x y\n");
  auto ev = home.app.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(json::write(ev[0].payload), R"({"id":"j1","stage":"asr","pct":1.0,"text":""})");
  // An info line has no progress of its own, so its event carries -1.
  EXPECT_EQ(json::write(ev[1].payload), R"({"id":"j1","stage":"info","pct":-1.0,"text":"heuristic: no service"})");
}

TEST(SubsRunner, WithoutEngineOrScript) {
  test::SubsHome home;
  std::vector<std::string> info;
  EXPECT_EQ(run_subs_engine("j", {"subs", "words"}, info).error.code, "no_engine");
  // The engine program alone is not enough: without its script it counts as not installed.
  home.engine("echo DONE", /*with_script=*/false);
  EXPECT_FALSE(resolve_subs_engine());
  EXPECT_EQ(run_subs_engine("j", {"subs", "words"}, info).error.code, "no_engine");
}

TEST(SubsRunner, AStopEndsTheEngineBeforeItReturns) {
  test::SubsHome home;
  fs::path started = home.tmp.root / "started", finished = home.tmp.root / "finished";
  // DONE is printed before the marker file is made, so once that file exists the answer is already
  // on its way. The second marker would appear only if the sleep ran to its end.
  home.engine("echo DONE; touch '" + started.string() + "'; sleep 30; touch '" + finished.string() + "'");
  std::vector<std::string> info;
  RunOutcome o;
  std::thread run([&] { o = run_subs_engine("stopme", {"subs", "words"}, info); });
  // Waits at most 2000 times 20 ms, 40 seconds, for the engine to be up.
  for (int i = 0; i < 2000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(started));
  auto t0 = std::chrono::steady_clock::now();
  stop_subs_job("stopme");
  // The stop returns only after the engine is off the running list, so a caller need not wait for
  // that itself.
  EXPECT_TRUE(running_engine_ids().empty());
  run.join();
  // Far below the 30 seconds of the sleep, so the engine must have been ended and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(o.error.code, "stopped");  // even though DONE was read
  EXPECT_FALSE(fs::exists(finished));

  // A stop asked before the run starts nothing.
  fs::remove(started);
  // The request from the first stop is still in force, so the run is refused before the engine
  // starts.
  EXPECT_EQ(run_subs_engine("stopme", {"subs", "words"}, info).error.code, "stopped");
  EXPECT_FALSE(fs::exists(started));
  // A request stays until it is cleared; left behind, it would refuse later runs under this id.
  clear_stop_request("stopme");
}

TEST(SubsRunner, NoHandleNoEvent) {
  test::SubsHome home;
  // Without an app handle the event is dropped quietly; the recording app of the home must not
  // receive it.
  set_app(nullptr);
  emit_subs_progress("j", "words", 0, "");
  EXPECT_TRUE(home.app.events().empty());
}

}  // namespace
}  // namespace tw
