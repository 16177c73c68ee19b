// Jobs made from media files, and the style catalogue with the status of engine and styles.
#include "subs/create.h"
#include "subs/pipeline.h"
#include "core/store.h"
#include "subs/styles.h"
#include "subs_fixture.h"

#include <atomic>
#include <set>

namespace tw {
namespace {

using namespace subs;
using test::get;
using test::put;

TEST(SubsCreate, BaseNames) {
  // 101 characters. The cut at 80 leaves 79 letters and the space.
  std::string long_stem = std::string(79, 'a') + " b" + std::string(20, 'c');
  // 83 characters, of which the first 80 end in "b.". That dot stays in the name, because the ends
  // are not trimmed again after the cut.
  std::string dotted = std::string(78, 'a') + "b. ..";
  struct Case {
    std::string media, want;
  } cases[] = {
      {"/m/Interview.MP4", "Interview"},
      {"/m/take..mp4", "take"},
      {"/m/..mp4", "Ролик"},
      {"/m/a:b?c.wav", "a b c"},
      {"/m/ spaced .wav", "spaced"},
      // The ends are trimmed first, then the cut: a space at the cut stays.
      {"/m/" + long_stem + ".wav", std::string(79, 'a') + " "},
      {"/m/" + dotted + ".wav", std::string(78, 'a') + "b."},
      {"/m/" + std::string(100, 'd') + ".wav", std::string(80, 'd')},
      {"/m/", "Ролик"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_job_base_name(c.media), c.want) << c.media;
}

TEST(SubsCreate, MediaChecksReuseAndFreeNames) {
  test::SubsHome home;
  fs::path media = home.tmp.root / "media" / "Interview.MP4";
  put(media, "x");
  // A folder with a media extension: the path must lead to a file, so this is no_media and not
  // bad_media.
  fs::create_directories(home.tmp.root / "media" / "clip.mp4");
  put(home.tmp.root / "media" / "clip.mp4.bak", "x");
  put(home.tmp.root / "media" / "noext", "x");
  put(home.tmp.root / "media" / ".mp4", "x");
  EXPECT_EQ(create_subs_project((home.tmp.root / "media" / "clip.mp4").string(), {}, false).error(), "no_media");
  // The last extension counts, so "clip.mp4.bak" is no media. ".mp4" is a name that starts with a
  // dot and has no extension at all.
  for (const char* name : {"clip.mp4.bak", "noext", ".mp4"})
    EXPECT_EQ(create_subs_project((home.tmp.root / "media" / name).string(), {}, false).error(), "bad_media") << name;

  auto id = create_subs_project(media.string(), std::nullopt, false);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "Interview");
  fs::path dir = jobs_dir() / *id;
  std::string keys;
  for (auto& m : load_project_json(dir)) keys += std::string(m.key()) + " ";
  // The order is part of the check, since the keys are joined as they are stored. The recipe is
  // written as an empty string when none is given.
  EXPECT_EQ(keys, "media name created recipe state ");
  EXPECT_EQ(json::text_of(load_project_json(dir), "state"), "new");
  EXPECT_EQ(json::text_of(load_project_json(dir), "recipe"), "");

  // The same file by another path is the same job, whatever "run" says.
  fs::create_symlink(home.tmp.root / "media", home.tmp.root / "link");
  // The link leads to the same file, so the existing id comes back. The recipe and the request to
  // run are not acted on, which the next line confirms.
  EXPECT_EQ(create_subs_project((home.tmp.root / "link" / "Interview.MP4").string(), std::string("neon"), true), "Interview");
  EXPECT_FALSE(is_subs_job_running("Interview"));

  // A failed job is made again under the next free name; files count as taken names.
  (void)update_project_json(dir, [](json::object& o) { o["state"] = "error"; });
  // A plain file with the name of a job folder: " (2)" is taken by it, so the new job becomes "
  // (3)".
  put(jobs_dir() / "Interview (2)", "a file");
  EXPECT_EQ(create_subs_project(media.string(), {}, false), "Interview (3)");

  // A stem whose 80-character cut ends in a space gives no job.
  fs::path cut = home.tmp.root / "media" / (std::string(79, 'x') + " y.wav");
  put(cut, "x");
  EXPECT_EQ(create_subs_project(cut.string(), {}, false).error(), "bad_name");
}

TEST(SubsCreate, AFirstSaveThatFailsIsAnError) {
  test::SubsHome home;
  fs::path media = home.tmp.root / "voice.wav";
  put(media, "x");
  // Makes the save of this one project.json fail with an I/O error. The path has to name the
  // folder the job will get, here "voice" from voice.wav.
  store::set_faults(store::Faults{jobs_dir() / "voice" / "project.json", 0, EIO});
  auto id = create_subs_project(media.string(), {}, false);
  // The faults are global state and would reach later saves, so they are lifted before the result
  // is checked.
  store::set_faults(std::nullopt);
  EXPECT_FALSE(id);
}

// Files of one name in different folders, made into jobs at the same moment: each gets a folder
// and an id of its own, and every folder's project.json names its own file.
TEST(SubsCreate, ConcurrentCreationsOfOneNamePickFoldersOfTheirOwn) {
  test::SubsHome home;
  constexpr int kJobs = 8;
  std::vector<std::string> media(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    media[i] = (home.tmp.root / "cards" / std::to_string(i) / "take.mov").string();
    put(media[i], "x");
  }
  // Filled with an error, so a slot that no thread has written fails the check below. Each thread
  // writes its own element, which needs no lock.
  std::vector<std::expected<std::string, std::string>> ids(kJobs, std::unexpected(std::string("not run")));
  std::atomic<int> ready{0};
  {
    // The inner block ends the threads' lifetime: a jthread joins when destroyed, so all ids are
    // written before they are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kJobs; ++i)
      threads.emplace_back([&, i] {
        // Each thread counts itself in and then waits until all eight have arrived, so the
        // creations start as close together as possible and really compete for the name.
        ready.fetch_add(1);
        while (ready.load() < kJobs) std::this_thread::yield();
        ids[i] = create_subs_project(media[i], {}, false);
      });
  }
  std::set<std::string> distinct;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(ids[i]) << ids[i].error();
    distinct.insert(*ids[i]);
    json::object pj = load_project_json(jobs_dir() / *ids[i]);
    EXPECT_EQ(json::text_of(pj, "media"), media[i]) << *ids[i];
    EXPECT_EQ(json::text_of(pj, "name"), *ids[i]);
  }
  EXPECT_EQ(distinct.size(), std::size_t{kJobs});
  // Counting the folders as well as the ids shows that no thread left behind a folder it tried and
  // gave up.
  std::size_t folders = 0;
  for (auto& e : fs::directory_iterator(jobs_dir())) {
    EXPECT_TRUE(fs::is_regular_file(e.path() / "project.json")) << e.path();
    ++folders;
  }
  EXPECT_EQ(folders, std::size_t{kJobs});
  // The first job has the bare name and numbering starts at 2, so eight jobs end at "take (8)".
  EXPECT_TRUE(distinct.contains("take") && distinct.contains("take (" + std::to_string(kJobs) + ")"));
}

struct Styles : ::testing::Test {
  test::SubsHome home;
  fs::path s;
  void SetUp() override { s = home.data_root() / "subs"; }
};

TEST_F(Styles, CatalogueRecords) {
  // Without a catalog.tsv the list is empty rather than an error.
  EXPECT_TRUE(subs_styles_list().empty());
  // A record needs at least four columns, so "three" is dropped along with the comment and the
  // blank line. The \r at the end of "four" is removed, and a ninth column such as "extra" is
  // ignored.
  put(s / "catalog.tsv",
      "# comment\tx\ty\tz\n\nthree\tcols\tonly\nfour\t\tlook\tFour\r\n"
      "spaced\t \tl\tSpaced\tout\tv\tdesc\tbig\textra\n"
      "both\tg\tl\tBoth\nindexed\tg\tl\tIndexed\nanim\t\tl\tAnim\n");
  put(s / "styles.json", R"({"styles":{"four":{"font":"Inter"},"spaced":{"font":"x"}},"bin":"B"})");
  // Lines with fewer than three columns or a slash in the file name are dropped. The style is what
  // the full name adds to the family: "Inter Bold" gives "Bold", while "Other" does not begin with
  // "End" and gives an empty style.
  put(s / "fonts.tsv", "Inter.ttf\tInter\tInter Bold\nbad/name.ttf\tX\tX\nEnd.ttf\tEnd\tOther\nshort\tx\n");
  put(s / "index.tsv", "indexed\tlive\ta\tb\tc\nindexed\tLive\ta\tb\tc\nfour\tfx\ta\tb\n");
  // The same card name under live and fx. The style both is live, so the live picture must be
  // chosen.
  put(s / "cards" / "live" / "both.webp", "w");
  put(s / "cards" / "fx" / "both.webp", "w");
  put(s / "cards" / "indexed.jpg", "j");
  put(s / "cards" / "style-anim" / "b.jpg", "1");
  put(s / "cards" / "style-anim" / "C.JPG", "2");
  put(s / "cards" / "style-anim" / "a.png", "3");

  json::array list = subs_styles_list();
  std::string ids;
  for (auto& v : list) ids += std::string(v.at("id").get_string()) + "/" + std::string(v.at("kind").get_string()) + " ";
  // spaced, the one record with a value in the vfx column, is the one that comes out as fx.
  EXPECT_EQ(ids, "four/live spaced/fx both/live indexed/live anim/live ");

  const json::value& four = list[0];
  // Two empty JSON strings side by side: columns missing at the end of a line read as empty text,
  // not as null.
  EXPECT_EQ(json::write(four.at("exit")) + json::write(four.at("size")), R"("""")");
  EXPECT_EQ(json::write(four.at("tp")), R"({"font":"Inter"})");
  EXPECT_EQ(json::write(four.at("fonts")),
            "[{\"file\":\"" + (s / "fonts" / "Inter.ttf").string() +
                R"(","family":"Inter","style":"Bold"},{"file":")" + (s / "fonts" / "End.ttf").string() +
                R"(","family":"End","style":""}])");
  std::string keys;
  for (auto& m : four.get_object()) keys += std::string(m.key()) + " ";
  EXPECT_EQ(keys, "id group look name exit vfx desc size card frames recipe tp fonts kind ");

  EXPECT_TRUE(list[1].at("tp").is_null());  // an fx style, though styles.json names it
  EXPECT_TRUE(list[1].at("fonts").is_null());
  EXPECT_EQ(list[1].at("size"), json::value("big"));
  EXPECT_EQ(list[2].at("card"), json::value((s / "cards" / "live" / "both.webp").string()));
  EXPECT_EQ(list[3].at("card"), json::value((s / "cards" / "indexed.jpg").string()));
  // Frames are the .jpg files in any case, without the .png. C.JPG comes before b.jpg because
  // capitals sort first in byte order.
  EXPECT_EQ(json::write(list[4].at("frames")), "[\"" + (s / "cards" / "style-anim" / "C.JPG").string() + "\",\"" +
                                                   (s / "cards" / "style-anim" / "b.jpg").string() + "\"]");
}

TEST_F(Styles, Status) {
  auto status = [] { return json::write(subs_status_object()); };
  std::string dir = jobs_dir().string();
  EXPECT_EQ(status(), R"({"engine":"none","styles":false,"dir":")" + dir + R"(","mock":false})");
  home.engine("echo DONE", /*with_script=*/false);
  // styles.json alone does not make the styles present; catalog.tsv is needed too.
  put(s / "styles.json", "{}");
  EXPECT_EQ(status(), R"({"engine":"old","styles":false,"dir":")" + dir + R"(","mock":false})");
  home.engine("echo DONE");
  // An empty catalogue is enough for styles to be true, so the status says that the files are
  // there, not that they list anything.
  put(s / "catalog.tsv", "");
  EXPECT_EQ(status(), R"({"engine":"ok","styles":true,"dir":")" + dir + R"(","mock":false})");
}

}  // namespace
}  // namespace tw
