// The account's texts and rules without the program around them: report masking, login answers
// and their storing, the browser callback's query, and the usage queue against a small server.
#include "account/browser_login.h"
#include "account/reports.h"
#include "account/signin.h"
#include "account/token.h"
#include "account/usage.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/json.h"
#include "platform/machine_id.h"
#include "support/isolated_home.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace tw::account {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks the account code by calling it directly and, for the usage queue, by letting it post to
// an HTTP server on the loopback address. The Analytics fixture points the program at that server,
// whose handler records each batch on its own thread while the test queues events and flushes. The
// stored sign-in and the usage state outlive a single test, so tests call logout or
// reset_usage_for_tests to start from a known point. This helper gives the raw settings text,
// empty when the file cannot be opened, so that a test can look for what must not be readable
// there.
std::string config_text() {
  std::ifstream f(*app_data_dir() / "config.json");
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The home matches with either slash and in any letter case, the user name only as a whole word. A
// bare path ends at the first blank, so "/srv/media/clip one.mov" leaves " one.mov" behind, while
// one in quotes or «» is masked up to the closing mark. Web addresses, relative paths and lone
// slashes stay.
TEST(Masking, TheHomeTheNameAndEveryPath) {
  const std::optional<std::string> home = "C:\\Users\\vidmaker", user = "vidmaker";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"cannot open C:\\Users\\vidmaker\\Music\\a.wav", "cannot open <path>"},
      {"path c:/users/VIDMAKER/Videos", "path <path>"},
      {"account Vidmaker denied", "account <user> denied"},
      {"vidmakers folder", "vidmakers folder"},
      {"owner_vidmaker", "owner_vidmaker"},
      {"not found: /srv/media/clip one.mov", "not found: <path> one.mov"},
      {"not found: \"/srv/media/clip one.mov\": gone", "not found: \"<path>\": gone"},
      {"«/opt/x/My Song.flac» skipped", "«<path>» skipped"},
      {"read /data/a.wav: denied.", "read <path>: denied."},
      {"see https://api.quorbel.com/x and a/b/c.wav", "see https://api.quorbel.com/x and a/b/c.wav"},
      {"1 / 2 and //", "1 / 2 and //"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_user_paths(c.in, home, user), c.out) << c.in;
  // The home on Linux: the folder and a path below it.
  EXPECT_EQ(mask_user_paths("open /home/ann/Music/a.wav as ann", std::string("/home/ann"), std::nullopt),
            "open <path> as <user>");
  // No user name is given, so it is taken from the home's last folder, "annette". "/home/annette2"
  // is not that home, yet it is masked as an absolute path like any other.
  EXPECT_EQ(mask_user_paths("user annette in /home/annette2/x", std::string("/home/annette"), std::nullopt),
            "user <user> in <path>");
  // Generic and short names stay; the home is still masked.
  EXPECT_EQ(mask_user_paths("admin at /home/admin/x", std::string("/home/admin"), std::string("admin")),
            "admin at <path>");
  EXPECT_EQ(mask_user_paths("al said al", std::string("/home/al"), std::string("al")), "al said al");
}

TEST(Masking, WholeWordsWithoutLetterCase) {
  // Letter case is folded beyond ASCII too, and "ЁЖИКИ" stays because another letter follows the
  // match.
  EXPECT_EQ(replace_word_ci("Ёжик ёжик ЁЖИКИ", "ёжик", "<u>"), "<u> <u> ЁЖИКИ");
  // An underscore or a digit next to the match belongs to the word, so only the last "name" stands
  // alone.
  EXPECT_EQ(replace_word_ci("x_name name2 name", "name", "N"), "x_name name2 N");
  // The word may itself be a path; the slash after it counts as its end.
  EXPECT_EQ(replace_word_ci("/a/b/c", "/a/b", "H"), "H/c");
  EXPECT_EQ(replace_word_ci("text", "", "H"), "text");
  // Bytes that are not UTF-8 stay as they were.
  EXPECT_EQ(replace_word_ci("a\xff name", "name", "N"), "a\xff N");
}

