// Bridge requests of subtitle jobs, timeline job names, the refresh after a re-edit, and the
// timeline, attach and frame bodies, with the bridge answered from a table.
#include "core/store.h"
#include "platform/platform.h"
#include "subs/bridge_tasks.h"
#include "subs/timeline.h"
#include "subs_fixture.h"

#include <atomic>

namespace tw {
namespace {

using namespace subs;
using test::get;
using test::put;

// The bridge as a test sets it: each op's answer, and every task as it was handed over.
struct FakeBridge {
  // Keyed by the op's name as the bridge receives it. Each entry holds either the reply's JSON or
  // the failure word, and an op without an entry fails with "bad_args".
  std::map<std::string, std::expected<json::value, std::string>> answers;
  std::vector<std::pair<std::string, json::value>> tasks;
  int busy_times = 0;  // "busy" this many times first
};
// Lets the free function fake_run reach the running test's table, so SetUp points it at the
// fixture's bridge before it installs the runner.
FakeBridge* g_bridge = nullptr;
// Notes the task before it decides on a reply, so tries turned away as "busy" are counted in
// `tasks` too. The busy count is used up first, and only then is the table looked at.
std::expected<json::value, std::string> fake_run(std::string_view op, const json::value& args) {
  g_bridge->tasks.emplace_back(std::string(op), args);
  if (g_bridge->busy_times > 0) {
    --g_bridge->busy_times;
    return std::unexpected(std::string("busy"));
  }
  auto it = g_bridge->answers.find(std::string(op));
  if (it == g_bridge->answers.end()) return std::unexpected(std::string("bad_args"));
  return it->second;
}

// There is no TearDown because the destructor of SubsHome takes the runner out again.
struct Bridge : ::testing::Test {
  test::SubsHome home;
  FakeBridge bridge;
  void SetUp() override {
    g_bridge = &bridge;
    set_bridge_runner_for_tests(fake_run);
  }
  // A later answer or fail for the same op replaces the earlier one, which is how a test changes
  // the bridge's mind between calls.
  void answer(const std::string& op, const std::string& json_text) { bridge.answers[op] = json::parse(json_text).value(); }
  void fail(const std::string& op, const std::string& word) { bridge.answers[op] = std::unexpected(word); }
};

// The request's name is not always the op's name: "remove" reaches the bridge as "subs_remove",
// while "timeline" and "frame" keep theirs. Answers have to be set under the op's name.
TEST_F(Bridge, KindsOfRequest) {
  EXPECT_EQ(subs_bridge_sync("nope", {}).error(), "bad_cmd");

  // remove: nothing to remove without a track; a track that is gone already is no failure.
  for (const char* args : {R"({})", R"({"track":""})", R"({"track":3})"})
    EXPECT_EQ(json::write(*subs_bridge_sync("remove", json::parse(args).value().get_object())),
              R"({"ok":true,"removed":0})");
  // A missing, empty or non-string track was answered without asking the bridge at all.
  EXPECT_TRUE(bridge.tasks.empty());
  fail("subs_remove", "no_track");
  EXPECT_EQ(json::write(*subs_bridge_sync("remove", {{"track", "Субтитры"}})), R"({"ok":true,"removed":0})");
  // Only "no_track" is turned into success; this failure word has to come through unchanged.
  fail("subs_remove", "remove");
  EXPECT_EQ(subs_bridge_sync("remove", {{"track", "Субтитры"}}).error(), "remove");

  // timeline: the aliases of each segment, in their order.
  answer("timeline", R"({"name":"T","segments":[{"file":"/a","rec":1,"src_in":0.5,"src_out":2,"track":1},{"file":"/b"},7]})");
  auto t = subs_bridge_sync("timeline", {});
  // The aliases path, in, out and at repeat file, src_in, src_out and rec, and are added after the
  // segment's own keys. A source key that is absent gives null, and an element that is no object,
  // here 7, passes as it is. The comparison is of written text, so the order of keys counts.
  EXPECT_EQ(json::write(t->at("segments")),
            R"([{"file":"/a","rec":1,"src_in":0.5,"src_out":2,"track":1,"path":"/a","in":0.5,"out":2,"at":1},)"
            R"({"file":"/b","path":"/b","in":null,"out":null,"at":null},7])");
  answer("timeline", R"({"name":"no segments"})");
  EXPECT_EQ(json::write(*subs_bridge_sync("timeline", {})), R"({"name":"no segments"})");

  // Failure words made uniform.
  fail("timeline", "no_answer");
  EXPECT_EQ(subs_bridge_sync("timeline", {}).error(), "offline");
  fail("timeline", "no_project");
  EXPECT_EQ(subs_bridge_sync("timeline", {}).error(), "no_timeline");

  // frame: the path, or an empty one.
  answer("frame", R"({"path":"/x.jpg","tc":"01:00:00:00"})");
  // Drops the tasks noted so far, so that at(0) below is the frame request. Its path is a number,
  // which is sent on as an empty string.
  bridge.tasks.clear();
  (void)subs_bridge_sync("frame", {{"path", 5}});
  EXPECT_EQ(json::write(bridge.tasks.at(0).second), R"({"path":""})");
}

TEST_F(Bridge, ABusyBridgeIsWaitedFor) {
  answer("frame", R"({"path":"/x.jpg"})");
  // Four refusals and the try that succeeds make the five tasks expected below.
  bridge.busy_times = 4;
  auto r = subs_bridge_sync("frame", {{"path", "/x.jpg"}});
  EXPECT_TRUE(r);
  EXPECT_EQ(bridge.tasks.size(), 5u);
}

TEST_F(Bridge, ClipsArePlacedInTimelineFrames) {
  fs::path dir = home.job("j", "{}");
  put(dir / "job" / "job.json", R"({"fps":25})");
  put(dir / "clips.tsv", "/c/1.mov\t12\t7\r\n\n/c/2.mov\t3\t0.4\tmore\n/c/3.mov\t1\t0\n/c/4.mov\tx\t5\nonly\ttwo\n");
  answer("subs_sync", R"({"track":"Субтитры","missing":0})");
  auto r = subs_bridge_sync("place", {{"clips", (dir / "clips.tsv").string()}, {"fps", 50}, {"track", "V3"}});
  ASSERT_TRUE(r);
  // The job runs at 25 fps and the request says 50, so frames double: 12 and 7 become 24 and 14,
  // and 3 becomes 6. A length of 0.4 gives 0.8, which comes out as one whole frame. The trailing
  // \r and the extra fourth field do no harm. The blank row, the zero length, the start "x" and
  // the row of two fields are left out.
  EXPECT_EQ(json::write(bridge.tasks.at(0).second),
            R"({"track":"V3","name":"Субтитры","clips":[{"file":"/c/1.mov","frame":24.0,"frames":14.0},)"
            R"({"file":"/c/2.mov","frame":6.0,"frames":1.0}]})");

  // A frame rate within 0.01 of the job's: no rescaling.
  bridge.tasks.clear();
  (void)subs_bridge_sync("place", {{"clips", (dir / "clips.tsv").string()}, {"fps", 25.005}});
  EXPECT_EQ(bridge.tasks.at(0).second.at("clips").at(0).at("frame").as_double(), 12.0);

  put(dir / "clips.tsv", "\n\nbroken\n");
  bridge.tasks.clear();
  // With no usable row left the request ends before the bridge is asked, so the track is not
  // touched.
  EXPECT_EQ(subs_bridge_sync("place", {{"clips", (dir / "clips.tsv").string()}}).error(), "no_out");
  EXPECT_TRUE(bridge.tasks.empty());

  // Halves round away from zero in both directions: 2.5 gives 3, where rounding to even would give
  // 2, and -2.5 gives -3.
  auto half = parse_clip_row("/c\t2.5\t1", 1);
  EXPECT_EQ(half->at("frame").as_double(), 3.0);
  EXPECT_EQ(parse_clip_row("/c\t-2.5\t1", 1)->at("frame").as_double(), -3.0);
}

TEST(SubsNames, TimelineJobNames) {
  std::string dots(150, 'a');
  // Characters unfit for a file name and control characters turn into spaces, then runs of spaces
  // shrink to one and the ends are trimmed: "Cut: final?" becomes "Cut final". An empty project
  // drops the dash as well, and a name with nothing left falls back to the default. The literal
  // with \x85 is split because a hex escape would otherwise swallow the "c1" after it.
  struct Case {
    std::string project, timeline, want;
  } cases[] = {
      {"Фильм", "Сцена 1", "Фильм — Сцена 1"},
      {"", "Cut: final?", "Cut final"},
      {"Фильм", "", "Фильм —"},
      {"", "...", "Таймлайн"},
      {" \t", "\x01", "Таймлайн"},
      {"", "take2.", "take2"},
      {"", "take2 .", "Таймлайн"},
      {"A/B", "x", "A B — x"},
      {"A  B", "x", "A B — x"},
      {"", "tab\there\nand\xC2\x85" "c1", "tab here and c1"},
      {"", dots, std::string(110, 'a')},
      {"Reels", "Timeline 1", "Reels — Timeline 1"},
      {"Reels", "Cut\u202Ewav.exe", "Reels — Cutwav.exe"},  // format characters go
  };
  for (const auto& c : cases) EXPECT_EQ(timeline_job_name(c.project, c.timeline), c.want) << c.timeline;
}

TEST_F(Bridge, ARefreshKeepsTheJobInStepWithItsTimeline) {
  // phrases_ok is set at the start so that its removal can be seen once the words are thrown away.
  fs::path dir = home.job("P — T", R"({"kind":"timeline","project":"P","timeline":"T","phrases_ok":true})");
  const char* cut = R"({"project":"P","name":"T","fps":25,"dur":10,"tc":"01:00:00:00","subs_tracks":[],
                        "segments":[{"file":"/a","rec":0,"src_in":0,"src_out":10,"track":1}]})";
  answer("timeline", cut);
  // Only the existence of these two files matters here: they show whether a refresh kept or
  // discarded the work made from the old cut.
  put(dir / "words.json", "{}");
  put(dir / "resp.txt", "x");

