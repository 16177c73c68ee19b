// The install worker against the vendor stand-in: resumed downloads, servers that ignore ranges,
// fail, cut or overfill the body, checksums that do not match, halts, free space and local reuse.
#include "core/folders.h"
#include "engine/modules_worker.h"
#include "support.h"

#include <fmt/format.h>
#include <openssl/sha.h>

namespace tw::test {
namespace {

using engine::ModuleFile;

// Calls the worker directly on the test's thread, so a test can check files, state and requests as
// soon as run() returns. `installed` is kept between runs of one test, and a test that needs a
// clean slate has to clear it.
class Worker : public ModulesTest {
 protected:
  engine::Outcome run(std::string_view id, const std::vector<ModuleFile>& rows,
                      std::optional<std::string> feed = std::nullopt) {
    // entry() returns a blank status when the id is unknown, so a second run in the same test adds
    // no duplicate.
    if (entry(id).id.empty()) add_entry(id, "wait");
    return engine::run_modules_install(root, id, rows, installed, feed);
  }
  ModuleFile row(std::string_view path) {
    for (auto& r : feed_rows())
      if (r.path == path) return r;
    // A function that returns a value cannot use ASSERT_*, so a missing row is recorded as a
    // failure and a blank row is returned.
    ADD_FAILURE() << "no row " << path;
    return {};
  }
  std::string served(const ModuleFile& r) {
    auto rel = r.url.substr(r.url.find("/corvel/modules/") + std::string("/corvel/modules/").size());
    return get(Vendor::instance().out / "modules" / rel);
  }
  // Gives one element per request in logged order, "-" for a request without a Range header, so
  // comparing the list also checks the number of attempts.
  std::vector<std::string> ranges_of(const std::vector<json::object>& reqs) {
    std::vector<std::string> out;
    for (auto& q : reqs) {
      auto& h = q.at("headers").as_object();
      out.push_back(h.contains("Range") ? std::string(h.at("Range").as_string()) : "-");
    }
    return out;
  }
  // The URL without scheme and host, as the scenario's routes are keyed. A URL lacking "/corvel/"
  // would make substr throw.
  std::string route(const ModuleFile& r) { return r.url.substr(r.url.find("/corvel/")); }
  engine::InstalledModules installed;
};

TEST_F(Worker, EngineResumesAfterACutAndIsSwappedIn) {
  auto engine_row = row("helper");
  // fmt turns the doubled braces into single ones, giving
  // {"routes":{"<route>":{"cut_after":200000,"cut_times":1}}}. Only the first answer is cut, so
  // the second request asks for the bytes from 200000 on.
  Vendor::instance().set_scenario(fmt::format(R"({{"routes":{{"{}":{{"cut_after":200000,"cut_times":1}}}}}})", route(engine_row)));
  ASSERT_TRUE(run("engine", {engine_row}));
  EXPECT_EQ(ranges_of(Vendor::instance().requests()), (std::vector<std::string>{"-", "bytes=200000-"}));
  EXPECT_TRUE(fs::is_regular_file(root / "helper/cfhelper/cfhelper"));
  EXPECT_TRUE((fs::status(root / "helper/cfhelper/cfhelper").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "helper/link")));
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_FALSE(fs::exists(engine::module_part_path(root, engine_row)));
  EXPECT_EQ(get(root / "modules.txt"), "helper\t" + engine_row.sha256 + "\n");
  // The statuses it went through: load, then unpack once the archive was checked.
  std::vector<std::string> seen;
  for (auto& p : app.progress())
    for (auto& m : p.at("mods").as_array())
      if (m.at("id") == "engine" && (seen.empty() || seen.back() != m.at("status").as_string())) {
        // Repeated statuses are collapsed, so the list shows changes only, however many progress
        // events were sent.
        seen.push_back(std::string(m.at("status").as_string()));
      }
  EXPECT_EQ(seen, (std::vector<std::string>{"load", "unpack"}));
  EXPECT_EQ(entry("engine").done, engine_row.size);
}

// Each case prepares a part file and a server behaviour, then checks the result word, the requests
// made and what is left on disk. Failures that persist are tried four times before the word is
// returned.
TEST_F(Worker, ServerAnswers) {
  auto r = row("models/clap_tok/tokenizer.json");
  const std::string body = served(r);
  const fs::path part = engine::module_part_path(root, r);
  struct Case {
    const char* what;
    std::string scenario;      // the route's entry
    std::string part_before;   // "" = no part file
    std::uint64_t size = 0;    // 0: the row's own
    std::string sha;           // "": the row's own
    std::string result;        // "" = success
    std::vector<std::string> ranges;
  };
  // A server that ignores the range sends the whole body again; appending it to this half would
  // give one and a half bodies, so the worker has to start the file over.
  const std::string half = body.substr(0, body.size() / 2);
  const std::string bad_sha(64, 'e');
  const Case cases[] = {
      {"range ignored: start over", R"({"ignore_range":true})", half, 0, "", "", {"bytes=" + std::to_string(half.size()) + "-"}},
      {"a complete part file is checked, not fetched", "{}", body, 0, "", "", {}},
      {"a longer part file is dropped", "{}", body + "tail", 0, "", "", {"-"}},
      {"404 four times", R"({"status":404,"body":"gone"})", "", 0, "", "net", {"-", "-", "-", "-"}},
      {"more bytes than the row's size", "{}", "", 100, "", "size", {"-", "-", "-", "-"}},
      {"an oversized body", R"({"extra":10})", "", 0, "", "size", {"-", "-", "-", "-"}},
      {"a checksum that does not match", "{}", "", 0, bad_sha, "sha", {"-", "-", "-", "-"}},
      {"a wrong complete part file, then a fresh download", "{}", std::string(body.size(), 'x'), 0, "", "", {"-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Placed files, the part file, the saved list and the map are cleared so that no case can pass
    // or fail on what the previous one left.
    fs::remove_all(root / "models", ec);
    fs::remove(part, ec);
    fs::remove(root / "modules.txt", ec);
    installed.clear();
    if (!c.part_before.empty()) put(part, c.part_before);
    Vendor::instance().set_scenario(fmt::format(R"({{"routes":{{"{}":{}}}}})", route(r), c.scenario));
    // Reading the log moves its position forward, so the check below sees this case's requests
    // only.
    Vendor::instance().requests();
    ModuleFile rr = r;
    // A size of 0 and an empty checksum keep the row's own values; otherwise the row is made to
    // disagree with what the server sends.
    if (c.size) rr.size = c.size;
    if (!c.sha.empty()) rr.sha256 = c.sha;
    auto res = run("sound", {rr});
    EXPECT_EQ(word_of(res), c.result.empty() ? "ok" : c.result);
    EXPECT_EQ(ranges_of(Vendor::instance().requests()), c.ranges);
    if (c.result.empty()) {
      EXPECT_EQ(get(root / r.path), body);
      EXPECT_EQ(installed.at(r.path), r.sha256);
    } else {
      EXPECT_FALSE(fs::exists(root / r.path));  // nothing unchecked is placed
      EXPECT_FALSE(fs::exists(root / "modules.txt"));
      // After "net" a part file may remain, since its bytes can be resumed. After "size" or "sha"
      // it must be gone, or the next run would continue from bad data.
      EXPECT_TRUE(c.result == "net" || !fs::exists(part));  // a bad download is not kept
    }
  }
}

TEST_F(Worker, AnEarlyCloseKeepsTheBytesForTheNextRun) {
  auto r = rows_of("gen_best").at(0);
  // Without cut_times each answer is cut, so four attempts add 1000 bytes apiece and leave a part
  // file of 4000.
  Vendor::instance().set_scenario(fmt::format(R"({{"routes":{{"{}":{{"cut_after":1000}}}}}})", route(r)));
  EXPECT_EQ(word_of(run("gen_best", {r})), "net");
  // Each attempt resumed where the previous one stopped.
  EXPECT_EQ(ranges_of(Vendor::instance().requests()),
            (std::vector<std::string>{"-", "bytes=1000-", "bytes=2000-", "bytes=3000-"}));
  EXPECT_EQ(fs::file_size(engine::module_part_path(root, r)), 4000u);
  // Lifting the cut lets the next run finish with a single request from byte 4000, which shows
  // that the earlier bytes were reused.
  Vendor::instance().set_scenario("{}");
  ASSERT_TRUE(run("gen_best", {r}));
  EXPECT_EQ(ranges_of(Vendor::instance().requests()), (std::vector<std::string>{"bytes=4000-"}));
  EXPECT_EQ(get(engine::module_local_path(root, r.path)), served(r));
}

TEST_F(Worker, HaltDuringTheWaitEndsAtOnce) {
  // A wait of 30 seconds makes the difference measurable: the first 404 comes at once, the halt
  // after 300 ms, and a worker that slept through it could not return within the 2 seconds allowed
  // below.
  setenv("TW_MODULES_RETRY_WAIT_MS", "30000", 1);
  auto r = rows_of("gen_best").at(0);
  Vendor::instance().set_scenario(fmt::format(R"({{"routes":{{"{}":{{"status":404}}}}}})", route(r)));
  std::thread pause([] {
    std::this_thread::sleep_for(300ms);
    engine::request_halt("gen_best", "pause");
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto res = run("gen_best", {r});
  // Joined before the checks, because destroying a thread that is still joinable ends the program.
  pause.join();
  EXPECT_EQ(word_of(res), "halt");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(Worker, FreeSpaceOfTheLongestMount) {
  auto r = rows_of("gen_best").at(0);
  // The worker wants the row's size plus 64 MiB free. One byte less gives "space" with `need`
  // reporting 1 missing byte; exactly this amount succeeds and reports 0.
  const std::uint64_t need = r.size + (64ull << 20);
  const fs::path music_dl = root / "musicgen/dl";
  fs::create_directories(music_dl);
  for (auto [free, result, missing] : {std::tuple{need - 1, std::string("space"), std::uint64_t{1}},
                                       std::tuple{need, std::string(""), std::uint64_t{0}}}) {
    // `free` is copied because the function stays installed after this iteration, until the next
    // one replaces it or TearDown clears it.
    platform::set_disks_seam([&, free = free] {
      // "/" has room; the longer mount that holds the data root decides.
      return std::vector<platform::Disk>{{"/", 1ull << 50}, {home.root, free}, {"/nowhere", 0}};
    });
    std::error_code ec;
    fs::remove_all(root / "musicgen/checkpoints", ec);
    // Drops the entry of the previous iteration, so run() adds a new one and its `need` cannot be
    // left over.
    engine::reset_modules_state();
    auto res = run("gen_best", {r});
    EXPECT_EQ(word_of(res), result.empty() ? "ok" : result);
    EXPECT_EQ(entry("gen_best").need, missing);
  }
}

TEST_F(Worker, ReuseFromThePreviousFolderThenTheFeedWord) {
  auto rows = rows_of("sound");
  const fs::path old = *cutfold_local_dir();
  for (std::size_t i = 0; i < 2; ++i) put(old / rows[i].path, served(rows[i]));
  // The third file exists under the right name but with wrong content, so finding a file is not
  // enough for reuse.
  put(old / rows[2].path, "not the same bytes");
  // With a feed word given, the worker still takes what it can from the old folder, then returns
  // the word for the row that remains, without a request to the server.
  auto res = run("sound", {rows[0], rows[1], rows[2]}, "none");
  EXPECT_EQ(word_of(res), "none");
  EXPECT_TRUE(Vendor::instance().requests().empty());
  EXPECT_EQ(get(root / rows[0].path), served(rows[0]));
  EXPECT_EQ(get(root / rows[1].path), served(rows[1]));
  EXPECT_FALSE(fs::exists(root / rows[2].path));
  EXPECT_EQ(engine::load_installed_modules(root).size(), 2u);
  EXPECT_EQ(entry("sound").done, rows[0].size + rows[1].size);
  EXPECT_TRUE(fs::exists(old / rows[0].path));  // the old file stays
}

TEST_F(Worker, DoneGrowsAcrossRows) {
  auto rows = rows_of("gen_fast");
  // The first archive is already unpacked: it counts from the start.
  ASSERT_TRUE(run("gen_fast", {rows[0]}));
  // Discards the first run's progress, which would otherwise be checked against the second run's
  // starting point.
  app.events.clear();
  engine::reset_modules_state();
  const std::string_view fast[] = {"gen_fast"};
  // Rebuilds the entry from what is on disk after the reset, so `done` starts with the first
  // archive's size even though that row is not passed to the run below.
  engine::refresh_module_statuses(root, feed_rows(), fast);  // as a pass starts it
  std::vector<ModuleFile> rest(rows.begin() + 1, rows.end());
  ASSERT_TRUE(run("gen_fast", rest));
  std::uint64_t last = 0, total = 0;
  for (auto& r : rows) total += r.size;
  for (auto& p : app.progress())
    for (auto& m : p.at("mods").as_array())
      if (m.at("id") == "gen_fast") {
        const auto done = m.at("done").to_number<std::uint64_t>();
        // Progress may repeat but must not fall back when the worker moves to the next row. With
        // sizes 100, 50 and 30 it would start at 100 and end at 180.
        EXPECT_GE(done, last);
        EXPECT_GE(done, rows[0].size);
        last = done;
      }
  EXPECT_EQ(entry("gen_fast").done, total);
  const fs::path music = root / "musicgen";
  EXPECT_EQ(get(music / "py/Lib/site-packages/demo/__init__.py"), "VALUE = 1\n");
  EXPECT_EQ(get(music / "py/Lib/site-packages/demo_extra.py"), "EXTRA = 2\n");
  EXPECT_EQ(get(music / "py/share/demo.txt"), "shared data\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(music / "py/Lib/site-packages/demo/link")));
  EXPECT_FALSE(fs::exists(music / "py/Lib/evil.txt"));
  EXPECT_TRUE(fs::exists(music / "ace/acestep/__init__.py"));
  EXPECT_FALSE(fs::exists(root / "modules.txt"));  // generation tiers are never listed
  // The empty map shows that these rows are recognised as installed without any entry in the saved
  // list.
  for (auto& r : rows) EXPECT_TRUE(engine::module_file_installed(root, r, {})) << r.path;
}

// The standard digest of "abc" contains the bytes 01, 03 and 00, so a conversion that drops
// leading zeros would be caught.
TEST(ModulesSha, HexOfADigest) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, d);
  EXPECT_EQ(engine::sha256_hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tw::test