TEST(LoginAnswers, StoredAsTheServerSentThem) {
  logout();
  struct Case {
    std::string answer;
    bool ok;
  } cases[] = {{"OK", true}, {"OKAY|x", true}, {"ok|a|b|t", false}, {"", false}, {"O", false}, {"ERROR|Нет", false}};
  // Only the first two characters decide, and their case matters: "OKAY|x" passes and "ok|a|b|t"
  // does not. A refused answer comes back unchanged as the error.
  for (const auto& c : cases) {
    auto r = store_login_answer("a@b.c", c.answer);
    EXPECT_EQ(r.has_value(), c.ok) << c.answer;
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.answer);
    }
  }
  (void)store_login_answer("a@b.c", "OK|1|2| tok en | Ник ");
  // Split at "|", the fourth field is the token and the fifth the nickname. The token keeps its
  // blanks, while the nickname is trimmed.
  EXPECT_EQ(read_auth_token(), " tok en ");
  EXPECT_EQ(saved_nickname(), "Ник");
  // The token is sealed before it is stored, so its text does not appear in the settings file.
  EXPECT_EQ(config_text().find("tok en"), std::string::npos);
  // A blank nickname keeps the stored one; an empty token clears the stored one.
  (void)store_login_answer("b@b.c", "OK|1|2||  ");
  EXPECT_EQ(saved_nickname(), "Ник");
  EXPECT_EQ(saved_email(), "b@b.c");
  EXPECT_EQ(read_auth_token(), "");
  logout();
  EXPECT_EQ(saved_email(), std::nullopt);
  EXPECT_EQ(read_auth_token(), "");
}

TEST(LoginAnswers, PlainSealedAndForeignTokens) {
  ASSERT_TRUE(update_config_v([](Config& c) { c.license_token = "plain"; }));
  EXPECT_EQ(read_auth_token(), "plain");
  // Sealing replaces the stored plain value, and reading it afterwards still gives the same token.
  seal_plain_stored_token();
  EXPECT_TRUE(is_sealed(*load_config().license_token));
  EXPECT_EQ(read_auth_token(), "plain");
  // Another computer's key: the sealed value cannot be opened and counts as no token.
  std::string sealed = *load_config().license_token;
  // Removing the key file has the effect of moving the settings to another computer: the sealed
  // value is still there, but its key is not.
  fs::remove(*app_data_dir() / "account.key");
  EXPECT_EQ(read_auth_token(), "");
  EXPECT_EQ(open_token(sealed), std::nullopt);
  // The right prefix is not enough; a body that cannot be decoded gives no token instead of a
  // failure.
  EXPECT_EQ(open_token("tw-sealed-1:not base64!"), std::nullopt);
  logout();
}

TEST(LoginAnswers, TheBrowsersEmailAndThePagesCopy) {
  logout();
  // Here the address must come out of the answer itself, in an "email=" field, whereas
  // store_login_answer is handed it. Five plain fields without one are refused, and so is an
  // address without "@".
  EXPECT_EQ(parse_login_answer("OK|1|2|t|n").error(), "ERROR|Сайт не прислал почту аккаунта");
  EXPECT_EQ(parse_login_answer("OK|1|2|t|n|email=nobody").error(), "ERROR|Сайт не прислал почту аккаунта");
  // A refused answer leaves nothing stored, not even a part of it.
  EXPECT_EQ(saved_email(), std::nullopt);
  EXPECT_EQ(parse_login_answer("ERROR|Код устарел").error(), "ERROR|Код устарел");
  // The "email=" field is found in the second place as well as at the end, and the address is
  // trimmed before it is stored.
  ASSERT_TRUE(parse_login_answer("OK|email=  me@x.org |2|t|n"));
  EXPECT_EQ(saved_email(), "me@x.org");
  // The fourth field, the token, is emptied so that it does not reach the browser's page. The
  // other fields keep their places and blanks, and an answer too short to have a token is
  // unchanged.
  EXPECT_EQ(answer_for_page("OK|a|b|secret-7f3| Nick "), "OK|a|b|| Nick ");
  EXPECT_EQ(answer_for_page("OK|a|b|secret"), "OK|a|b|");
  EXPECT_EQ(answer_for_page("OK|a"), "OK|a");
  logout();
}

