// AI sound search without the engine: the search key, the server's expansion reply and the
// remembered expansions, the requests the engine is sent, the pause flags, the busy watch over a
// scripted editor, the model files and the index cache.
#include "aisearch/busy.h"
#include "aisearch/cache.h"
#include "aisearch/expansion.h"
#include "aisearch/requests.h"
#include "core/config.h"
#include "engine/models.h"
#include "platform/machine_id.h"
#include "support/files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace tw;
using namespace tw::aisearch;
using tw::test::put;
namespace fs = std::filesystem;

// Checks the parts of AI sound search against small doubles of the server, the engine and the
// editor. FakeServer notes what it is asked, Recorder collects the commands, events and log lines
// of a PauseState, and Script feeds the busy watch one usage value per check, with the wait
// between checks replaced so that no real time passes. The model and cache tests work on files
// below a temporary home. JSON results are compared as the text this helper writes, so the order
// of keys counts as well as their values.
std::string text(const json::value& v) { return json::write(v); }

// ---- the search key and the server's reply ----

TEST(SearchKey, TrimsLowersAndReadsYoAsYe) {
  struct Case {
    const char* in;
    const char* key;
  } cases[] = {
      {"  Ёлка ", "елка"},
      {"\u3000Шум  Дождя\t", "шум  дождя"},  // inner blanks as typed
      {"ÉCLAIR", "éclair"},
      {"   ", ""},
  };
  // The blanks trimmed at the ends include the wide U+3000, and lowering works for accented
  // letters as well as Cyrillic ones.
  for (const auto& c : cases) EXPECT_EQ(search_key(c.in), c.key) << c.in;
  // Characters are counted, not bytes: these two letters take four bytes in UTF-8.
  EXPECT_EQ(char_count("ёж"), 2u);
}

TEST(SplitPipeList, TrimsAndDropsEmptyPieces) {
  EXPECT_EQ(text(split_pipe_list("a | b||c ")), R"(["a","b","c"])");
  // A piece of blanks alone counts as empty, so separators without words give an empty list, not a
  // failure.
  EXPECT_EQ(text(split_pipe_list(" | |  ")), "[]");
  EXPECT_EQ(text(split_pipe_list("")), "[]");
}

TEST(ParseExpansion, ReadsTheLinesAfterOk) {
  // The first line must be exactly "OK", and an EN line with at least one phrase is required. Keys
  // are case-sensitive, and a second EN replaces the first instead of adding to it. A value runs
  // from the first tab to the end of the line, so "long\textra" keeps its inner tab. A missing
  // NEG, LEN or KIND gives an empty list, "any" and "".
  struct Case {
    const char* body;
    const char* expansion;  // "" for none
  } cases[] = {
      {"OK\r\nEN\tdog bark | barking dog\r\nLEN\tshort\r\n",
       R"({"en":["dog bark","barking dog"],"neg":[],"len":"short","kind":""})"},
      {"ok\nEN\tx\n", ""},
      {" OK\nEN\tx\n", ""},
      {"OK\nLEN\tshort\n", ""},
      {"OK\nEN\t | | \n", ""},
      {"", ""},
      {"OK\nEN\tfirst\nEN\tsecond\nen\tlower\nKIND\twhoosh\n",
       R"({"en":["second"],"neg":[],"len":"any","kind":"whoosh"})"},
      {"OK\nEN\tx\nLEN\tlong\textra\nNEG\tcat|dog\nKIND",
       R"({"en":["x"],"neg":["cat","dog"],"len":"long\textra","kind":""})"},
      // A last line without its line feed keeps its carriage return.
      {"OK\nEN\tx\nKIND\thit\r", R"({"en":["x"],"neg":[],"len":"any","kind":"hit\r"})"},
  };
  for (const auto& c : cases) {
    auto qx = parse_expansion(c.body);
    EXPECT_EQ(qx ? text(*qx) : "", c.expansion) << c.body;
  }
}

// ---- which expansion a search sends ----

struct FakeServer {
  std::vector<std::pair<std::string, std::string>> asked;  // key, machine
  // Empty stands for a server that gave no answer.
  std::optional<std::string> reply = "OK\nEN\tthunder\n";
  ExpansionCache cache;
  std::optional<std::string> machine = "m1";

  // The functions read machine and reply when they are called, so a test can change either between
  // two searches. They hold this object by pointer, so it must outlive them.
  ExpansionSources sources() {
    return {&cache, [this] { return machine; }, [this](const std::string& k, const std::string& m) {
              asked.emplace_back(k, m);
              return reply;
            }};
  }
};

