// The helper engine stand-in driven over pipes as the program drives it: its start line, the
// replies of every command, what its index gives on small sounds made by ffmpeg, and the
// scenarios that make it misbehave for the host's tests.
#include "engine_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

using namespace cfh_test;

namespace {

// The folder that holds this binary is also where the generated test sounds are kept, in
// subfolders named after a hash of the tables below.
const fs::path kEngine = TW_CFHELPER;
const fs::path kInstall = fs::path(TW_SOURCE_DIR) / "standins/cfhelper/install.sh";

// Reads in binary mode so that index files compare byte for byte. A file that cannot be opened
// gives an empty string, so a search for text in a missing log fails as a plain expectation.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Makes a new, uniquely named folder. When the stem is an absolute path, the path join drops the
// system temp folder and the new folder lands beside the stem, which shared() relies on for its
// rename.
fs::path temp_dir(const std::string& stem) {
  std::string t = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters inside t itself, so the buffer has to be writable and
  // must still be alive when the path is built from it.
  return mkdtemp(t.data());
}

struct Sound {
  // Path under the fixture folder. It may contain a subfolder, and the engine also reads meaning
  // from its words, so renaming a sound can change search results, kinds and suggested names.
  const char* name;
  const char* source;  // lavfi source
  const char* filter;  // optional audio filter
};

// Small sounds whose names and sounds say what they are, and some that say nothing.
const Sound kSounds[] = {
    {"rain_loop.wav", "anoisesrc=color=pink:seed=1:amplitude=0.5:d=4", nullptr},
    {"rain_heavy.wav", "anoisesrc=color=pink:seed=2:amplitude=0.8:d=5", nullptr},
    {"82.wav", "anoisesrc=color=pink:seed=7:amplitude=0.3:d=3", nullptr},
    {"дождь_за_окном.wav", "anoisesrc=color=pink:seed=9:amplitude=0.4:d=3", nullptr},
    {"ding_bell.wav", "aevalsrc='0.6*sin(2*PI*1760*t)*exp(-3*t)':d=1.5:s=44100", nullptr},
    {"Audio_0034.wav", "aevalsrc='0.5*sin(2*PI*1760*t)*exp(-2.5*t)+0.1*sin(2*PI*3520*t)*exp(-4*t)':d=1.6:s=44100",
     nullptr},
    {"dog_bark.wav",
     "aevalsrc='(0.6*sin(2*PI*420*t)+0.3*sin(2*PI*840*t)+0.15*sin(2*PI*1260*t))*gt(sin(2*PI*2.5*t),0.3)':d=1.6:s=44100",
     nullptr},
    {"whoosh_fast.wav", "aevalsrc='(random(0)*2-1)*0.6*sin(PI*t/0.8)':d=0.8:s=44100", "highpass=f=400"},
    {"click.wav", "aevalsrc='0.9*(random(0)*2-1)*exp(-80*t)':d=0.1:s=44100", nullptr},
    {"long_ambience.wav", "anoisesrc=color=brown:d=14", nullptr},
    // Other containers and codecs, stereo and other rates.
    {"birds_chirp.m4a",
     "aevalsrc='0.4*sin(2*PI*(3000+2000*t)*t)*gt(sin(2*PI*4*t),0.5)|0.3*sin(2*PI*(3100+2000*t)*t)*gt(sin(2*PI*4*t),0.5)':d=2:s=48000",
     nullptr},
    {"door_knock.mp3", "aevalsrc='0.8*exp(-40*mod(t,0.6))*sin(2*PI*110*t)':d=1.8:s=22050", nullptr},
    {"wind_gust.flac", "anoisesrc=color=brown:amplitude=0.6:d=2.5", "volume='0.3+0.7*sin(PI*t/2.5)':eval=frame"},
    // Passed over by the walk: a dot name and the library's own trim folder.
    {".hidden.wav", "anoisesrc=d=0.5", nullptr},
    {"Обрезанные звуки/cut.wav", "anoisesrc=d=0.5", nullptr},
};
// The first track repeats a decaying thump every 0.5 s, which is 60 / 0.5 = 120 beats a minute.
// The second holds three quiet steady tones that peak at no more than 0.05 + 0.04 + 0.03 = 0.12,
// so it has no beat and little energy.
const Sound kTracks[] = {
    {"beat_120.wav",
     "aevalsrc='0.8*exp(-60*mod(t,0.5))*sin(2*PI*120*t)+0.3*(random(0)*2-1)*exp(-200*mod(t,0.5))':d=12:s=44100",
     nullptr},
    {"calm_piano_pad.wav", "aevalsrc='0.05*sin(2*PI*220*t)+0.04*sin(2*PI*277*t)+0.03*sin(2*PI*330*t)':d=10:s=44100",
     nullptr},
};
// The table has 15 sounds; less the dot name and the trim folder that is 13, and broken.wav,
// written separately, makes 14. Adding a sound means updating this count and usually the next one.
constexpr int kSfxTotal = 14;  // the sounds above that the walk sees, with broken.wav
constexpr int kSfxRows = 12;   // without the long one and the broken one

// The sounds are made once per build tree and fixture set (each test runs as a process of its
// own; a finished folder is renamed into place, so parallel runs share it). The engine and its
// models are installed by install.sh afresh for each test process, so a rebuilt engine is the one
// tested.
struct Shared {
  // Belongs to this process alone, unlike the two sound folders below, which other test processes
  // may be reading at the same time.
  fs::path root;  // data root with helper/cfhelper/cfhelper and models/
  fs::path sfx, music;
  // Removes the installed engine and models when the process ends. The sound folders stay, because
  // they live in the build tree and are reused by later runs.
  ~Shared() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Does its work on the first call and returns the same object afterwards, so every test in a
// process uses one installation. Tests that need to alter models or sounds must copy them first.
const Shared& shared() {
  static const Shared s = [] {
    Shared s;
    std::string all;
    // Everything that decides how a table sound turns out goes into this text: name, source and
    // filter, with a missing filter counted as empty. The ffmpeg arguments in make and the text of
    // broken.wav are not part of it, so a change to those alone keeps using an existing folder.
    auto note = [&](const Sound& snd) { all += std::string(snd.name) + snd.source + (snd.filter ? snd.filter : "") + "\n"; };
    for (const auto& snd : kSounds) note(snd);
    for (const auto& snd : kTracks) note(snd);
    // Any edit to a table changes the hash and with it the folder name, so sounds made from older
    // tables are left alone rather than mixed with new ones.
    fs::path base = kEngine.parent_path() / ("test-sounds-" + std::to_string(std::hash<std::string>{}(all) % 1000000007));
    if (!fs::exists(base / "done")) {
      // The temporary folder is made next to the final one and not in the system temp folder,
      // because a rename works only within one file system.
      fs::path tmp = temp_dir((kEngine.parent_path() / "test-sounds-tmp").string());
      auto make = [&](const fs::path& dir, const Sound& snd) {
        fs::path out = dir / snd.name;
        // A name such as the one in the trim folder has a directory part, which must exist before
        // ffmpeg can write there.
        fs::create_directories(out.parent_path());
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", snd.source};
        // The filter has to come after the input and before the output path, since ffmpeg applies
        // options to the file that follows them.
        if (snd.filter) args.insert(args.end(), {"-af", snd.filter});
        args.push_back(out.string());
        EXPECT_EQ(run(args), 0) << snd.name;
      };
      for (const auto& snd : kSounds) make(tmp / "sfx", snd);
      for (const auto& snd : kTracks) make(tmp / "music", snd);
      // Begins like a WAV file but holds no audio, so the engine sees a sound by its extension and
      // fails only when it decodes it.
      std::ofstream(tmp / "sfx" / "broken.wav") << "RIFF this is no sound";
      // Written last, so the marker appears after the sounds have been attempted.
      std::ofstream(tmp / "done") << "1";
      std::error_code ec;
      // If another process has already put its finished folder in place, renaming onto a folder
      // that is not empty fails. That error is expected: this process deletes its own copy and
      // goes on with the other one, which was made from the same tables.
      fs::rename(tmp, base, ec);
      if (ec) fs::remove_all(tmp);
    }
    s.sfx = base / "sfx";
    s.music = base / "music";
    s.root = temp_dir("cfhelper-root");
    // The script gets the data root to fill and the engine binary to install there. The tests then
    // start the installed copy, not the binary in the build tree.
    EXPECT_EQ(run({"bash", kInstall.string(), s.root.string(), kEngine.string()}), 0);
    return s;
  }();
  return s;
}

// A fresh data root for one test's index, with the installed models.
struct Data {
  // Must stay declared before log, whose initializer uses it; members are initialized in
  // declaration order.
  fs::path dir = temp_dir("cfhelper-data");
  fs::path log = dir / "corvel_helper.log";
  // Callers append their own settings to this list, repeating a name that is already in it, as
  // start() does with the scenario and the missing-model test with TS_ONNX. The tests therefore
  // depend on the later of two equal names taking effect.
  Env env(int threads = 2) const {
    return {{"HF_HUB_OFFLINE", "1"},
            {"TS_ONNX", (shared().root / "models").string()},
            {"TS_DATA", dir.string()},
            {"TS_THREADS", std::to_string(threads)},
            {"CFHELPER_SCENARIO", ""}};
  }
  // Tests declare their Data before the engine, so the engine object is destroyed first and the
  // folder is not removed from under it. Keep that order in new tests.
  ~Data() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Starts an engine on the data root and consumes its start line, so the next line a test reads is
// an answer to a request. Tests that examine the start line, expect none, or need another thread
// count construct EngineProc themselves.
std::unique_ptr<EngineProc> start(const Data& d, Env extra = {}) {
  Env env = d.env();
  for (auto& kv : extra) env.push_back(kv);
  auto e = std::make_unique<EngineProc>(shared().root / "helper/cfhelper/cfhelper", env, d.log);
  auto ready = e->line();
  EXPECT_TRUE(ready && ready->find("\"ev\":\"ready\"") != std::string::npos) << ready.value_or("(none)");
  return e;
}

json::object obj(std::string_view text) { return json::parse(text).as_object(); }

std::string sfx(const char* name) { return (shared().sfx / name).string(); }
std::string track(const char* name) { return (shared().music / name).string(); }

// Runs an index of the sounds (or music) folder and returns its reply.
json::object index_all(EngineProc& e, std::int64_t id, bool music = false) {
  // A null "only" means all files under the roots; an array there limits the run to the listed
  // files.
  json::object req{{"cmd", music ? "music_index" : "index"},
                   {"roots", json::array{json::value((music ? shared().music : shared().sfx).string())}},
                   {"only", nullptr}};
  // Indexing decodes and analyses each sound, so it gets a far longer time limit than the default
  // that the other requests use.
  auto r = e.request(id, req, 60000);
  EXPECT_TRUE(r);
  // Without a reply the result is an empty object, and the caller's at() then throws and fails the
  // test instead of reading a made-up value.
  return r.value_or(json::object{});
}

// Paths of the rows of a reply's items, in order.
std::vector<std::string> paths_of(const json::object& reply) {
  std::vector<std::string> out;
  for (const auto& row : reply.at("items").as_array()) out.emplace_back(row.as_array().at(0).as_string());
  return out;
}

// Returns -1 for a path that is not listed, so the lower bounds the tests put on scores fail for a
// missing sound as well.
double score_of(const json::object& reply, const std::string& path) {
  for (const auto& row : reply.at("items").as_array())
    if (row.as_array().at(0).as_string() == path) return row.as_array().at(1).to_number<double>();
  return -1;
}

// A path that is not listed gets the rank paths.size(), one past the last. An absent sound
// therefore counts as ranked below every listed one, and comparing the rank with the size tests
// for absence.
std::size_t rank_of(const std::vector<std::string>& paths, const std::string& p) {
  return std::size_t(std::find(paths.begin(), paths.end(), p) - paths.begin());
}

}  // namespace

TEST(CfhelperServe, StartLineLogAndInstallLayout) {
  const fs::path models = shared().root / "models";
  for (const char* f : {"clap_audio_int8.onnx", "clap_text_int8.onnx", "clap.json", "clap_mel.npy", "clap_labels.npz",
                        "clap_tok/tokenizer.json"})
    EXPECT_TRUE(fs::is_regular_file(models / f)) << f;
  EXPECT_EQ(fs::status(shared().root / "helper/cfhelper/cfhelper").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  Data d;
  // Three threads differ from the default of two, so the value in the start line shows that the
  // setting was really read.
  Env env = d.env(3);
  EngineProc e(shared().root / "helper/cfhelper/cfhelper", env, d.log);
  auto ready = e.line();
  ASSERT_TRUE(ready);
  json::object r = obj(*ready);
  EXPECT_EQ(r.at("ev"), "ready");
  EXPECT_EQ(r.at("engine"), "cfhelper");
  EXPECT_EQ(r.at("models"), true);
  EXPECT_EQ(r.at("threads"), 3);
  EXPECT_EQ(r.at("dim"), 512);
  EXPECT_EQ(r.at("pid"), e.pid());
  EXPECT_FALSE(r.contains("id"));  // the host ignores it

  auto info = e.request(1, {{"cmd", "info"}});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->at("cache_dir").as_string(), (d.dir / "cache/sfx").string());
  EXPECT_EQ(info->at("models_dir").as_string(), (shared().root / "models").string());
  EXPECT_EQ(info->at("models"), true);
  // The data root is new and nothing has been indexed yet.
  EXPECT_EQ(info->at("sounds"), 0);
  e.close_input();
  // End of input is the normal way to stop the engine and gives exit code 0. Waiting for it also
  // means the log is complete before it is read below.
  EXPECT_EQ(e.wait_exit(5000), 0);
  std::string log = slurp(d.log);
  EXPECT_NE(log.find("cfhelper 1.0.0: serving (pid " + std::to_string(e.pid()) + ", threads 3"), std::string::npos) << log;
  EXPECT_NE(log.find("offline 1"), std::string::npos) << log;
}

TEST(CfhelperServe, ReplyShapesAndRequestErrors) {
  Data d;
  auto e = start(d);
  // Raw lines in, the reply text (or its beginning) out.
  struct Case {
    // Sent as it stands, so malformed JSON and wrong types reach the engine without a JSON library
    // tidying them up first.
    const char* in;
    // Compared as a prefix. For most cases it is the whole reply; for "info" it is just the stable
    // beginning, since the rest varies. The text must also match in key order and spacing.
    const char* out;
  } cases[] = {
      {R"({"cmd":"pause","id":7})", R"({"id":7,"ok":true,"paused":true,"running":false})"},
      {R"({"cmd":"resume","id":8})", R"({"id":8,"ok":true,"paused":false,"running":false})"},
      {R"({"cmd":"cancel","id":9})", R"({"id":9,"ok":true,"cancelled":false})"},
      {R"({"cmd":"search","text":"x","limit":3,"qx":null,"id":18446744073709551615})",
       R"({"id":18446744073709551615,"ok":true,"items":[]})"},
      {R"({"cmd":"nothing","id":10})", R"({"id":10,"ok":false,"error":"unknown command: nothing"})"},
      {R"({"id":11})", R"({"id":11,"ok":false,"error":"cmd"})"},
      {R"({"cmd":"search","limit":3,"id":12})", R"({"id":12,"ok":false,"error":"args"})"},
      {R"({"cmd":"search","text":"a","limit":-1,"id":13})", R"({"id":13,"ok":false,"error":"args"})"},
      {R"({"cmd":"similar","path":"/x","limit":1.5,"id":14})", R"({"id":14,"ok":false,"error":"args"})"},
      {R"({"cmd":"music_similar","path":"/x","limit":"10","id":15})", R"({"id":15,"ok":false,"error":"args"})"},
      {R"({"cmd":"names","paths":"/x","id":16})", R"({"id":16,"ok":false,"error":"args"})"},
      {R"({"cmd":"forget","path":"/x","music":"yes","id":17})", R"({"id":17,"ok":false,"error":"args"})"},
      {R"({"cmd":"index","roots":["/x"],"only":"/x","id":18})", R"({"id":18,"ok":false,"error":"args"})"},
      {R"({"cmd":"load","id":19})", R"({"id":19,"ok":false,"error":"args"})"},
      {R"({"cmd":"forget","path":"/nowhere.wav","music":false,"id":20})", R"({"id":20,"ok":true,"removed":false})"},
      {R"({"cmd":"similar","path":"/nowhere.wav","limit":100,"id":21})", R"({"id":21,"ok":true,"items":[]})"},
      {R"({"cmd":"names","paths":["/nowhere.wav"],"id":22})", R"({"id":22,"ok":true,"items":{}})"},
      {R"({"cmd":"load","roots":["/nowhere"],"id":23})", R"({"id":23,"ok":true,"items":[],"roots":[["/nowhere",0,0]]})"},
      {R"({"cmd":"index","roots":[],"only":null,"id":24})", R"({"id":24,"ok":true,"done":0,"total":0,"failed":0})"},
      {"not json", R"({"ok":false,"error":"json"})"},
      {"[1,2]", R"({"ok":false,"error":"json"})"},
      {R"({"cmd":"info","id":"a"})", R"({"id":"a","ok":true,"engine":"cfhelper")"},
  };
  // The cases share one engine and run in table order: the pause is undone by the resume right
  // after it, before the index request near the end. The id 18446744073709551615 is 2^64 - 1, too
  // big for a signed 64-bit number, and must come back unchanged.
  for (const auto& c : cases) {
    ASSERT_TRUE(e->send(c.in));
    std::optional<std::string> got;
    // An index run may print progress lines before its reply; they are skipped here because this
    // loop reads raw lines. A missing line ends the loop too and is caught by the assertion below.
    do got = e->line();
    while (got && got->find("\"ev\":\"progress\"") != std::string::npos);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->substr(0, std::strlen(c.out)), c.out) << c.in;
  }
  // A line may end in CR LF, and the last line may lack its line feed.
  ASSERT_TRUE(e->send("{\"cmd\":\"pause\",\"id\":30}\r"));
  EXPECT_EQ(e->line().value_or(""), R"({"id":30,"ok":true,"paused":true,"running":false})");
  // Sent without a line feed, so closing the input is what completes this request. The engine must
  // still answer it before it exits.
  ASSERT_TRUE(e->send_raw(R"({"cmd":"resume","id":31})"));
  e->close_input();
  EXPECT_EQ(e->line().value_or(""), R"({"id":31,"ok":true,"paused":false,"running":false})");
  EXPECT_EQ(e->wait_exit(5000), 0);
}

TEST(CfhelperServe, IndexRunLoadRowsAndKinds) {
  Data d;
  auto e = start(d);
  json::object done = index_all(*e, 1);
  EXPECT_EQ(done.at("ok"), true);
  EXPECT_EQ(done.at("total"), kSfxTotal);
  // "done" counts files dealt with, including those that failed: 14 done, of which 1 failed, means
  // 13 were analysed.
  EXPECT_EQ(done.at("done"), kSfxTotal);
  EXPECT_EQ(done.at("failed"), 1);  // broken.wav
  // Progress lines count this run's files: from 0 to all of them, never going back.
  ASSERT_GE(e->progress.size(), 2u);
  // A first line with done at 0 lets the host show the total before the first file is finished.
  EXPECT_EQ(e->progress.front().at("done"), 0);
  EXPECT_EQ(e->progress.back().at("done"), kSfxTotal);
  std::int64_t prev = 0;
  for (const auto& p : e->progress) {
    EXPECT_EQ(p.at("total"), kSfxTotal);
    EXPECT_EQ(p.at("cmd"), "index");
    EXPECT_GE(p.at("done").as_int64(), prev);
    prev = p.at("done").as_int64();
  }
  // The index lives in the data root's cache folder as files of its own.
  EXPECT_TRUE(fs::is_regular_file(d.dir / "cache/sfx/sounds.idx"));

  auto load = e->request(2, {{"cmd", "load"}, {"roots", json::array{json::value(shared().sfx.string())}}});
  ASSERT_TRUE(load);
  // Each entry under "roots" is the root, the number of sound files found there now, and how many
  // of them the index holds up to date. Both numbers are 14, so the broken and the over-long file
  // count as dealt with although neither has a row.
  EXPECT_EQ(load->at("roots"), json::parse("[[\"" + shared().sfx.string() + "\"," + std::to_string(kSfxTotal) + "," +
                                           std::to_string(kSfxTotal) + "]]"));
  const auto& items = load->at("items").as_array();
  EXPECT_EQ(items.size(), std::size_t(kSfxRows));
  std::map<std::string, json::array> rows;
  for (const auto& r : items) {
    const auto& row = r.as_array();
    ASSERT_EQ(row.size(), 6u);  // path, duration, anchor, level, kind, kp
    EXPECT_TRUE(row[1].is_double() && row[2].is_double() && row[3].is_double() && row[4].is_string() &&
                row[5].is_number());
    // Keyed by file name alone, which works because no two fixture names seen by the walk are
    // equal.
    rows[std::string(fs::path(std::string(row[0].as_string())).filename())] = row;
  }
  EXPECT_FALSE(rows.count("long_ambience.wav"));  // longer than 12 s: analysed, no row
  EXPECT_FALSE(rows.count("broken.wav"));
  EXPECT_NEAR(rows["rain_heavy.wav"][1].as_double(), 5.0, 0.05);
  EXPECT_NEAR(rows["click.wav"][1].as_double(), 0.1, 0.02);
  // The compressed formats get a wider tolerance, as their encoders may pad the sound and change
  // its length slightly.
  EXPECT_NEAR(rows["birds_chirp.m4a"][1].as_double(), 2.0, 0.1);
  EXPECT_NEAR(rows["door_knock.mp3"][1].as_double(), 1.8, 0.1);
  EXPECT_NEAR(rows["wind_gust.flac"][1].as_double(), 2.5, 0.05);
  // Kinds from the name, and from the sound where the name says nothing.
  struct Kind {
    const char* file;
    const char* kind;
  } kinds[] = {{"ding_bell.wav", "ding"}, {"whoosh_fast.wav", "whoosh"}, {"click.wav", "click"},
               {"Audio_0034.wav", "ding"}, {"rain_loop.wav", ""},      {"82.wav", ""}};
  for (const auto& k : kinds) EXPECT_EQ(rows[k.file][4], k.kind) << k.file;
  // The last column is 1.0 for a kind that the name states and lower for one inferred from the
  // sound. Audio_0034.wav has the same decaying 1760 Hz tone as the bell, but a name that says
  // nothing.
  EXPECT_EQ(rows["ding_bell.wav"][5].to_number<double>(), 1.0);
  EXPECT_LT(rows["Audio_0034.wav"][5].to_number<double>(), 1.0);

  // Nothing new: the next run has nothing to do.
  json::object again = index_all(*e, 3);
  // Zero also shows that broken.wav is remembered as failed; if it were tried again, the total
  // would be 1.
  EXPECT_EQ(again.at("total"), 0);
}

TEST(CfhelperServe, TextSearchFindsByNameAndBySound) {
  Data d;
  auto e = start(d);
  index_all(*e, 1);
  // Sends one search and returns the reply, or an object with no items when none came, so paths_of
  // and score_of can be used on the result without a check.
  auto search = [&](std::int64_t id, const char* text, json::value qx = nullptr, int limit = 300) {
    auto r = e->request(id, {{"cmd", "search"}, {"text", text}, {"limit", limit}, {"qx", qx}});
    EXPECT_TRUE(r && r->at("ok") == true);
    return r.value_or(json::object{{"items", json::array{}}});
  };

  json::object rain = search(2, "rain");
  auto p = paths_of(rain);
  ASSERT_GE(p.size(), 3u);
  // Taken as a set because both names contain the word and nothing here fixes which of the two
  // comes first.
  std::set<std::string> top2{p[0], p[1]};
  EXPECT_EQ(top2, (std::set<std::string>{sfx("rain_loop.wav"), sfx("rain_heavy.wav")}));
  EXPECT_GE(score_of(rain, p[1]), 0.33);
  // 82.wav sounds like the rain files: found, below an exact match, above what the page drops.
  double s82 = score_of(rain, sfx("82.wav"));
  EXPECT_GE(s82, 0.2);
  EXPECT_LT(s82, 0.33);
  EXPECT_LT(rank_of(p, sfx("82.wav")), rank_of(p, sfx("ding_bell.wav")));
  EXPECT_LT(rank_of(p, sfx("82.wav")), rank_of(p, sfx("dog_bark.wav")));
  // Equal scores are allowed; what must hold is that no row scores higher than the one before it.
  for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GE(score_of(rain, p[i - 1]), score_of(rain, p[i]));

  // Best first for each query; a Russian query through the lexicon; the expansion's phrases.
  struct Case {
    const char* text;
    json::value qx;
    const char* first;
  } cases[] = {
      {"dog", nullptr, "dog_bark.wav"},
      {"Dog barking", nullptr, "dog_bark.wav"},
      {"собака", nullptr, "dog_bark.wav"},
      {"дождь", nullptr, "дождь_за_окном.wav"},
      {"bell", nullptr, "ding_bell.wav"},
      {"birds", nullptr, "birds_chirp.m4a"},
      {"knock on the door", nullptr, "door_knock.mp3"},
      {"xyz", json::parse(R"({"en":["whoosh"],"neg":[],"len":"any","kind":""})"), "whoosh_fast.wav"},
      {"rain", json::parse(R"({"en":["rain"],"neg":["heavy"],"len":"any","kind":""})"), "rain_loop.wav"},
  };
  std::int64_t id = 10;
  for (auto& c : cases) {
    auto r = search(id++, c.text, c.qx);
    auto ps = paths_of(r);
    ASSERT_FALSE(ps.empty()) << c.text;
    // Just the first place is checked. In the last case "heavy" is a word to avoid, which settles
    // the order between the two rain files that the plain query above leaves open. In the "xyz"
    // case the typed text matches nothing, so the phrase "whoosh" has to find the sound.
    EXPECT_EQ(ps[0], sfx(c.first)) << c.text;
  }
  // A limit cuts the list to the best rows, and 0 is a valid request that gets an empty list,
  // unlike a negative limit, which is refused.
  EXPECT_EQ(search(30, "rain", nullptr, 1).at("items").as_array().size(), 1u);
  EXPECT_TRUE(search(31, "rain", nullptr, 0).at("items").as_array().empty());
  // Music is a section of its own.
  auto music = e->request(32, {{"cmd", "music_search"}, {"text", "rain"}, {"limit", 60}});
  ASSERT_TRUE(music);
  EXPECT_TRUE(music->at("items").as_array().empty());
}

TEST(CfhelperServe, SimilarAndNames) {
  Data d;
  auto e = start(d);
  index_all(*e, 1);
  auto sim = e->request(2, {{"cmd", "similar"}, {"path", sfx("rain_loop.wav")}, {"limit", 100}});
  ASSERT_TRUE(sim);
  auto p = paths_of(*sim);
  ASSERT_GE(p.size(), 3u);
  // rank_of gives the list size for a path that is absent, so this says the queried sound is not
  // among its own results.
  EXPECT_EQ(rank_of(p, sfx("rain_loop.wav")), p.size());  // not itself
  // All three are pink noise like rain_loop.wav. The order of the second and third is left open.
  std::set<std::string> noise{p[0], p[1], p[2]};
  EXPECT_EQ(noise, (std::set<std::string>{sfx("rain_heavy.wav"), sfx("82.wav"), sfx("дождь_за_окном.wav")}));
  EXPECT_EQ(p[0], sfx("rain_heavy.wav"));  // alike in sound and in name
  auto one = e->request(3, {{"cmd", "similar"}, {"path", sfx("ding_bell.wav")}, {"limit", 1}});
  ASSERT_TRUE(one);
  // Both sounds are built on a decaying 1760 Hz tone, so the match has to come from the audio; the
  // file names have no word in common.
  EXPECT_EQ(paths_of(*one), std::vector<std::string>{sfx("Audio_0034.wav")});

  auto names = e->request(4, {{"cmd", "names"},
                              {"paths", json::array{json::value(sfx("82.wav")), json::value(sfx("Audio_0034.wav")),
                                                    json::value(sfx("long_ambience.wav")), json::value("/x.wav")}}});
  ASSERT_TRUE(names);
  const auto& items = names->at("items").as_object();
  EXPECT_EQ(items.size(), 2u);  // the long sound and the unknown file get none
  // Returns the text of the best suggestion for a path, and checks on the way that there are one
  // to three of them. Each suggestion is an array whose first element is the name.
  auto first_name = [&](const std::string& path) {
    const auto& list = items.at(path).as_array();
    EXPECT_FALSE(list.empty());
    EXPECT_LE(list.size(), 3u);
    return list.empty() ? std::string() : std::string(list[0].as_array()[0].as_string());
  };
  // 82.wav sounds like the rain files, and is offered their names.
  const std::set<std::string> rainy{"Rain loop", "Rain heavy", "Дождь за окном"};
  EXPECT_TRUE(rainy.count(first_name(sfx("82.wav")))) << first_name(sfx("82.wav"));
  for (const auto& s : items.at(sfx("82.wav")).as_array())
    EXPECT_TRUE(rainy.count(std::string(s.as_array()[0].as_string()))) << s;
  EXPECT_EQ(first_name(sfx("Audio_0034.wav")), "Ding bell");
}

TEST(CfhelperServe, ForgetOnlyAndChangedFiles) {
  Data d;
  // A folder of its own, so that files can change.
  fs::path dir = d.dir / "sounds";
  fs::create_directories(dir);
  for (const char* f : {"rain_loop.wav", "ding_bell.wav", "dog_bark.wav"}) fs::copy_file(sfx(f), dir / f);
  auto e = start(d);
  json::array roots{json::value(dir.string())};
  // Indexes the folder and returns how many files the run took on, which is what this test
  // watches. No reply gives -1, which equals none of the expected counts.
  auto run = [&](std::int64_t id, json::value only) {
    auto r = e->request(id, {{"cmd", "index"}, {"roots", roots}, {"only", only}}, 60000);
    EXPECT_TRUE(r && r->at("ok") == true);
    return r ? r->at("total").as_int64() : -1;
  };
  // Returns the single entry [root, files found, files up to date], so each step below can be
  // checked against the disk and the index at once.
  auto load_roots = [&](std::int64_t id) {
    auto r = e->request(id, {{"cmd", "load"}, {"roots", roots}});
    return r ? r->at("roots").as_array()[0].as_array() : json::array{};
  };
  EXPECT_EQ(run(1, nullptr), 3);
  std::string dog = (dir / "dog_bark.wav").string();
  auto f = e->request(2, {{"cmd", "forget"}, {"path", dog}, {"music", false}});
  EXPECT_EQ(f->at("removed"), true);
  // Forgetting drops the index entry and leaves the file on disk: still three found, now two up to
  // date.
  EXPECT_EQ(load_roots(3), json::parse("[\"" + dir.string() + "\",3,2]"));
  EXPECT_EQ(run(4, json::array{json::value(dog)}), 1);  // only that file
  EXPECT_EQ(load_roots(5), json::parse("[\"" + dir.string() + "\",3,3]"));
  // `only` analyses its files again even when they are up to date.
  EXPECT_EQ(run(6, json::array{json::value(dog)}), 1);

  // A changed file is analysed again; a removed one leaves the index.
  fs::copy_file(sfx("click.wav"), dir / "ding_bell.wav", fs::copy_options::overwrite_existing);
  fs::remove(dir / "rain_loop.wav");
  // Three files less the removed one leaves two found. The overwritten ding_bell.wav no longer
  // matches its entry, so just dog_bark.wav is up to date.
  EXPECT_EQ(load_roots(7), json::parse("[\"" + dir.string() + "\",2,1]"));
  EXPECT_EQ(run(8, nullptr), 1);
  auto info = e->request(9, {{"cmd", "info"}});
  // The run of one file also dropped the entry of the removed rain_loop.wav; otherwise three
  // sounds would be counted.
  EXPECT_EQ(info->at("sounds"), 2);
  auto load = e->request(10, {{"cmd", "load"}, {"roots", roots}});
  for (const auto& row : load->at("items").as_array()) {
    if (row.as_array()[0].as_string() == (dir / "ding_bell.wav").string()) {
      EXPECT_NEAR(row.as_array()[1].as_double(), 0.1, 0.02);  // now the click's length
    }
  }
}

TEST(CfhelperServe, IndexIsKeptAndAnswersAreDeterministic) {
  Data d;
  std::vector<std::string> first;
  // Asks the same four questions of any engine and returns the replies as text. Comparing text
  // makes the order of keys and rows and the printed digits of scores count, not just near-equal
  // values.
  auto queries = [](EngineProc& e) {
    std::vector<std::string> out;
    std::int64_t id = 100;
    for (json::object req : {json::object{{"cmd", "load"}, {"roots", json::array{json::value(shared().sfx.string())}}},
                             json::object{{"cmd", "search"}, {"text", "rain"}, {"limit", 300}, {"qx", nullptr}},
                             json::object{{"cmd", "similar"}, {"path", sfx("82.wav")}, {"limit", 100}},
                             json::object{{"cmd", "names"}, {"paths", json::array{json::value(sfx("82.wav"))}}}}) {
      auto r = e.request(id, req);
      EXPECT_TRUE(r);
      if (r) r->erase("id");
      out.push_back(r ? json::serialize(*r) : "");
      ++id;
    }
    return out;
  };
  {
    auto e = start(d);
    index_all(*e, 1);
    // The engine goes away at the end of this block, before the index file is read below and
    // before another engine opens the same data root.
    first = queries(*e);
  }
  std::string file = slurp(d.dir / "cache/sfx/sounds.idx");
  {
    // A new engine process answers from the kept index, with the same texts.
    auto e = start(d);
    // Asked before any index run in this process, so the answers can come from nothing but the
    // file on disk.
    EXPECT_EQ(queries(*e), first);
    EXPECT_EQ(index_all(*e, 1).at("total"), 0);
  }
  {
    // Another data root, indexed afresh (with other thread counts): the same index file.
    Data d2;
    // start() uses two threads, so this engine is built by hand with four. Its start line must
    // then be read here, or it would be left in front of the replies.
    auto e = std::make_unique<EngineProc>(shared().root / "helper/cfhelper/cfhelper", d2.env(4), d2.log);
    e->line();
    index_all(*e, 1);
    EXPECT_EQ(queries(*e), first);
    // Ends the engine before its index file is read, as the end of the block did for the first
    // one.
    e.reset();
    EXPECT_EQ(slurp(d2.dir / "cache/sfx/sounds.idx"), file);
  }
  // An index cut short, or made with other model files, is not used: the run starts afresh.
  std::ofstream(d.dir / "cache/sfx/sounds.idx", std::ios::binary) << file.substr(0, file.size() / 2);
  {
    auto e = start(d);
    // Every file is analysed again: half an index is thrown away whole, not used as far as it
    // goes.
    EXPECT_EQ(index_all(*e, 1).at("total"), kSfxTotal);
  }
  EXPECT_NE(slurp(d.log).find("cut short"), std::string::npos);
}

TEST(CfhelperServe, MusicIndexRowsAndSearch) {
  Data d;
  auto e = start(d);
  json::object done = index_all(*e, 1, true);
  EXPECT_EQ(done.at("total"), 2);
  EXPECT_EQ(e->progress.back().at("cmd"), "music_index");
  // A second file next to the one for sounds, so indexing music leaves the sounds index alone.
  EXPECT_TRUE(fs::is_regular_file(d.dir / "cache/sfx/music.idx"));
  auto load = e->request(2, {{"cmd", "music_load"}, {"roots", json::array{json::value(shared().music.string())}}});
  ASSERT_TRUE(load);
  std::map<std::string, json::array> rows;
  for (const auto& r : load->at("items").as_array()) {
    const auto& row = r.as_array();
    ASSERT_EQ(row.size(), 7u);  // path, duration, moods, genres, bpm, energy, instruments
    EXPECT_TRUE(row[2].is_array() && row[3].is_array() && row[4].is_number() && row[5].is_int64() && row[6].is_array());
    rows[std::string(fs::path(std::string(row[0].as_string())).filename())] = row;
  }
  ASSERT_EQ(rows.size(), 2u);
  const auto& beat = rows["beat_120.wav"];
  // The thump repeats every 0.5 s, hence 120. Half or double that tempo, an easy mistake for beat
  // detection, falls far outside the tolerance of 2.
  EXPECT_NEAR(beat[4].to_number<double>(), 120, 2);
  EXPECT_GE(beat[5].as_int64(), 4);
  EXPECT_NE(std::find(beat[6].as_array().begin(), beat[6].as_array().end(), json::value("drums")), beat[6].as_array().end());
  const auto& pad = rows["calm_piano_pad.wav"];
  EXPECT_EQ(pad[4].to_number<double>(), 0.0);  // no steady beat
  EXPECT_LE(pad[5].as_int64(), 2);
  // Compares the whole array, so an additional mood would fail this as much as a missing one.
  EXPECT_EQ(pad[2].as_array(), json::array{json::value("calm")});
  EXPECT_EQ(pad[6].as_array(), json::array{json::value("piano")});  // from the name

  struct Case {
    const char* text;
    const char* first;
  } cases[] = {{"calm", "calm_piano_pad.wav"}, {"piano", "calm_piano_pad.wav"}, {"drums beat", "beat_120.wav"},
               {"energetic", "beat_120.wav"},
               // The Russian words of the model's own tags, in any of their forms.
               {"энергичный трек для спорта", "beat_120.wav"}, {"спокойного пианино", "calm_piano_pad.wav"}};
  std::int64_t id = 10;
  for (const auto& c : cases) {
    auto r = e->request(id++, {{"cmd", "music_search"}, {"text", c.text}, {"limit", 60}});
    ASSERT_TRUE(r);
    auto p = paths_of(*r);
    ASSERT_FALSE(p.empty()) << c.text;
    EXPECT_EQ(p[0], track(c.first)) << c.text;
  }
  auto sim = e->request(20, {{"cmd", "music_similar"}, {"path", track("beat_120.wav")}, {"limit", 60}});
  // With two tracks in the index and the queried one left out, one result remains however unlike
  // it is.
  EXPECT_EQ(paths_of(*sim), std::vector<std::string>{track("calm_piano_pad.wav")});
  // Sounds and music are kept apart.
  auto sounds = e->request(21, {{"cmd", "load"}, {"roots", json::array{json::value(shared().music.string())}}});
  EXPECT_TRUE(sounds->at("items").as_array().empty());
  auto f = e->request(22, {{"cmd", "forget"}, {"path", track("beat_120.wav")}, {"music", true}});
  // The flag selects the section: with music set to true the path is looked up among the tracks.
  EXPECT_EQ(f->at("removed"), true);
}

TEST(CfhelperServe, EmbeddingsAreDeterministicAndShareOneSpace) {
  Data d;
  // Asks for the vector of a text or a file. The request is taken by value, so adding "cmd" does
  // not touch the caller's. A refused or missing reply gives an empty vector, which the size
  // assertions below catch.
  auto vec = [](EngineProc& e, std::int64_t id, json::object req) {
    req["cmd"] = "embed";
    auto r = e.request(id, req);
    std::vector<double> v;
    if (r && r->at("ok") == true)
      for (const auto& x : r->at("vector").as_array()) v.push_back(x.to_number<double>());
    return v;
  };
  // This is a plain dot product and equals the cosine only for vectors of length 1. The checks of
  // a vector against itself, which must give 1.0, confirm that the engine delivers such vectors.
  auto cos = [](const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s += a[i] * b[i];
    return s;
  };
  auto e1 = start(d);
  auto e2 = start(d);
  auto dog = vec(*e1, 1, {{"text", "dog bark"}});
  ASSERT_EQ(dog.size(), 512u);
  EXPECT_NEAR(cos(dog, dog), 1.0, 1e-5);
  // Exact equality between two processes, without a tolerance: a vector must not depend on
  // anything particular to one run.
  EXPECT_EQ(dog, vec(*e2, 1, {{"text", "dog bark"}}));
  EXPECT_EQ(vec(*e1, 2, {{"text", "Dog_Bark"}}), dog);  // case and separators do not count
  EXPECT_GT(cos(dog, vec(*e1, 3, {{"text", "dog barking"}})), 0.5);
  EXPECT_LT(std::abs(cos(dog, vec(*e1, 4, {{"text", "rain"}}))), 0.2);

  auto a_rain = vec(*e1, 5, {{"path", sfx("rain_loop.wav")}});
  auto a_82 = vec(*e1, 6, {{"path", sfx("82.wav")}});
  auto a_ding = vec(*e1, 7, {{"path", sfx("ding_bell.wav")}});
  ASSERT_EQ(a_rain.size(), 512u);
  EXPECT_NEAR(cos(a_rain, a_rain), 1.0, 1e-5);
  EXPECT_EQ(a_rain, vec(*e2, 5, {{"path", sfx("rain_loop.wav")}}));
  // The name 82.wav says nothing, so its closeness to the rain sound can come from the audio
  // alone.
  EXPECT_GT(cos(a_82, a_rain), cos(a_82, a_ding));  // by sound alone
  auto t_rain = vec(*e1, 8, {{"text", "rain"}});
  EXPECT_GT(cos(t_rain, a_rain), 0.3);  // text and sound in one space, through the name
  // The margin of 0.2 makes sure that the text is clearly nearer to the fitting sound, not ahead
  // by rounding.
  EXPECT_GT(cos(t_rain, a_rain), cos(t_rain, a_ding) + 0.2);
  auto bad = e1->request(9, {{"cmd", "embed"}, {"path", sfx("broken.wav")}});
  EXPECT_EQ(bad->at("ok"), false);
}

TEST(CfhelperServe, PauseResumeCancelAndRepliesOutOfOrder) {
  Data d;
  auto e = start(d);
  auto paused = e->request(1, {{"cmd", "pause"}});
  EXPECT_EQ(paused->at("paused"), true);
  // A run started while paused holds before its first file; other requests go on meanwhile and
  // are answered first.
  json::object idx{{"cmd", "index"}, {"roots", json::array{json::value(shared().sfx.string())}}, {"only", nullptr}, {"id", 2}};
  // Sent without waiting, because the reply to this run comes only after the cancel further down.
  ASSERT_TRUE(e->send(json::serialize(idx)));
  auto info = e->request(3, {{"cmd", "info"}});
  // The run starts on its own time, so this waits for its first progress line, for 200 rounds of
  // 10 ms, about 2 s plus the requests. Each info request also reads the engine's output, and that
  // is what fills e->progress. Reusing id 3 works because each reply is awaited before the next
  // request.
  for (int i = 0; i < 200 && e->progress.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    info = e->request(3, {{"cmd", "info"}});
  }
  EXPECT_EQ(info->at("running"), true);
  EXPECT_EQ(info->at("paused"), true);
  auto search = e->request(4, {{"cmd", "search"}, {"text", "rain"}, {"limit", 5}, {"qx", nullptr}});
  EXPECT_EQ(search->at("ok"), true);
  ASSERT_FALSE(e->progress.empty());
  // The last progress line still says 0 after several other requests were answered, so no file was
  // finished while paused.
  EXPECT_EQ(e->progress.back().at("done"), 0);
  // Cancel wakes the held run, which ends with "cancelled".
  auto c = e->request(5, {{"cmd", "cancel"}});
  EXPECT_EQ(c->at("cancelled"), true);
  auto ended = e->reply(2);
  ASSERT_TRUE(ended);
  EXPECT_EQ(json::serialize(*ended), R"({"id":2,"ok":false,"error":"cancelled"})");
  // reply_order holds ids in order of arrival, so the positions show that the search sent later
  // was answered before the held run.
  auto pos2 = std::find(e->reply_order.begin(), e->reply_order.end(), 2) - e->reply_order.begin();
  auto pos4 = std::find(e->reply_order.begin(), e->reply_order.end(), 4) - e->reply_order.begin();
  EXPECT_LT(pos4, pos2);
  // A cancel does not reach the next run; resume lets it go through.
  e->request(6, {{"cmd", "resume"}});
  json::object full = index_all(*e, 7);
  EXPECT_EQ(full.at("ok"), true);
  // The full count shows that the cancelled run had put nothing into the index.
  EXPECT_EQ(full.at("total"), kSfxTotal);
}

TEST(CfhelperServe, MissingModelFileRefusesEveryRequest) {
  Data d;
  fs::path models = d.dir / "models";
  // A copy is changed, since the installed models are shared by the whole process.
  fs::copy(shared().root / "models", models, fs::copy_options::recursive);
  // Either file of a pair will do; one missing file of the rest will not.
  fs::rename(models / "clap_audio_int8.onnx", models / "clap_audio.onnx");
  Env env = d.env();
  // Appended after the TS_ONNX entry that env() already made, and meant to replace it.
  env.push_back({"TS_ONNX", models.string()});
  {
    EngineProc e(shared().root / "helper/cfhelper/cfhelper", env, d.log);
    auto ready = e.line();
    ASSERT_TRUE(ready);
    EXPECT_EQ(obj(*ready).at("models"), true);
  }
  fs::remove(models / "clap_labels.npz");
  EngineProc e(shared().root / "helper/cfhelper/cfhelper", env, d.log);
  auto ready = e.line();
  ASSERT_TRUE(ready);
  // The two keys must stand side by side in this order, as the text is searched and not the parsed
  // object.
  EXPECT_EQ(json::serialize(obj(*ready)).find("\"models\":false,\"error\":\"models\"") != std::string::npos, true)
      << *ready;
  // None of these carries its arguments. On a working engine "search" without a text is answered
  // with "args", so getting "models" here shows that the model check comes first.
  for (const char* cmd : {"search", "names", "load", "pause", "similar"}) {
    auto r = e.request(1, {{"cmd", cmd}});
    ASSERT_TRUE(r) << cmd;
    EXPECT_EQ(json::serialize(*r), R"({"id":1,"ok":false,"error":"models"})") << cmd;
  }
  // Info still answers, so a host can ask the engine about its state even when it refuses work.
  EXPECT_EQ(e.request(2, {{"cmd", "info"}})->at("ok"), true);
  e.close_input();
  e.wait_exit(5000);
  EXPECT_NE(slurp(d.log).find("missing clap_labels.npz"), std::string::npos) << slurp(d.log);
}

TEST(CfhelperServe, ManyRequestsInFlightEachAnsweredOnce) {
  Data d;
  auto e = start(d);
  index_all(*e, 1);
  const int n = 300;
  std::string burst;
  for (int i = 0; i < n; ++i) {
    // The requests rotate through three kinds. Within the middle kind i is 1, 4, 7 and so on,
    // alternately odd and even, so pause and resume take turns. No index run is active, so the
    // pauses hold nothing up.
    json::object req = i % 3 == 0   ? json::object{{"cmd", "search"}, {"text", "rain"}, {"limit", 3}, {"qx", nullptr}}
                       : i % 3 == 1 ? json::object{{"cmd", i % 2 ? "pause" : "resume"}}
                                    : json::object{{"cmd", "similar"}, {"path", sfx("82.wav")}, {"limit", 2}};
    req["id"] = 1000 + i;
    burst += json::serialize(req) + "\n";
  }
  // send() adds the last line feed itself; with both, an empty line would follow the burst.
  burst.pop_back();
  ASSERT_TRUE(e->send(burst));
  for (int i = 0; i < n; ++i) {
    // Replies may arrive in any order. Asking for them by id finds each one and fails on the first
    // that is missing.
    auto r = e->reply(1000 + i);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->at("ok"), true);
  }
  std::set<std::int64_t> ids(e->reply_order.begin(), e->reply_order.end());
  // A set drops repeats, so equal sizes mean that no id was answered twice. The id 1 of the index
  // run is among them and differs from the burst's, which start at 1000.
  EXPECT_EQ(ids.size(), e->reply_order.size());  // none twice
}