// A valid callback needs a code of 1 to 128 ASCII letters and digits and exactly the expected
// state. "%41" is refused although it would decode to a letter. A target can be a callback and
// still be invalid, as "/cb?code=abc" is without its state, while a bare "/cb" is not a callback
// at all.
TEST(BrowserCallback, TheQueryAndItsChecks) {
  const std::string state = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string target;
    bool callback, valid;
  } cases[] = {
      {"/cb?code=C0de&state=" + state, true, true},
      {"/cb?state=" + state + "&code=abc", true, true},
      {"/cb?code=abc", true, false},
      {"/cb?code=a-b&state=" + state, true, false},
      {"/cb?code=a_b&state=" + state, true, false},
      {"/cb?code=%41&state=" + state, true, false},
      {"/cb?code=\xd0\xaf&state=" + state, true, false},
      {"/cb?code=" + std::string(129, 'a') + "&state=" + state, true, false},
      {"/cb?code=" + std::string(128, 'a') + "&state=" + state, true, true},
      {"/cb?code=bad!&code=good&state=" + state, true, true},
      {"/cb?code=abc&state=" + state + "0", true, false},
      {"/cb?code&state=" + state, true, false},
      {"/favicon.ico", false, false},
      {"/cb", false, false},
  };
  for (const auto& c : cases) {
    auto cb = parse_callback_target(c.target);
    EXPECT_EQ(cb.is_callback, c.callback) << c.target;
    EXPECT_EQ(callback_valid(cb, state), c.valid) << c.target;
  }
  // When a key is repeated the last value wins, so the bad first code does no harm.
  EXPECT_EQ(parse_callback_target("/cb?code=bad!&code=good").code, "good");
  // The argument counts bytes, and each gives two hex digits.
  EXPECT_EQ(random_hex(16).size(), 32u);
  EXPECT_NE(random_hex(16), random_hex(16));
  // The challenge is written as 64 lower-case hex digits, not as base64.
  EXPECT_EQ(challenge_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A stand-in for /api_analytics.php: answers with the status it is given, records each batch's
// events, and can hold its answers until released.
class Analytics : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.Post("/api_analytics.php", [this](const httplib::Request& r, httplib::Response& res) {
      // The lock is held while the batch is recorded, so a test sees a batch and its body
      // together.
      std::unique_lock g(mu_);
      auto v = json::parse(r.body);
      std::vector<std::string> payloads;
      if (v)
        for (const auto& e : v->at("events").as_array()) payloads.emplace_back(e.at("payload").as_string());
      batches.push_back(std::move(payloads));
      bodies.push_back(r.body);
      // Waiting tests are woken before the answer is held back, so wait_batches can return while
      // the flush is still in progress.
      cv_.notify_all();
      // The wait gives up the mutex while it blocks; otherwise release() could not take it to
      // clear hold.
      cv_.wait(g, [this] { return !hold; });
      res.status = status;
      res.set_header("Connection", "close");
      res.set_content("{}", "application/json");
    });
    // The system picks a free port. It is bound before the thread starts, so the number is known
    // when the address is put together.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
    ::setenv("TW_VENDOR_URL", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    (void)update_config_v([](Config& c) { c.telemetry_enabled = true; });
    // Starts with an empty queue and no pause left by an earlier test's failed flush.
    reset_usage_for_tests();
  }
  void TearDown() override {
    // A handler still waiting on hold would keep the server from finishing, so it is let go before
    // the stop and the join.
    release();
    srv_.stop();
    thread_.join();
    reset_usage_for_tests();
  }
  void release() {
    std::lock_guard g(mu_);
    hold = false;
    cv_.notify_all();
  }
  void set_status(int s) {
    // The handler reads status on the server's thread, so it changes only under the mutex.
    std::lock_guard g(mu_);
    status = s;
  }
  std::size_t batch_count() {
    std::lock_guard g(mu_);
    return batches.size();
  }
  void wait_batches(std::size_t n) {
    std::unique_lock g(mu_);
    // The condition is "at least n", so batches that came before the call count as well. The 30
    // seconds only bound a run that has gone wrong.
    ASSERT_TRUE(cv_.wait_for(g, 30s, [&] { return batches.size() >= n; })) << batches.size();
  }
  void wait_threshold_flush_end() {
    // Polls up to 3000 times at 10 ms, about 30 seconds, because the threshold flush runs in the
    // background and gives the test nothing to wait on.
    for (int i = 0; i < 3000 && threshold_flush_running(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(threshold_flush_running());
  }
  // Each payload is its own number, so a batch shows which events it holds and in what order. The
  // end is left out: queue(0, 20) gives 0 to 19. numbers() builds the matching expectation.
  static void queue(int from, int to) {
    for (int i = from; i < to; ++i) enqueue_usage_event("e", std::to_string(i));
  }
  static std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
    return out;
  }
  http::Client client() { return client_of(2s, 10s); }

  // Guards batches, bodies, status and hold between the server's thread and the test.
  std::mutex mu_;
  // Serves both directions: it tells the test of a new batch and the handler of a release.
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> bodies;
  int status = 200;
  bool hold = false;
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(Analytics, TheThresholdStartsOneFlush) {
  {
    std::lock_guard g(mu_);
    // Holding the answer keeps the flush running for as long as the test needs to look at it.
    hold = true;
  }
  queue(0, 19);
  // 19 events are one short of the threshold of 20.
  EXPECT_FALSE(threshold_flush_running());
  queue(19, 20);
  EXPECT_TRUE(threshold_flush_running());
  // Once the batch has arrived its 20 events are fixed. Without this wait the 21st could still get
  // into it.
  wait_batches(1);
  // The 21st while it runs starts no second one.
  queue(20, 21);
  release();
  wait_threshold_flush_end();
  EXPECT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], numbers(0, 20));
  // The 21st event stays queued until another flush takes it.
  EXPECT_EQ(queued_count(), 1u);
}

