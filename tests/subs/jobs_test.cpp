// Job folders, project.json and the job records.
#include "core/store.h"
#include "subs/jobs.h"
#include "subs/record.h"
#include "subs_fixture.h"

#include <thread>

namespace tw {
namespace {

using namespace subs;
using test::get;
using test::put;

TEST(SubsJobs, IdsThatNameNoJobFolder) {
  test::SubsHome home;
  std::string cyrillic120;
  // Each of these letters takes two bytes in UTF-8, so the id has 120 characters but 240 bytes. It
  // is accepted while 121 Latin letters are refused, which shows that the limit counts characters.
  for (int i = 0; i < 120; ++i) cyrillic120 += "ж";
  home.job(cyrillic120, "{}");
  home.job("plain", "{}");
  fs::create_directories(jobs_dir() / "folder only");
  // Here project.json exists but is a folder, so a test for mere existence would wrongly accept
  // the job.
  fs::create_directories(jobs_dir() / "dir as file" / "project.json");
  // An empty want means that the id is accepted. A badly formed id gives bad_id; a well formed one
  // without a project.json file gives gone.
  struct Case {
    std::string id, want;
  } cases[] = {
      {".", "bad_id"},          {"..", "bad_id"},          {"a/b", "bad_id"},  {"a\\b", "bad_id"},
      {"ends in space ", "bad_id"}, {"ends in dot.", "bad_id"}, {"", "bad_id"},
      {std::string(121, 'x'), "bad_id"}, {"folder only", "gone"}, {"dir as file", "gone"},
      {"never made", "gone"},   {cyrillic120, ""},         {"plain", ""},
  };
  for (const auto& c : cases) {
    auto r = subs_job_dir(c.id);
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.id;
  }
}

TEST(SubsJobs, UnusableProjectFilesReadAsEmptyAndAreRepairedInPlace) {
  test::SubsHome home;
  // In turn: a byte order mark before a valid object, an array, an object cut off in the middle,
  // and an empty file.
  for (std::string text : {"\xEF\xBB\xBF{\"name\":\"x\"}", "[1,2]", "{\"name\":", ""}) {
    fs::path dir = home.job("j", text);
    EXPECT_TRUE(load_project_json(dir).empty()) << text;
    // Clearing the mark rewrites the file even though there is no mark to clear, which is how an
    // unusable record becomes an empty object.
    clear_phrases_ok(dir);
    EXPECT_EQ(get(dir / "project.json"), "{}") << text;
    EXPECT_FALSE(fs::exists(dir / "project.json.bad")) << "kept aside: " << text;
  }
}

TEST(SubsJobs, WritersKeepOrderAndKeysTheyDoNotOwn) {
  test::SubsHome home;
  fs::path dir = home.job("j", R"({"name":7,"state":"new","phrases_ok":true,"created":1.5})");
  EXPECT_EQ(json::text_of(load_project_json(dir), "name"), "");  // a number where a text belongs
  EXPECT_EQ(created_of(load_project_json(dir), "created"), 0u);
  // A key that exists keeps its place when it gets a new value, and a new key goes to the end.
  ASSERT_TRUE(update_project_json(dir, [](json::object& o) {
    o["state"] = "queue";
    o["recipe"] = "neon";
  }));
  clear_phrases_ok(dir);
  // Dropping phrases_ok must close the gap without moving the rest. Filling it with the last key
  // would give name, state, recipe, created and fail here.
  EXPECT_EQ(get(dir / "project.json"),
            "{\n  \"name\": 7,\n  \"state\": \"queue\",\n  \"created\": 1.5,\n  \"recipe\": \"neon\"\n}");
}

TEST(SubsJobs, ConcurrentWritersOfOneJobLoseNoUpdate) {
  test::SubsHome home;
  fs::path dir = home.job("j", "{}");
  std::vector<std::thread> writers;
  // Five threads add twenty keys each under names of their own, so an update that overwrote
  // another's result would leave fewer than 100 keys. The thread number is captured by value
  // because the loop changes it while the threads run.
  for (int t = 0; t < 5; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        (void)update_project_json(dir, [&](json::object& o) {
          o["k" + std::to_string(t) + "_" + std::to_string(i)] = i;
        });
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(load_project_json(dir).size(), 100u);
}

TEST(SubsJobs, AFailedSaveLeavesTheRecordAndSaysSo) {
  test::SubsHome home;
  fs::path dir = home.job("j", R"({"state":"done"})");
  // The fault makes writes of this one file fail with EACCES. It is lifted before the checks, so a
  // failed check cannot leave it armed for later tests.
  store::set_faults(store::Faults{dir / "project.json", 0, EACCES});
  auto r = save_project_json(dir, json::object{{"state", "error"}});
  store::set_faults(std::nullopt);
  EXPECT_FALSE(r);
  EXPECT_EQ(get(dir / "project.json"), R"({"state":"done"})");
}

TEST(SubsRecords, StatesKindsOutputsAndMeasures) {
  test::SubsHome home;
  struct Case {
    // No worker runs here, so a record that still says render, queue, words or place belongs to a
    // run that ended early, and it reads as stopped. Other states, even an unknown one, come back
    // as they are.
    std::string state, reported;
  } states[] = {{"render", "stopped"}, {"queue", "stopped"}, {"words", "stopped"}, {"place", "stopped"},
                {"titles", "titles"},  {"done", "done"},     {"new", "new"},       {"odd", "odd"}};
  for (const auto& c : states) {
    fs::path dir = home.job("s", R"({"state":")" + c.state + R"("})");
    EXPECT_EQ(load_subs_project("s", dir).state, c.reported) << c.state;
  }

  fs::path dir = home.job("r", R"({"kind":"","lost_edits":2.0,"mov":""})");
  put(dir / "titles.json", "");
  put(dir / "out.mov", "movie");
  // Holds no measures, so duration, rate and size have to come from timeline.json.
  put(dir / "words.json", "null");
  // A width of -1 and a height of 1.5 are no whole sizes, so both read as 0.
  put(dir / "timeline.json", R"({"dur":12.5,"fps":25,"w":-1,"h":1.5})");
  put(dir / "subs.srt", "1");
  put(dir / "out.mov.srt", "2");
  SubsJobInfo r = load_subs_project("r", dir);
  EXPECT_EQ(r.kind, "file");
  EXPECT_EQ(r.out, "");  // an empty titles.json hides the movie
  EXPECT_EQ(r.out_mtime, 0u);
  // The empty mov in the record counts as not set, and the out.mov found in the folder takes its
  // place.
  EXPECT_EQ(r.mov, (dir / "out.mov").string());
  EXPECT_EQ(r.dur, 12.5);
  EXPECT_EQ(r.fps, 25.0);
  EXPECT_EQ(r.w, 0u);
  EXPECT_EQ(r.h, 0u);
  EXPECT_EQ(r.lost_edits, 0);
  EXPECT_EQ(r.srt, (dir / "subs.srt").string());
  // subs.srt comes first when both exist; the subtitles beside the movie are used only once it is
  // gone.
  fs::remove(dir / "subs.srt");
  EXPECT_EQ(load_subs_project("r", dir).srt, (dir / "out.mov.srt").string());

  json::value v = subs_project_to_json(r);
  std::string keys;
  for (auto& m : v.get_object()) keys += std::string(m.key()) + " ";
  // The order of the keys is part of the check, so a new field has to be added here at its place.
  EXPECT_EQ(keys, "id dir name media created recipe state err err_text heuristic dur w h fps out mov srt "
                  "out_mtime running kind project timeline placed place_err lost_edits look_kind ");
}

TEST(SubsRecords, ListIsNewestFirstAndLeavesOutWhatIsNoJob) {
  test::SubsHome home;
  EXPECT_TRUE(subs_projects_sorted().empty());  // no jobs folder yet
  home.job("a", R"({"created":100})");
  home.job("b", R"({"created":300})");
  home.job("c", R"({"created":200})");
  // Without a created time it counts as 0 and sorts last.
  home.job("none", R"({})");
  // It has the largest time and would head the list if its id, which ends in a dot, were not
  // refused.
  home.job("trailing dot.", R"({"created":900})");
  fs::create_directories(jobs_dir() / "empty folder");
  put(jobs_dir() / "loose file", "{}");
  std::string order;
  for (auto& r : subs_projects_sorted()) order += r.id + ",";
  EXPECT_EQ(order, "b,c,a,none,");
}

}  // namespace
}  // namespace tw