// The scenarios that the host's tests use.
TEST(CfhelperServe, Scenarios) {
  struct Case {
    const char* scenario;
    // Gets an engine whose start line has already been read, and has it to itself. An ASSERT
    // inside leaves just this check, not the whole test.
    std::function<void(EngineProc&)> check;
  };
  // Pause is used throughout because its reply is the same each time apart from the id and needs
  // no index, so whatever differs from reply(id) is the scenario's doing.
  auto req = [](int id) { return json::serialize(json::object{{"cmd", "pause"}, {"id", id}}); };
  auto reply = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"paused":true,"running":false})"; };
  std::vector<Case> cases = {
      {"shuffle=2",
       [&](EngineProc& e) {
         for (int i = 1; i <= 4; ++i) e.send(req(i));
         // Replies leave in groups of two, each reversed: 1 and 2 come out as 2, 1, then 3 and 4
         // as 4, 3. The fifth has no partner and waits.
         for (int id : {2, 1, 4, 3}) EXPECT_EQ(e.line().value_or(""), reply(id));
         e.send(req(5));  // held until the end of input
         e.close_input();
         EXPECT_EQ(e.line().value_or(""), reply(5));
       }},
      {"slow=150",
       [&](EngineProc& e) {
         // Taken before the request is sent, so the measured time cannot come out shorter than the
         // delay itself.
         auto t0 = std::chrono::steady_clock::now();
         e.send(req(1));
         EXPECT_EQ(e.line().value_or(""), reply(1));
         EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
       }},
      {"garbage",
       [&](EngineProc& e) {
         e.send(req(1));
         // reply() passes over lines that do not answer id 1 and collects them in e.other, whereas
         // line() would hand back the first piece of garbage.
         auto r = e.reply(1);
         EXPECT_TRUE(r);
         EXPECT_GE(e.other.size(), 8u);  // text, array, number, string, ids that are no ids, ...
         EXPECT_TRUE(e.progress.empty());
       }},
      {"progress",
       [&](EngineProc& e) {
         e.send(req(1));
         // The line has no "cmd" and carries the id of a request that is no index run, so the host
         // meets progress where it does not expect it.
         EXPECT_EQ(e.line().value_or(""), R"({"ev":"progress","done":1,"total":2,"id":1})");
         EXPECT_EQ(e.line().value_or(""), reply(1));
       }},
      {"die_at=2",
       [&](EngineProc& e) {
         e.send(req(1));
         e.send(req(2));
         EXPECT_EQ(e.line().value_or(""), reply(1));
         // The second request is never answered: output ends and the process leaves with code 3.
         // In the next scenario the second reply still gets out before the exit.
         EXPECT_FALSE(e.line());
         EXPECT_EQ(e.wait_exit(5000), 3);
       }},
      {"die_after=2,nolf",
       [&](EngineProc& e) {
         e.send(req(1));
         e.send(req(2));
         EXPECT_EQ(e.line().value_or(""), reply(1));
         EXPECT_EQ(e.line().value_or(""), reply(2));  // the rest of output, without its line feed
         EXPECT_TRUE(e.at_end());
         EXPECT_EQ(e.wait_exit(5000), 3);
       }},
      {"hang",
       [&](EngineProc& e) {
         e.send(req(1));
         // A short limit, because this call is meant to time out. The engine has taken the request
         // and stays silent, yet still ends normally once its input closes.
         EXPECT_FALSE(e.line(300));
         e.close_input();
         EXPECT_EQ(e.wait_exit(5000), 0);
       }},
      {"fail=busy", [&](EngineProc& e) { e.send(req(3)); EXPECT_EQ(e.line().value_or(""), R"({"id":3,"ok":false,"error":"busy"})"); }},
      {"fail", [&](EngineProc& e) { e.send(req(3)); EXPECT_EQ(e.line().value_or(""), R"({"id":3,"ok":false})"); }},
      {"ok=yes", [&](EngineProc& e) { e.send(req(3)); EXPECT_EQ(e.line().value_or(""), R"({"id":3,"ok":"yes"})"); }},
      {"crlf", [&](EngineProc& e) { e.send(req(1)); EXPECT_EQ(e.line().value_or(""), reply(1) + "\r"); }},
      {"bad_utf8",
       [&](EngineProc& e) {
         e.send(req(1));
         // The line holds bytes that are not valid UTF-8, so it is compared as raw bytes; the real
         // reply follows it unharmed.
         EXPECT_EQ(e.line().value_or(""), "not \xff\xfe utf-8");
         EXPECT_EQ(e.line().value_or(""), reply(1));
       }},
      {"pad=200000",
       [&](EngineProc& e) {
         e.send(req(1));
         auto l = e.line();
         ASSERT_TRUE(l);
         // The reply grows beyond 200000 bytes and is still one line of valid JSON, which tests a
         // reader that takes its input in pieces.
         EXPECT_GT(l->size(), 200000u);
         EXPECT_EQ(obj(*l).at("id"), 1);
       }},
      {"linger",
       [&](EngineProc& e) {
         e.close_input();
         kill(e.pid(), SIGTERM);
         // Neither the end of input nor SIGTERM stops the engine, so it must still be running
         // after 300 ms. SIGKILL cannot be ignored, and wait_exit reports death by a signal as the
         // negative signal number.
         EXPECT_EQ(e.wait_exit(300), EngineProc::kStillRunning);
         kill(e.pid(), SIGKILL);
         EXPECT_EQ(e.wait_exit(5000), -SIGKILL);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Each scenario gets its own data root and process, as several of them end or wedge the
    // engine.
    Data d;
    auto e = start(d, {{"CFHELPER_SCENARIO", c.scenario}});
    c.check(*e);
  }

  // Exit before the start line.
  {
    Data d;
    Env env = d.env();
    env.push_back({"CFHELPER_SCENARIO", "exit_at_start"});
    EngineProc e(shared().root / "helper/cfhelper/cfhelper", env, d.log);
    // Checked without start(), which would report the missing start line as a failure.
    EXPECT_FALSE(e.line());
    EXPECT_EQ(e.wait_exit(5000), 3);
  }
  // A scenario file is read again before each request, so a test can change it while the engine runs.
  {
    Data d;
    fs::path file = d.dir / "scenario";
    // The stream is a temporary, so the file is closed and its contents written by the end of the
    // statement, before the engine can look at it. The same holds for both rewrites below.
    std::ofstream(file) << "fail=helper\n";
    auto e = start(d, {{"CFHELPER_SCENARIO", "@" + file.string()}});
    e->send(req(1));
    EXPECT_EQ(e->line().value_or(""), R"({"id":1,"ok":false,"error":"helper"})");
    // Leaves an empty file, which means ordinary behaviour again. It is rewritten only after reply
    // 1 has arrived; sooner, the engine might read the new contents for the first request.
    std::ofstream(file) << "";
    e->send(req(2));
    EXPECT_EQ(e->line().value_or(""), reply(2));
    std::ofstream(file) << "die_at=1";
    e->send(req(3));
    // The engine ends at the first request after the change, although it is the third this process
    // has received.
    EXPECT_EQ(e->wait_exit(5000), 3);
  }
}