TEST_F(Analytics, AFailureKeepsEverythingInOrderAndPausesTheThreshold) {
  set_status(503);
  queue(0, 20);
  wait_threshold_flush_end();
  ASSERT_EQ(batch_count(), 1u);
  // Within a minute of the failure the threshold starts nothing.
  queue(20, 250);
  EXPECT_FALSE(threshold_flush_running());
  // A direct flush is not bound by the pause that holds back the threshold.
  flush_analytics(client(), std::nullopt);
  ASSERT_EQ(batch_count(), 2u);
  // A batch takes at most 100 events, and the flush stops at the first one that fails. So only one
  // more request arrives and all 250 events stay queued.
  EXPECT_EQ(batches[1], numbers(0, 100));
  EXPECT_EQ(queued_count(), 250u);
  set_status(200);
  flush_analytics(client(), std::nullopt);
  // The 250 events go out as 100, 100 and 50, which makes five batches with the two that failed.
  ASSERT_EQ(batch_count(), 5u);
  EXPECT_EQ(batches[2], numbers(0, 100));
  EXPECT_EQ(batches[3], numbers(100, 200));
  EXPECT_EQ(batches[4], numbers(200, 250));
  EXPECT_EQ(queued_count(), 0u);
}

TEST_F(Analytics, AClientErrorDropsTheBatchAndTheQueueKeepsItsNewest500) {
  set_status(404);
  // 15 events stay under the threshold, so the direct flush below is the only one that runs.
  queue(0, 15);
  flush_analytics(client(), std::nullopt);
  EXPECT_EQ(queued_count(), 0u);
  set_status(500);
  for (int i = 0; i < 600; ++i) enqueue_usage_event("e", std::to_string(i));
  // The background flush must be over before the next one, or the batches counted from the end
  // could not be relied on.
  wait_threshold_flush_end();
  flush_analytics(client(), std::nullopt);
  // Of the 600 events the oldest 100 are dropped, which leaves 100 to 599.
  ASSERT_EQ(queued_count(), 500u);
  set_status(200);
  flush_analytics(client(), std::nullopt);
  // 500 events make five batches of 100, so the fifth from the end opens with the oldest event
  // kept.
  EXPECT_EQ(batches[batches.size() - 5].front(), "100");
  EXPECT_EQ(batches.back().back(), "599");
}

TEST_F(Analytics, TheQuitSendsOneBatchOfTheNewest100Once) {
  set_status(503);
  queue(0, 150);
  wait_threshold_flush_end();
  std::size_t before = batch_count();
  int ended = 0;
  track_app_quit([&] { ++ended; });
  ASSERT_EQ(batch_count(), before + 1);
  auto last = batches.back();
  ASSERT_EQ(last.size(), 100u);
  // The quit event joins the 150 queued ones. The newest 100 of these 151 are the numbers 51 to
  // 149 and the quit event itself.
  EXPECT_EQ(last.front(), "51");
  EXPECT_EQ(last.back(), "");  // "app_quit" with its empty payload
  // A second call sends nothing but still runs its callback, so a caller waiting for it is not
  // left hanging.
  track_app_quit([&] { ++ended; });
  EXPECT_EQ(batch_count(), before + 1);
  EXPECT_EQ(ended, 2);
}