TEST(ExpansionFor, AsksOnceThenRemembers) {
  FakeServer s;
  EXPECT_FALSE(expansion_for("гром", true, s.sources()));  // fast: only what is remembered
  EXPECT_TRUE(s.asked.empty());
  // Typed with blanks and a capital, the query is asked and remembered under its search key,
  // "гром".
  auto qx = expansion_for("  Гром", false, s.sources());
  ASSERT_TRUE(qx);
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked[0], (std::pair<std::string, std::string>{"гром", "m1"}));
  // With no answer left to get, the next result can only come from the cache.
  s.reply = std::nullopt;
  EXPECT_EQ(text(*expansion_for("гром", true, s.sources())), text(*qx));
  EXPECT_EQ(s.asked.size(), 1u);
}

TEST(ExpansionFor, SkipsTheServerWhenItCannotHelp) {
  FakeServer s;
  EXPECT_FALSE(expansion_for("   ", false, s.sources()));
  std::string long_key;
  // 121 characters are 242 bytes here, which shows that the limit of 120 counts characters.
  for (int i = 0; i < 121; ++i) long_key += "ж";
  EXPECT_FALSE(expansion_for(long_key, false, s.sources()));
  EXPECT_TRUE(s.asked.empty());
  // Takes off one whole letter, two bytes; removing a single byte would leave broken UTF-8.
  long_key.erase(0, std::string("ж").size());  // 120 characters may ask
  EXPECT_TRUE(expansion_for(long_key, false, s.sources()));
  // Without a machine id the server is not asked, so the count stays at one.
  s.machine = std::nullopt;
  EXPECT_FALSE(expansion_for("дверь", false, s.sources()));
  EXPECT_EQ(s.asked.size(), 1u);
  // A reply without a usable expansion is not remembered: the next search asks again.
  s.machine = "m1";
  s.reply = "OK\n";
  EXPECT_FALSE(expansion_for("ветер", false, s.sources()));
  EXPECT_FALSE(expansion_for("ветер", false, s.sources()));
  // One question from the long key and two for "ветер".
  EXPECT_EQ(s.asked.size(), 3u);
}