  // The first refresh stores the timeline; moving the playhead or placing subtitles is no re-edit.
  EXPECT_FALSE(subs_refresh_timeline_words(dir));
  json::value moved = json::parse(cut).value();
  moved.get_object()["tc"] = "01:00:05:00";
  moved.get_object()["subs_tracks"] = json::array{json::object{{"index", 2}, {"name", "Субтитры"}, {"items", 4}}};
  bridge.answers["timeline"] = moved;
  EXPECT_FALSE(subs_refresh_timeline_words(dir));
  // This covers the first refresh too, which had no stored timeline to compare with and still kept
  // the words.
  EXPECT_TRUE(fs::exists(dir / "words.json"));

  // Trimming the clip throws the words away.
  json::value trimmed = moved;
  // Starts from the copy with the moved playhead, so the clip's end, 10 to 8, is the only
  // difference from the answer before.
  trimmed.at_pointer("/segments/0/src_out") = 8;
  bridge.answers["timeline"] = trimmed;
  // Throwing the words away is no error: the result stays empty, and the caller learns of it from
  // the files.
  EXPECT_FALSE(subs_refresh_timeline_words(dir));
  EXPECT_FALSE(fs::exists(dir / "words.json"));
  EXPECT_FALSE(fs::exists(dir / "resp.txt"));
  EXPECT_FALSE(load_project_json(dir).contains("phrases_ok"));
  // The stored timeline is now the new cut, and it carries the aliases as well: "out" follows
  // src_out.
  EXPECT_EQ(read_json_value_file(dir / "timeline.json").at_pointer("/segments/0/out"), json::value(8));