TEST_F(Analytics, OneEventsBodyAndTheNamesRules) {
  logout();
  // The name is trimmed and lowered. From the view, everything but lower-case letters, digits and
  // underscores is dropped, not converted: "Music-Tab 2_x" loses M, the dash, T and the blank.
  log_usage(" View_Open ", std::string_view("Music-Tab 2_x"));
  // This name and the next three are refused: one character is too short, 41 are too long, and
  // neither an inner blank nor a letter outside ASCII is allowed.
  log_usage("v", std::nullopt);
  log_usage(std::string(41, 'a'), std::nullopt);
  log_usage("in ner", std::nullopt);
  log_usage("кот", std::nullopt);
  log_usage("sfx_play", std::nullopt);
  log_usage("long_one", std::string(300, 'x'));
  EXPECT_EQ(current_view(), "usicab2_x");
  EXPECT_EQ(queued_names(), (std::vector<std::string>{"view_open", "sfx_play", "long_one"}));
  (void)update_config_v([](Config& c) { c.telemetry_enabled = false; });
  // With telemetry off the current view is still followed, but nothing is queued.
  log_usage("view_open", std::string_view("fonts"));
  EXPECT_EQ(current_view(), "fonts");
  EXPECT_EQ(queued_count(), 3u);
  (void)update_config_v([](Config& c) { c.telemetry_enabled = true; });
  flush_analytics(client(), std::nullopt);
  ASSERT_EQ(bodies.size(), 1u);
  auto v = json::parse(bodies[0]).value();
  std::vector<std::string> keys;
  for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
  // The list is compared in order, so the order of the body's keys is checked too.
  EXPECT_EQ(keys, (std::vector<std::string>{"hwid", "version", "os", "dev", "session", "token", "events"}));
  EXPECT_EQ(v.at("version"), "1.0.27");
  EXPECT_EQ(v.at("dev"), false);
  EXPECT_EQ(v.at("token"), "");
  const auto& e = v.at("events").as_array();
  EXPECT_EQ(json::write(e[1]), R"({"event":"sfx_play","payload":"","age":0})");
  // A payload of 300 characters is cut to 255.
  EXPECT_EQ(e[2].at("payload").as_string().size(), 255u);
}

// A flush sends the token the program holds now: one opened once for each change of the settings,
// never one of before a sign-in or a sign-out.
TEST_F(Analytics, TheTokenAFlushSendsFollowsSignInAndOut) {
  auto token_sent = [&] {
    // Queues an event so that the flush has a batch to send; the last body recorded is then the
    // one just sent.
    enqueue_usage_event("sfx_play", "");
    flush_analytics(client(), std::nullopt);
    std::lock_guard g(mu_);
    return std::string(json::parse(bodies.back()).value().at("token").as_string());
  };
  ASSERT_TRUE(store_login_answer("a@example.org", "OK|x|y|tok-one|A"));
  EXPECT_EQ(token_sent(), "tok-one");
  // The second flush comes without a change of settings in between and must send the same token.
  EXPECT_EQ(token_sent(), "tok-one");
  ASSERT_TRUE(store_login_answer("a@example.org", "OK|x|y|tok-two|A"));
  EXPECT_EQ(token_sent(), "tok-two");
  logout();
  EXPECT_EQ(token_sent(), "");
}

// The computer's identifier is read once a run: a system id file that changes meanwhile does not
// change what the telemetry sends.
TEST(Identity, TheComputerIdIsReadOnceARun) {
  // Read before the variable changes, so the value is already held when the other file comes into
  // play.
  const std::string first = computer_id();
  const fs::path other = *app_data_dir() / "other-machine-id";
  fs::create_directories(other.parent_path());
  // The temporary stream is closed at the end of this statement, so the id is in the file before
  // anything reads it.
  std::ofstream(other) << "0123456789abcdef0123456789abcdef\n";
  ::setenv("TW_MACHINE_ID_FILE", other.c_str(), 1);
  // Shows that the change took effect: the platform's function reads the new file, so an unchanged
  // computer_id() can only come from the kept value.
  EXPECT_NE(platform::machine_id().value_or(""), first) << "the file must name another id";
  EXPECT_EQ(computer_id(), first);
  ::unsetenv("TW_MACHINE_ID_FILE");
}

TEST(Activity, TheLastMinute) {
  reset_usage_for_tests();
  EXPECT_FALSE(active_at(unix_now()));
  usage_touch();
  std::int64_t t = unix_now();
  // The limit is inclusive: 60 seconds still count as active and 61 do not.
  EXPECT_TRUE(active_at(t + 60));
  EXPECT_FALSE(active_at(t + 61));
  EXPECT_TRUE(active_at(t - 100));  // a clock set back
}

}  // namespace
}  // namespace tw::account
