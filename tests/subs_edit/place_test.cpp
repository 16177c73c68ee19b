// Placing a job's titles and clips on the editor's timeline, the style fonts installed for the
// user on the way, the place and unplace commands, and the SRT text a job hands out.
#include "edit_fixture.h"
#include "platform/fonts.h"
#include "subs/place.h"
#include "subs/pipeline.h"

#include <sys/stat.h>

namespace tw {
namespace {

using namespace subs;
using test::get;
using test::put;

json::array titles_of(const std::string& text) { return json::parse(text).value().get_array(); }
// The writer's own form of a JSON text.
std::string jw(const std::string& text) { return json::write(json::parse(text).value()); }

TEST(SubsPlace, TitlesAreRescaledToTheTimelinesFrameRate) {
  struct Case {
    const char* titles;
    double tfps, lfps;
    const char* want;
  } cases[] = {
      // 30 to 25: 31 * 5/6 = 25.83 -> 26; one frame stays one frame.
      {R"([{"frame":31,"frames":1,"acc":"a"}])", 30, 25, R"([{"frame":26.0,"frames":1.0,"acc":"a"}])"},
      // A difference of 0.005 is no difference: the titles pass as they are.
      {R"([{"frame":31,"frames":0}])", 29.995, 30, R"([{"frame":31,"frames":0}])"},
      // A factor other than 1 gives a title of 0 frames one frame, and absent keys their least value.
      {R"([{"frames":0},{"frame":-4,"frames":"x"},7])", 50, 25, R"([{"frames":1.0,"frame":0.0},{"frame":0.0,"frames":1.0},7])"},
      // Unknown rates leave them alone.
      {R"([{"frame":31}])", 0, 25, R"([{"frame":31}])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::write(rescale_titles(titles_of(c.titles), c.tfps, c.lfps)),
              jw(c.want))
        << c.titles;
}

struct Place : test::EditHome {
  fs::path dir;
  void SetUp() override {
    EditHome::SetUp();
    dir = home.job("P — T", R"({"kind":"timeline","project":"P","timeline":"T","state":"done","placed":"V7"})");
    put(dir / "titles.json", R"({"fps":30,"template":"Tarnwick Base","clips":[{"frame":31,"frames":30,"acc":"a"}]})");
    put(dir / "timeline.json", R"({"project":"P","name":"T","fps":25,"segments":[]})");
  }
  json::object project() { return load_project_json(dir); }
};

TEST_F(Place, TheTitlesTaskCarriesTheJobsTitlesStylesAndTrack) {
  fs::path styles = home.data_root() / "subs";
  json::object a = titles_task_args(dir, true);
  std::string keys;
  for (auto& m : a) keys += std::string(m.key()) + " ";
  EXPECT_EQ(keys, "titles tpl tbin drb fonts keep name track ");
  EXPECT_EQ(json::write(a.at("titles")), jw(R"([{"frame":26.0,"frames":25.0,"acc":"a"}])"));
  EXPECT_EQ(a.at("tpl"), json::value("Tarnwick Base"));
  EXPECT_EQ(a.at("tbin"), json::value("Tarnwick Субтитры"));
  EXPECT_EQ(a.at("drb"), json::value((styles / "Tarnwick Субтитры.drb").string()));
  EXPECT_EQ(a.at("keep"), json::value(true));
  EXPECT_EQ(a.at("name"), json::value("Субтитры"));
  EXPECT_EQ(a.at("track"), json::value("V7"));

  put(styles / "styles.json", R"({"bin":"Мои шаблоны"})");
  put(dir / "titles.json", R"({"template":["odd"]})");
  (void)update_project_json(dir, [](json::object& o) { o.erase("placed"); });
  a = titles_task_args(dir, false);
  EXPECT_EQ(a.at("tbin"), json::value("Мои шаблоны"));
  EXPECT_EQ(json::write(a.at("tpl")), R"(["odd"])");
  EXPECT_EQ(json::write(a.at("titles")), "[]");
  EXPECT_EQ(a.at("track"), json::value(""));
}

TEST_F(Place, StyleFontsAreInstalledForTheUser) {
  fs::path styles = home.data_root() / "subs";
  put(styles / "fonts" / "Good.ttf", "font-one");
  put(styles / "fonts" / "Other.otf", "font-two-bytes");
  put(styles / "fonts" / "Only.ttf", "x");
  put(styles / "fonts.tsv",
      "Good.ttf\tGood\tGood Regular\textra\r\n"
      "Only.ttf\tOnly\n"                 // two fields
      "a\\b.ttf\tX\tX Regular\n"         // a backslash
      "Other.otf \tO\tO Bold\n"          // a trailing space
      "Missing.ttf\tM\tM Regular\n"      // no such file
      "Other.otf\tOther\tOther Bold\n");
  fs::path fonts = platform::user_fonts_dir();
  json::array got = install_style_fonts(styles);
  EXPECT_EQ(json::write(got), json::write(json::array{(fonts / "Good.ttf").string(), (fonts / "Other.otf").string()}));
  EXPECT_EQ(get(fonts / "Good.ttf"), "font-one");
  EXPECT_FALSE(fs::exists(fonts / "Only.ttf"));

  // Installed with the same size: left alone; with another size: replaced.
  put(fonts / "Good.ttf", "FONT-ONE");
  put(fonts / "Other.otf", "short");
  EXPECT_EQ(install_style_fonts(styles).size(), 2u);
  EXPECT_EQ(get(fonts / "Good.ttf"), "FONT-ONE");
  EXPECT_EQ(get(fonts / "Other.otf"), "font-two-bytes");
  for (auto& e : fs::directory_iterator(fonts))
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
}

TEST_F(Place, APlacingIsRecordedInTheProject) {
  struct Case {
    const char* reply;
    const char* placed;
    const char* kept;
    std::int64_t lost;
  } cases[] = {
      {R"({"track":"Субтитры 2","kept_edits":2.0,"lost_edits":1})", "Субтитры 2", "2.0", 1},
      {R"({"kept_edits":3,"lost_edits":2.0})", "Субтитры", "3", 0},
      {R"({"track":"","lost_edits":18446744073709551615})", "", "0", 0},
      {R"([1,2])", "Субтитры", "0", 0},
  };
  for (const auto& c : cases) {
    bridge.answer("subs_titles", c.reply);
    subs_place_titles("P — T", dir, false);
    json::object p = project();
    EXPECT_EQ(p.at("placed"), json::value(c.placed)) << c.reply;
    EXPECT_EQ(p.at("place_err"), json::value(""));
    EXPECT_EQ(json::write(p.at("kept_edits")), jw(c.kept)) << c.reply;
    EXPECT_EQ(p.at("lost_edits"), json::value(c.lost)) << c.reply;
    EXPECT_EQ(p.at("state"), json::value("done"));
  }
  // The next task reuses the recorded track.
  bridge.answer("subs_titles", R"({"track":"V9"})");
  subs_place_titles("P — T", dir, false);
  subs_place_titles("P — T", dir, false);
  EXPECT_EQ(bridge.last("subs_titles").at("track"), json::value("V9"));

  // A failure keeps the track and records the error.
  bridge.fail("subs_titles", "no_template");
  subs_place_titles("P — T", dir, true);
  EXPECT_EQ(project().at("placed"), json::value("V9"));
  EXPECT_EQ(project().at("place_err"), json::value("no_template"));

  // Clips: the clip list's path, the timeline's frame rate; lost edits go back to 0.
  put(dir / "job" / "job.json", R"({"fps":25})");
  put(dir / "clips.tsv", (dir / "c.mov").string() + "\t0\t10\n");
  bridge.answer("subs_sync", R"({"track":"FX"})");
  subs_place_result("P — T", dir);
  EXPECT_EQ(bridge.last("subs_sync").at("track"), json::value("V9"));
  EXPECT_EQ(project().at("placed"), json::value("FX"));
  EXPECT_EQ(project().at("place_err"), json::value(""));
  EXPECT_EQ(project().at("lost_edits"), json::value(0));
  bridge.fail("subs_sync", "import");
  subs_place_result("P — T", dir);
  EXPECT_EQ(project().at("place_err"), json::value("import"));
  EXPECT_EQ(project().at("placed"), json::value("FX"));

  // A project.json that is no object becomes one holding only what placing writes.
  put(dir / "project.json", "[]");
  bridge.answer("subs_titles", R"({"track":"V1"})");
  subs_place_titles("P — T", dir, false);
  EXPECT_EQ(json::write(project()), R"({"placed":"V1","place_err":"","kept_edits":0,"lost_edits":0})");
}

TEST_F(Place, PlaceAndUnplaceCommands) {
  const std::string id = "P — T";
  bridge.answer("timeline", R"({"project":"P","name":"T","fps":25,"segments":[]})");
  bridge.answer("subs_titles", R"({"track":"Субтитры","kept_edits":0,"lost_edits":0})");
  bridge.answer("subs_sync", R"({"track":"Клипы"})");

  EXPECT_EQ(call_id("subs_place", "a/b").text(), R"(err:"bad_id")");
  EXPECT_EQ(call_id("subs_place", "nothing").text(), R"(err:"gone")");
  home.job("empty", R"({"kind":"timeline","project":"P","timeline":"T"})");
  EXPECT_EQ(call_id("subs_place", "empty").text(), R"(err:"no_out")");
  EXPECT_TRUE(bridge.ops().empty());

  // Titles with the user's edits kept; the reply is the job's record.
  auto r = call_id("subs_place", id);
  ASSERT_TRUE(r.ok) << r.text();
  EXPECT_EQ(r.v.at("placed"), json::value("Субтитры"));
  EXPECT_EQ(bridge.ops(), (std::vector<std::string>{"timeline", "subs_titles"}));
  EXPECT_EQ(bridge.last("subs_titles").at("keep"), json::value(true));

  // Only the exact text "fx" places clips.
  put(dir / "clips.tsv", (dir / "c.mov").string() + "\t0\t10\n");
  for (const char* look : {"FX", "fx"}) {
    (void)update_project_json(dir, [&](json::object& o) { o["look_kind"] = look; });
    bridge.clear();
    ASSERT_TRUE(call_id("subs_place", id).ok);
    EXPECT_EQ(bridge.ops().back(), std::string(look) == "fx" ? "subs_sync" : "subs_titles");
  }

  // The editor shows another timeline; a failed placing is no error of the command.
  bridge.answer("timeline", R"({"project":"P","name":"Other","segments":[]})");
  EXPECT_EQ(call_id("subs_place", id).text(), R"(err:"other_timeline")");
  bridge.answer("timeline", R"({"project":"P","name":"T","fps":25,"segments":[]})");
  bridge.fail("subs_sync", "no_file");
  r = call_id("subs_place", id);
  EXPECT_EQ(r.v.at("place_err"), json::value("no_file"));
  EXPECT_EQ(r.v.at("placed"), json::value("Клипы"));

  // Unplacing: the editor's failure changes nothing, a track gone already is no failure.
  bridge.fail("subs_remove", "offline");
  EXPECT_EQ(call_id("subs_unplace", id).text(), R"(err:"offline")");
  EXPECT_EQ(project().at("placed"), json::value("Клипы"));
  bridge.fail("subs_remove", "no_track");
  r = call_id("subs_unplace", id);
  EXPECT_EQ(r.v.at("placed"), json::value(""));
  EXPECT_EQ(r.v.at("place_err"), json::value("no_file"));
  EXPECT_EQ(bridge.last("subs_remove").at("track"), json::value("Клипы"));
  // Never placed (or placed no more): no editor task at all.
  bridge.clear();
  EXPECT_TRUE(call_id("subs_unplace", id).ok);
  EXPECT_TRUE(bridge.ops().empty());
}

TEST_F(Place, APlacingWaitsForTheJobsWorker) {
  home.engine("sleep 2; echo DONE");
  home.styles();
  ASSERT_TRUE(spawn_subs_job_thread("P — T", RunMode::restyle, std::nullopt));
  EXPECT_EQ(call_id("subs_place", "P — T").text(), R"(err:"busy")");
  EXPECT_TRUE(bridge.ops().empty());
  stop_subs_job("P — T");
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(20)));
}

TEST_F(Place, TheSrtTextOfAJob) {
  struct Case {
    const char* subs;      // nullptr: no file
    const char* out_mov;
    const char* want;
  } cases[] = {
      {"\xEF\xBB\xBF" "1\r\n00:00:00,000 --> 00:00:01,000\r\nsubs\r\n", "1\nmov\n", "ok:\"\xEF\xBB\xBF" "1\\r\\n00:00:00,000 --> 00:00:01,000\\r\\nsubs\\r\\n\""},
      {"bad \xFF utf-8", "1\nmov\n", "ok:\"1\\nmov\\n\""},
      {"", "1\nmov\n", "ok:\"\""},
      {nullptr, nullptr, "err:\"no_srt\""},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(dir / "subs.srt", ec);
    fs::remove(dir / "out.mov.srt", ec);
    if (c.subs) put(dir / "subs.srt", c.subs);
    if (c.out_mov) put(dir / "out.mov.srt", c.out_mov);
    put(dir / "other.srt", "1\nother\n");
    EXPECT_EQ(call_id("subs_srt", "P — T").text(), c.want);
  }
  EXPECT_EQ(call(std::string_view("subs_srt"), json::object()).ok, false);
  EXPECT_EQ(call_id("subs_srt", "..").text(), R"(err:"bad_id")");
}

}  // namespace
}  // namespace tw