TEST(MachineId, IsAKeyedHashOfTheSystemsId) {
  platform::set_machine_id_for_tests("  3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  auto id = platform::machine_id();
  ASSERT_TRUE(id);
  // The blanks and the line feed around the id are trimmed before hashing, so both forms give the
  // same hash.
  EXPECT_EQ(*id, platform::hash_machine_id("3d1219c7c4c5404aaa1f6d2a48adfda4"));
  EXPECT_EQ(id->size(), 32u);
  // The system's own id must not show through in what the program uses.
  EXPECT_EQ(id->find("3d1219c7"), std::string::npos);
  // An id of blanks alone counts as none and is not hashed.
  platform::set_machine_id_for_tests(" \n");
  EXPECT_FALSE(platform::machine_id());
  // The override holds for the whole process, so it is lifted for the tests that follow.
  platform::set_machine_id_for_tests(std::nullopt);
}

// ---- the requests ----

TEST(Requests, KeysDefaultsAndOrder) {
  json::object qx{{"en", json::array{"x"}}, {"neg", json::array()}, {"len", "any"}, {"kind", ""}};
  // A limit left out becomes 300 for a sound search, 60 for music and 100 for similar sounds,
  // while a limit of 0 is sent as 0. The text goes out as typed, with its leading blank, not as a
  // search key. What is left out of "qx" or "only" is sent as null, so the key is still there.
  struct Case {
    json::object request;
    const char* want;
  } cases[] = {
      {sfx_search_request(" Ёлка", std::nullopt, std::nullopt), R"({"cmd":"search","text":" Ёлка","limit":300,"qx":null})"},
      {sfx_search_request("a", 0, qx), R"({"cmd":"search","text":"a","limit":0,"qx":{"en":["x"],"neg":[],"len":"any","kind":""}})"},
      {music_search_request("a", std::nullopt), R"({"cmd":"music_search","text":"a","limit":60})"},
      {names_request({"/a/82.wav", "/b"}), R"({"cmd":"names","paths":["/a/82.wav","/b"]})"},
      {index_request({"/s"}, false, std::nullopt), R"({"cmd":"index","roots":["/s"],"only":null})"},
      {index_request({}, true, std::vector<std::string>{"/m/a.mp3"}), R"({"cmd":"music_index","roots":[],"only":["/m/a.mp3"]})"},
      {load_request({"/s"}, true), R"({"cmd":"music_load","roots":["/s"]})"},
      {forget_request("/s/a.wav", false), R"({"cmd":"forget","path":"/s/a.wav","music":false})"},
      {similar_request("/s/a.wav", false, std::nullopt), R"({"cmd":"similar","path":"/s/a.wav","limit":100})"},
      {similar_request("/m/a.mp3", true, std::nullopt), R"({"cmd":"music_similar","path":"/m/a.mp3","limit":60})"},
      {similar_request("/m/a.mp3", true, 0), R"({"cmd":"music_similar","path":"/m/a.mp3","limit":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.request), c.want);
}

TEST(Requests, TheSearchReplyTellsItsExpansion) {
  json::object qx{{"en", json::array{"x"}}};
  // "qx" tells whether an expansion was used and "qxd" holds it, or null. New keys go after the
  // engine's own.
  EXPECT_EQ(text(with_expansion({{"items", json::array()}, {"id", 3}, {"ok", true}}, std::nullopt)),
            R"({"items":[],"id":3,"ok":true,"qx":false,"qxd":null})");
  // A key the engine sent already is replaced where it stands.
  EXPECT_EQ(text(with_expansion({{"qx", "engine's"}, {"id", 3}, {"ok", true}}, qx)),
            R"({"qx":true,"id":3,"ok":true,"qxd":{"en":["x"]}})");
}

class IndexRoots : public TempHome {};

TEST_F(IndexRoots, GivenOrTheSectionsOwnFolders) {
  ASSERT_TRUE(update_config_v([](Config& c) {
    c.sfx_paths = {"/sounds"};
    c.music_paths = {"/music"};
  }));
  EXPECT_EQ(index_roots(std::nullopt, false), std::vector<std::string>{"/sounds"});
  EXPECT_EQ(index_roots(std::nullopt, true), std::vector<std::string>{"/music"});
  // An empty list that was given is kept; only a missing one falls back to the configured folders.
  EXPECT_EQ(index_roots(std::vector<std::string>{}, false), std::vector<std::string>{});
}

// ---- pause flags ----

struct Recorder {
  std::mutex mu;
  std::vector<std::string> sent, events, logs;
  // The engine's reply to each command. It is read at call time, so a test can turn it into a
  // failure halfway through.
  engine::Reply answer = json::object{{"ok", true}};

  // The three functions in order send a command, report busy or free, and write a log line. They
  // hold the recorder by pointer, so it must outlive the PauseState.
  BusyOutside outside() {
    return {[this](json::object r, std::chrono::milliseconds t) -> engine::Reply {
              std::lock_guard g(mu);
              // Pause and resume must use the short control timeout, not the one for an index run.
              EXPECT_EQ(t, std::chrono::milliseconds(kControlTimeout));
              sent.push_back(std::string(r["cmd"].as_string()));
              return answer;
            },
            [this](bool busy) {
              std::lock_guard g(mu);
              events.push_back(busy ? "busy" : "free");
            },
            [this](std::string_view l) {
              std::lock_guard g(mu);
              logs.emplace_back(l);
            }};
  }
};

using Strings = std::vector<std::string>;

TEST(PauseState, UserAndEditorTakeTurns) {
  Recorder rec;
  PauseState s(rec.outside());
  s.set_ai_busy(true);
  s.set_ai_busy(true);  // the same state changes nothing
  EXPECT_EQ(rec.sent, Strings{"pause"});
  EXPECT_EQ(rec.events, Strings{"busy"});
  EXPECT_EQ(rec.logs, Strings{"helper: DaVinci занят — разбор на паузе"});
  // The user resumes during the busy pause: the event first, then the engine; the editor can no
  // longer pause this run.
  ASSERT_TRUE(s.user_pause(false));
  EXPECT_EQ(rec.events, (Strings{"busy", "free"}));
  EXPECT_EQ(rec.sent, (Strings{"pause", "resume"}));
  EXPECT_TRUE(s.busy_override());
  s.set_ai_busy(true);
  // The override swallowed the busy report: no third command went out.
  EXPECT_EQ(rec.sent.size(), 2u);
  s.clear_override();  // the next run
  s.set_ai_busy(true);
  EXPECT_EQ(rec.sent.back(), "pause");
}

TEST(PauseState, TheUsersPauseOutranksTheEditor) {
  Recorder rec;
  PauseState s(rec.outside());
  rec.answer = std::unexpected(std::string("timeout"));
  EXPECT_EQ(s.user_pause(true).error(), "timeout");  // the flag stands all the same
  EXPECT_TRUE(s.user_paused());
  // The engine is already paused by the user, so the editor's report adds neither a command nor an
  // event.
  s.set_ai_busy(true);
  EXPECT_EQ(rec.sent, Strings{"pause"});
  EXPECT_TRUE(rec.events.empty());
  // A busy pause under the user's: freeing clears it and tells the page, but sends nothing.
  PauseState t(rec.outside());
  rec.sent.clear();
  // The engine still answers "timeout" here, yet the busy pause takes hold and is reported.
  t.set_ai_busy(true);
  (void)t.user_pause(true);
  t.set_ai_busy(false);
  // Two pauses and no resume: the user's pause still stands after the editor is free.
  EXPECT_EQ(rec.sent, (Strings{"pause", "pause"}));
  EXPECT_EQ(rec.events, (Strings{"busy", "free"}));
  EXPECT_FALSE(t.busy_paused());
}

// ---- the busy watch over a scripted editor ----

// Each check takes the next step: the editor's usage in percent of one processor, or -1 for no
// editor. The watch ends after the last step.
class Script final : public EditorProbe {
 public:
  // The flag belongs to the caller and is only referred to, so it must outlive the script.
  Script(std::deque<double> steps, std::atomic<bool>& done) : steps_(std::move(steps)), done_(done) {}
  std::optional<int> find() override {
    // Counts the searches for the editor's process, so a test can tell them from plain
    // measurements.
    ++listings;
    return current() < 0 ? std::nullopt : std::optional<int>(42);
  }
  std::optional<double> usage(int) override {
    double u = current();
    return u < 0 ? std::nullopt : std::optional<double>(u);
  }
  void next() {
    if (!steps_.empty()) steps_.pop_front();
    // Taking away the last step sets the flag that ends the watch; from then on current() reports
    // no editor.
    if (steps_.empty()) done_.store(true);
  }
  int listings = 0;

 private:
  double current() const { return steps_.empty() ? -1 : steps_.front(); }
  std::deque<double> steps_;
  std::atomic<bool>& done_;
};

struct WatchRun {
  Strings sent, events;
  int listings = 0;
};

// The watch on a 4-processor machine: 160 % of one processor is 40 % of the machine.
WatchRun watch(std::deque<double> steps, bool user_paused = false) {
  Recorder rec;
  PauseState s(rec.outside());
  // The user's own pause command is cleared from the record, so the result shows only what the
  // watch sent.
  if (user_paused) (void)s.user_pause(true), rec.sent.clear();
  std::atomic<bool> done{false};
  Script probe(std::move(steps), done);
  bool first = true;
  WatchOptions o;
  o.processors = 4;
  o.wait = [&](std::chrono::milliseconds) {
    // The watch waits before its first check too. Moving on at that first wait would skip the
    // first step.
    if (!first) probe.next();
    first = false;
  };
  // Runs on this thread until the script sets done, so the recorder is complete when it returns.
  busy_watch(s, probe, done, o);
  return {rec.sent, rec.events, probe.listings};
}

TEST(BusyWatch, PausesOnTheSecondBusyCheckAndResumesOnTheThirdCalmOne) {
  // On four processors 160 is 40 % of the machine and busy, 20 is 5 % and calm, and the 132 used
  // below is 33 % and still not busy.
  constexpr double B = 160, C = 20, N = -1;
  struct Case {
    const char* what;
    std::deque<double> steps;
    Strings sent, events;
  } cases[] = {
      {"two busy checks pause once", {B, B, B, B}, {"pause", "resume"}, {"busy", "free"}},
      {"one busy check between calm ones pauses nothing", {C, B, C, B, C}, {}, {}},
      {"two calm checks keep the pause, the third resumes", {B, B, C, C, B, B, C, C, C}, {"pause", "resume"}, {"busy", "free"}},
      {"the editor quitting resumes after three checks", {B, B, N, N, N, N}, {"pause", "resume"}, {"busy", "free"}},
      {"a third of the machine is not busy", {132, 132, 132}, {}, {}},
  };
  for (auto& c : cases) {
    // In the third case B B pauses, C C is one calm check short, B B starts the count again, and
    // the third C of the last run resumes. In the first case no calm check ever comes: the pause
    // is lifted because the watch ends.
    auto r = watch(c.steps);
    EXPECT_EQ(r.sent, c.sent) << c.what;
    EXPECT_EQ(r.events, c.events) << c.what;
  }
}

TEST(BusyWatch, LooksForAMissingEditorEveryFifthCheck) {
  constexpr double B = 160, N = -1;
  // Missing for 7 checks: listed at checks 0 and 5; found at check 10, then measured each check.
  auto r = watch({N, N, N, N, N, N, N, N, N, N, B, B, B});
  // Once found, the editor is measured without another search, so the two checks after the third
  // listing add none.
  EXPECT_EQ(r.listings, 3);
  // The pause comes at the second busy check, and the resume when the script ends.
  EXPECT_EQ(r.sent, (Strings{"pause", "resume"}));
}

TEST(BusyWatch, TheUsersPauseKeepsTheEditorQuiet) {
  auto r = watch({160, 160, 160});
  EXPECT_EQ(r.events, (Strings{"busy", "free"}));
  // With the user's pause in place, the same load leads to no command and no event.
  r = watch({160, 160, 160}, true);
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(r.events.empty());
}

TEST(RunIndex, TheWatchEndsWhateverTheRunGives) {
  for (bool fails : {false, true}) {
    // Left to the watch thread, which may outlive this test.
    auto* done_seen = new std::atomic<int>(0);
    auto* state = new PauseState({[fails](json::object r, std::chrono::milliseconds t) -> engine::Reply {
                                    // Other commands, such as a resume, get an empty answer, so
                                    // the timeout below is checked for the index run alone.
                                    if (r["cmd"] != "index") return json::object{};
                                    EXPECT_EQ(t, std::chrono::milliseconds(kIndexTimeout));
                                    if (fails) return std::unexpected(std::string("helper exited"));
                                    return json::object{{"done", 1}, {"id", 1}, {"ok", true}};
                                  },
                                  [](bool) {}, [](std::string_view) {}});
    WatchOptions o;
    // A real sleep, because this watch runs on its own thread beside the run and would otherwise
    // spin.
    o.wait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    struct Quiet final : EditorProbe {
      std::atomic<int>* seen;
      explicit Quiet(std::atomic<int>* s) : seen(s) {}
      // The probe is destroyed when the watch lets go of it, so its destructor is the sign that
      // the watch has ended.
      ~Quiet() override { seen->store(1); }
      std::optional<int> find() override { return std::nullopt; }
      std::optional<double> usage(int) override { return std::nullopt; }
    };
    auto r = run_index(*state, index_request({"/s"}, false, std::nullopt),
                       [done_seen] { return std::make_unique<Quiet>(done_seen); }, o);
    EXPECT_EQ(r.has_value(), !fails);
    // The watch may end after run_index has returned, so the flag is polled 400 times at 5 ms,
    // about 2 seconds.
    for (int i = 0; i < 400 && done_seen->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done_seen->load(), 1) << "the watch ended";
  }
}

// ---- model files and the index cache ----

class ModelAndCache : public TempHome {};

TEST_F(ModelAndCache, TheModelNeedsEveryFile) {
  const fs::path m = root / "models";
  const std::vector<std::string> all = {"clap_audio.onnx", "clap_text_int8.onnx", "clap.json",
                                        "clap_mel.npy", "clap_labels.npz", "clap_tok/tokenizer.json"};
  for (const auto& f : all) {
    // One of the files lies in a folder of its own, so the parent is created for each.
    fs::create_directories((m / f).parent_path());
    put(m / f, "x");
  }
  EXPECT_TRUE(engine::model_files_present(m)) << "the full audio model stands in for the quantised one";
  // One missing file out of six is enough for the model to count as absent.
  fs::remove(m / "clap_labels.npz");
  EXPECT_FALSE(engine::model_files_present(m));
  // Without the engine's executable nothing is available, whatever the model files.
  EXPECT_FALSE(ai_available());
}

TEST_F(ModelAndCache, SizeCountsTheDirectFilesAndDeleteTakesAll) {
  auto dir = sfx_ai_cache_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, root / "data/Tarnwick/Corvel/cache/sfx");
  // A folder that does not exist has size 0 and is not an error.
  EXPECT_EQ(cache_size(*dir), 0u);
  EXPECT_TRUE(delete_cache(*dir)) << "no folder is no failure";
  fs::create_directories(*dir / "sub");
  for (const char* f : {"a", "b", "c"}) put(*dir / f, std::string(1000, 'x'));
  put(*dir / "sub/d", std::string(5000, 'x'));
  // Three files of 1000 bytes each; the 5000 bytes in the subfolder are not counted, although the
  // delete below removes them too.
  EXPECT_EQ(cache_size(*dir), 3000u);
  EXPECT_TRUE(delete_cache(*dir));
  EXPECT_FALSE(fs::exists(*dir));
}

}  // namespace
