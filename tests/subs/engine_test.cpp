// The subtitle engine alone (`cfhelper subs …`) on speech made by espeak-ng.
#include "support/files.h"
#include "support/media.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <thread>

namespace tw {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::get;
using test::put;
using test::run_tool;

const std::string kEngine = TW_CFHELPER;
const std::string kSpeech = std::string(TW_TEST_DIR) + "/speech.py";

json::value parse(const std::string& text) { return json::parse(text); }

// Runs one stage; its standard output.
std::string stage(const std::vector<std::string>& args, int want_exit = 0) {
  // The command becomes `kEngine subs <stage> ...`. The first element of args names the stage and
  // is read again in the failure message, so args must not be empty.
  std::vector<std::string> all{kEngine, "subs"};
  all.insert(all.end(), args.begin(), args.end());
  std::string out;
  int rc = run_tool(all, &out);
  // A fatal ASSERT needs a void function, so a wrong exit code is only recorded here and the
  // caller goes on with whatever was printed.
  EXPECT_EQ(rc, want_exit) << args[0] << ": " << out;
  return out;
}

// The recording and its true times are static and shared by the tests of this suite; each test
// keeps its own job folder under dir(), so their stage files do not mix.
struct Engine : test::MediaSuite {
  // Words spoken one by one and their true times, made once for the suite.
  static inline json::array truth;
  // The order matters: the timeline test takes truth[2] as "children" and truth[3] as "three".
  static inline std::vector<std::string> kWords = {"water", "yesterday", "children", "three", "seven",
                                                   "nine", "table", "banana", "birthday"};
  static void SetUpTestSuite() {
    // This static function hides the base one, so the base setup has to be called by hand, before
    // dir() is used.
    test::MediaSuite::SetUpTestSuite();
    std::vector<std::string> args{"python3", kSpeech, "words", (dir() / "nine.wav").string()};
    args.insert(args.end(), kWords.begin(), kWords.end());
    std::string out;
    // Returns before parse, which would throw on output that is not JSON.
    ASSERT_EQ(run_tool(args, &out), 0) << "espeak-ng could not speak";
    truth = parse(out).as_array();
  }
};

TEST_F(Engine, NineWordsSpokenOneByOneAreRecognisedAtTheirTimes) {
  fs::path job = dir() / "words-job";
  fs::create_directories(job);
  std::string out = stage({"words", (dir() / "nine.wav").string(), job.string()});
  EXPECT_NE(out.find("PROGRESS asr 1.000"), std::string::npos);
  // The leading newline makes DONE start a line of its own, so the word inside another message
  // does not count.
  EXPECT_NE(out.find("\nDONE"), std::string::npos);
  json::value w = parse(get(job / "words.json"));
  // The duration must cover the silence after the last word too: if that word ends at 9.0 s, dur
  // has to be above 9.9.
  EXPECT_GT(w.at("dur").to_number<double>(), truth.back().at("e").to_number<double>() + 0.9);
  int right = 0;
  std::string seen;
  for (const auto& t : truth) {
    double at = t.at("t").to_number<double>();
    for (const auto& r : w.at("words").as_array()) {
      // A word spoken at 4.4 s is matched with the first recognised word between 4.1 and 4.7. The
      // break below then ends the search, so a spoken word scores at most once, even if that first
      // neighbour is the wrong word.
      if (std::fabs(r.at("t").to_number<double>() - at) > 0.3) continue;
      seen += std::string(r.at("w").as_string()) + " ";
      if (r.at("w") == t.at("w")) ++right;
      break;
    }
  }
  // Two of the nine words may be misheard or missed.
  EXPECT_GE(right, 7) << seen;
}

TEST_F(Engine, AMixOfTimelineClipsKeepsTheWordsAtTheirTimelineTimes) {
  fs::path job = dir() / "timeline-job";
  fs::create_directories(job);
  // "children" (about 4.4 s into the file) placed at 10 s; "three" (about 6.3 s) at 20 s.
  double c = truth[2].at("t").to_number<double>(), t3 = truth[3].at("t").to_number<double>();
  std::string wav = (dir() / "nine.wav").string();
  // The columns are file, start and end in the file, and place on the timeline. With c at 4.4 the
  // cut runs from 4.1 to 5.3 and lands at 10, so the word itself begins near 10.3 and still rounds
  // to 10.
  put(job / "segments.tsv", wav + "\t" + std::to_string(c - 0.3) + "\t" + std::to_string(c + 0.9) + "\t10\n" + wav +
                                "\t" + std::to_string(t3 - 0.3) + "\t" + std::to_string(t3 + 0.9) + "\t20\n");
  stage({"words", (job / "segments.tsv").string(), job.string(), "--dur", "25", "--w", "1280", "--h", "720",
         "--fps", "25"});
  json::value w = parse(get(job / "words.json"));
  // Boost.JSON does not hold an integer equal to a double, so this also checks that w is written
  // as a whole number. The fps check accepts either form.
  EXPECT_EQ(w.at("w"), json::value(1280));
  EXPECT_EQ(w.at("fps").to_number<double>(), 25);
  std::string got;
  for (const auto& r : w.at("words").as_array())
    got += std::string(r.at("w").as_string()) + "@" + std::to_string(int(std::round(r.at("t").to_number<double>()))) + " ";
  // Comparing the whole string also fails on an extra word, a missing one or a wrong order.
  EXPECT_EQ(got, "children@10 three@20 ");

  put(job / "segments.tsv", "/no/such.wav\t0\t1\t0\n");
  // With the earlier words.json gone, the failing run has no finished words to fall back on.
  fs::remove(job / "words.json");
  EXPECT_NE(stage({"words", (job / "segments.tsv").string(), job.string(), "--dur", "5"}, 1).find("ERR no_media"),
            std::string::npos);
}

// The vendor stand-in on a port of its own, for as long as this lives.
struct Vendor {
  // Stays -1 until the spawn, and the destructor signals only a positive pid: kill(-1) would reach
  // every process this user may signal.
  pid_t pid = -1;
  std::string port;
  explicit Vendor(const fs::path& dir) {
    fs::path pf = dir / "vendor.port";
    std::string server = std::string(TW_SOURCE_DIR) + "/standins/vendor/server.py";
    std::vector<std::string> args{"python3", server, "--port-file", pf.string()};
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn
    // call has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The server writes its port to the file once it has one. The wait is at most 2400 times 25
    // ms, one minute; after that port stays empty and the test has to check for it.
    for (int i = 0; i < 2400 && (port = get(pf)).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The waitpid after the signal reaps the child, so no zombie is left and the server has ended
  // when this returns.
  ~Vendor() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(Engine, PhrasesTitlesAndRenderWriteWhatTheProgramReads) {
  // One folder serves the whole chain: each stage reads what the stages before it left there, so
  // the calls below cannot change places.
  fs::path job = dir() / "chain";
  fs::create_directories(job);
  stage({"words", (dir() / "nine.wav").string(), job.string()});

  // Without an account the fallback rule splits the words, and says so.
  unsetenv("TS_CORVEL_TOKEN");
  std::string out = stage({"phrases", job.string()});
  EXPECT_NE(out.find("INFO heuristic"), std::string::npos) << out;
  EXPECT_EQ(parse(get(job / "resp.txt")).at("source"), json::value("heuristic"));

  // With one, the vendor's phrase service does.
  Vendor vendor(dir());
  ASSERT_FALSE(vendor.port.empty());
  setenv("TS_CORVEL_TOKEN", "test-token", 1);
  setenv("TS_CORVEL_API", ("http://127.0.0.1:" + vendor.port + "/").c_str(), 1);
  out = stage({"phrases", job.string()});
  // Removed before the checks, so the stages that follow run without an account again.
  unsetenv("TS_CORVEL_TOKEN");
  EXPECT_EQ(out.find("INFO heuristic"), std::string::npos) << out;
  json::value resp = parse(get(job / "resp.txt"));
  EXPECT_EQ(resp.at("source"), json::value("service"));
  ASSERT_FALSE(resp.at("events").as_array().empty());

  // The empty last argument is the look: none is asked for here, and restyle sets one later.
  stage({"job", job.string(), ""});
  json::value j = parse(get(job / "job" / "job.json"));
  // The words stage got a plain recording and no --fps, so 25 is the engine's own choice.
  EXPECT_EQ(j.at("fps").to_number<double>(), 25);
  EXPECT_EQ(j.at("events"), resp.at("events"));

  fs::path styles = dir() / "styles";
  put(styles / "styles.json", R"({"styles":{"base":{"template":"Tarnwick Base","accColor":[0,1,0]}}})");
  stage({"titles", job.string(), "base", styles.string()});
  json::value titles = parse(get(job / "titles.json"));
  EXPECT_EQ(titles.at("template"), json::value("Tarnwick Base"));
  const json::array& clips = titles.at("clips").as_array();
  // Fatal, because one clip for each phrase is what the later count of rendered clips relies on.
  ASSERT_EQ(clips.size(), resp.at("events").as_array().size());
  for (const auto& c : clips) {
    EXPECT_GE(c.at("frames").to_number<double>(), 1);
    EXPECT_EQ(c.at("color"), parse("[0,1,0]"));
  }
  std::string srt;
  // ffmpeg reads the subtitles back, so their format is judged by a parser other than the
  // engine's.
  ASSERT_EQ(run_tool({"ffmpeg", "-v", "error", "-i", (job / "subs.srt").string(), "-f", "srt", "-"}, &srt), 0);
  EXPECT_NE(srt.find("yesterday"), std::string::npos) << srt;

  // An effects look: one clip a phrase with an alpha channel, and the whole movie.
  stage({"restyle", job.string(), "look=pop/neon&vfx=pop&enter=none&exit=own"});
  EXPECT_EQ(parse(get(job / "job" / "job.json")).at("look"), json::value("look=pop/neon&vfx=pop&enter=none&exit=own"));
  stage({"render", job.string(), styles.string()});
  std::string tsv = get(job / "clips.tsv");
  std::size_t lines = std::count(tsv.begin(), tsv.end(), '\n');
  // Each clip has one line in clips.tsv that ends in a newline, so counting newlines counts clips.
  EXPECT_EQ(lines, clips.size());
  std::string first = tsv.substr(0, tsv.find('\t'));
  std::string probe;
  ASSERT_EQ(run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,pix_fmt", "-of", "csv=p=0", first},
                     &probe),
            0);
  // qtrle with argb is QuickTime Animation with an alpha channel; a pixel format without alpha
  // would lose the transparency around the text.
  EXPECT_EQ(probe, "qtrle,argb\n");
  // The tolerance of 0.2 s is five frames at 25 fps.
  EXPECT_NEAR(*test::ffprobe_duration(job / "out.mov"), parse(get(job / "words.json")).at("dur").to_number<double>(), 0.2);
  EXPECT_EQ(get(job / "out.mov.srt"), get(job / "subs.srt"));
}

}  // namespace
}  // namespace tw