  // Another timeline, the editor away, no project.
  trimmed.get_object()["name"] = "T2";
  bridge.answers["timeline"] = trimmed;
  // Put back because the trim removed it; it must outlive the refusal of a timeline with another
  // name.
  put(dir / "words.json", "{}");
  EXPECT_EQ(subs_refresh_timeline_words(dir)->code, "other_timeline");
  EXPECT_TRUE(fs::exists(dir / "words.json"));
  fail("timeline", "offline");
  EXPECT_EQ(subs_refresh_timeline_words(dir)->code, "offline");
  fail("timeline", "no_project");
  // "offline" has a code of its own, while other bridge failures share the code "bridge" and carry
  // the uniform word in the text, here "no_project" turned into "no_timeline".
  auto e = subs_refresh_timeline_words(dir);
  EXPECT_EQ(e->code, "bridge");
  EXPECT_EQ(e->text, "no_timeline");
}

TEST_F(Bridge, TimelineAttachAndFrame) {
  fail("timeline", "offline");
  // The two bodies report failure differently: this one inside its JSON, the attach as an error
  // result.
  EXPECT_EQ(json::write(subs_timeline_body()), R"({"ok":false,"err":"offline"})");
  EXPECT_EQ(subs_attach_body().error(), "offline");
  EXPECT_FALSE(fs::exists(jobs_dir()));

  answer("timeline", R"({"project":"Reels","name":"Timeline 1","fps":25,"dur":4,"segments":[]})");
  json::value t = subs_timeline_body();
  // The id is worked out from the two names before any job exists; proj stays null until an attach
  // has made one.
  EXPECT_EQ(t.at("id"), json::value("Reels — Timeline 1"));
  EXPECT_TRUE(t.at("proj").is_null());

  auto job = subs_attach_body();
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->id, "Reels — Timeline 1");
  EXPECT_EQ(job->state, "new");
  EXPECT_EQ(job->kind, "timeline");
  fs::path dir = jobs_dir() / job->id;
  std::string keys;
  for (auto& m : load_project_json(dir)) keys += std::string(m.key()) + " ";
  // Pins the order in which the keys are stored, not just their presence.
  EXPECT_EQ(keys, "kind project timeline name created recipe state media ");
  EXPECT_NE(get(dir / "timeline.json").find("\n  \"project\": \"Reels\""), std::string::npos);
  EXPECT_EQ(subs_timeline_body().at("proj").at("id"), json::value("Reels — Timeline 1"));

  // Attaching again changes nothing.
  (void)update_project_json(dir, [](json::object& o) { o["state"] = "done"; });
  // The answer differs in fps on purpose: had the second attach written the timeline again, the
  // stored 25 would have become 50.
  answer("timeline", R"({"project":"Reels","name":"Timeline 1","fps":50})");
  EXPECT_EQ(subs_attach_body()->state, "done");
  EXPECT_EQ(read_json_value_file(dir / "timeline.json").at("fps"), json::value(25));

  // Frames alternate between two files; a still left from before is gone before the editor writes.
  static fs::path written;
  // The lambda captures nothing and hands the path out through the static `written`.
  set_bridge_runner_for_tests([](std::string_view, const json::value& a) -> std::expected<json::value, std::string> {
    written = std::string(a.at("path").get_string());
    // A good reply with no file written: the call must still fail, with "frame".
    if (written.filename() == "frame1.jpg") return json::parse(R"({"path":"x"})").value();
    test::put(written, "jpeg");
    return json::parse(R"({"tc":"01:00:00:01"})").value();
  });
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto r = subs_frame_body();
    names.push_back(written.filename().string() + (r ? ":" + json::write(r->at("tc")) : ":" + r.error()));
  }
  // The failed second call also moves the alternation on, so the third goes back to frame0.jpg.
  EXPECT_EQ(names, (std::vector<std::string>{"frame0.jpg:\"01:00:00:01\"", "frame1.jpg:frame", "frame0.jpg:\"01:00:00:01\""}));
}

// An attach whose timeline.json cannot be written replies the write's error and makes no job; the
// next attach that can write makes it.
TEST_F(Bridge, AnAttachThatCannotWriteItsTimelineIsAnError) {
  answer("timeline", R"({"project":"Reels","name":"Cut","fps":25,"dur":4,"segments":[]})");
  fs::path dir = jobs_dir() / "Reels — Cut";
  store::set_faults(store::Faults{dir / "timeline.json", 0, EIO});
  auto job = subs_attach_body();
  // Lifted before the first ASSERT, which leaves the test when it fails and would otherwise keep
  // the fault set for later tests.
  store::set_faults(std::nullopt);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), platform::os_error_text(EIO));
  EXPECT_FALSE(fs::exists(dir / "timeline.json"));
  // A project.json here would make a job that has no timeline.
  EXPECT_FALSE(fs::exists(dir / "project.json"));
  EXPECT_TRUE(subs_timeline_body().at("proj").is_null());

  job = subs_attach_body();
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(read_json_value_file(dir / "timeline.json").at("fps"), json::value(25));
}

}  // namespace
}  // namespace tw
