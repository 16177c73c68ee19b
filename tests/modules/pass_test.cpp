// The refresh pass and the commands around it: feed outcomes, stops and continues, pauses,
// resumes, cancels and deletions, and the state the page reads.
#include "engine/helper.h"
#include "engine/modules_commands.h"
#include "engine/modules_links.h"
#include "support.h"

#include <fmt/format.h>

namespace tw::test {
namespace {

using engine::ModStatus;

// Helpers for tests that drive whole passes against the test vendor. A typical test sets a
// scenario for the vendor's answers, runs a pass or a command, waits until the modules thread is
// idle and then compares the statuses of all modules as one string. Scenarios are keyed by route,
// which is the part of a link from "/corvel/" on.
class Pass : public ModulesTest {
 protected:
  // Runs one pass on the modules thread and waits for its end.
  void pass() {
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(engine::modules_install());
    wait_idle();
  }
  // Finds the route the vendor serves a feed path under, or an empty string when the feed has no
  // such path. The link must contain "/corvel/", since substr throws on a position that was not
  // found.
  std::string route_of(std::string_view path) {
    for (auto& r : feed_rows())
      if (r.path == path) return r.url.substr(r.url.find("/corvel/"));
    return {};
  }
  // Writes "id:status", with "/error" added when there is one, in the order of the list. One
  // comparison thus checks order, status and error together, for example "engine:ok
  // sound:err/net".
  std::string statuses() {
    std::string out;
    for (auto& m : engine::state_snapshot().mods)
      out += fmt::format("{}{}:{}{}", out.empty() ? "" : " ", m.id, m.status, m.error.empty() ? "" : "/" + m.error);
    return out;
  }
  void wait_until(const std::function<bool()>& pred) {
    // The limit only ends a wait that would hang; a condition that is met returns within about 5
    // ms.
    auto end = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << statuses();
      std::this_thread::sleep_for(5ms);
    }
  }
};

TEST_F(Pass, EmptyStateAndTheBuiltInListing) {
  auto s = engine::state_snapshot();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.net, "");
  EXPECT_TRUE(s.mods.empty());
  // This call fills the list of modules from the built-in manifest. The snapshot before it was
  // empty, and no pass has run.
  auto v = engine::modules_state();
  EXPECT_EQ(v.at("ver"), "1115");
  EXPECT_EQ(statuses(), "engine:need sound:need rhythm:need gen_fast:need gen_normal:need gen_best:need");
  EXPECT_EQ(entry("sound").size, 208573934u);
}

// The feed adds the subs module, and the generation tiers stay at "need" because nobody asked for
// them.
TEST_F(Pass, OnlineInstallsTheVendorModulesInOrder) {
  pass();
  EXPECT_EQ(statuses(), "engine:ok sound:ok rhythm:ok subs:ok gen_fast:need gen_normal:need gen_best:need");
  auto s = engine::state_snapshot();
  EXPECT_EQ(s.net, "");
  EXPECT_EQ(s.ver, "2001");
  EXPECT_GT(s.disk, 0u);
  EXPECT_EQ(engine::load_installed_modules(root).size(), 14u);
  // The style catalogue's archive is unpacked in place, the subtitle part beside the engine.
  EXPECT_TRUE(fs::is_regular_file(root / "subs/styles.json"));
  EXPECT_TRUE(fs::is_regular_file(root / "subs/catalog.tsv"));
  EXPECT_TRUE(fs::is_regular_file(root / "helper/cfhelper/_internal/subs/corvel_subs.py"));
  // The last event must report the end, or the page would go on showing a running pass.
  EXPECT_FALSE(app.progress().back().at("running").as_bool());
  // Everything installed: a second pass downloads nothing.
  Vendor::instance().requests();
  pass();
  auto reqs = Vendor::instance().requests();
  // The feed is fetched in each pass, so one request means that no module file was loaded again.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(std::string(reqs[0].at("path").as_string()).ends_with("/linux-x64.txt"));
  EXPECT_TRUE(std::string(reqs[0].at("query").as_string()).starts_with("t="));
}

TEST_F(Pass, TheEngineHostStartsTheInstalledEngine) {
  pass();
  ASSERT_EQ(entry("engine").status, "ok");
  // No call starts the engine beforehand; the request itself does.
  auto r = engine::helper_request(json::object{{"cmd", "info"}}, 30s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("engine"), "cfhelper");
  EXPECT_EQ(r->at("models"), true);
  // A second install of the engine stops it first; the next request starts the new one.
  const auto pid = engine::helper().engine_pid();
  ASSERT_TRUE(pid);
  std::error_code ec;
  // Without the installed list the engine's row counts as missing although its files are there,
  // which forces the second install.
  fs::remove(root / "modules.txt", ec);
  pass();
  // The pass stops the old process and starts no new one.
  EXPECT_FALSE(engine::helper().engine_pid());
  ASSERT_TRUE(engine::helper_request(json::object{{"cmd", "info"}}, 30s));
  // Another process id shows that the answer came from a newly started engine.
  EXPECT_NE(engine::helper().engine_pid(), pid);
}

// A feed that cannot be used leaves the built-in manifest in force. The vendor modules then end in
// an error, while the wanted generation tier is still installed, since its rows do not come from
// the feed.
TEST_F(Pass, FeedOutcomes) {
  struct Case {
    const char* what;
    std::string scenario;
    std::string net;
    std::string after;
  };
  const std::string feed = "/corvel/modules/linux-x64.txt";
  // A dropped connection and a body without rows both count as offline, with the error "net". A
  // 404 and an HTML page, even one behind leading spaces, mean that there is no feed and give
  // "none". The doubled braces are fmt's escape for single ones.
  const Case cases[] = {
      {"offline", fmt::format(R"({{"routes":{{"{}":{{"drop":true}}}}}})", feed), "offline",
       "engine:err/net sound:err/net rhythm:err/net gen_fast:ok gen_normal:need gen_best:need"},
      {"404", fmt::format(R"({{"routes":{{"{}":{{"status":404}}}}}})", feed), "none",
       "engine:err/none sound:err/none rhythm:err/none gen_fast:ok gen_normal:need gen_best:need"},
      {"an HTML page", fmt::format(R"({{"routes":{{"{}":{{"status":200,"body":"  <html>soon</html>"}}}}}})", feed), "none",
       "engine:err/none sound:err/none rhythm:err/none gen_fast:ok gen_normal:need gen_best:need"},
      {"not a manifest", fmt::format(R"({{"routes":{{"{}":{{"status":200,"body":"v\t3\n"}}}}}})", feed), "offline",
       "engine:err/net sound:err/net rhythm:err/net gen_fast:ok gen_normal:need gen_best:need"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // The round before has installed gen_fast, so it is removed to make every round download it
    // again.
    fs::remove_all(root / "musicgen", ec);
    engine::write_marker(root, "gen_fast", "want");
    Vendor::instance().set_scenario(c.scenario);
    pass();
    EXPECT_EQ(engine::state_snapshot().net, c.net);
    EXPECT_EQ(engine::state_snapshot().ver, "1115");  // the built-in manifest
    EXPECT_EQ(statuses(), c.after);
    // The error stays in the state the page reads until the module is in place.
    engine::modules_state();
    // Reading the state works out the statuses anew, and the error must survive that.
    EXPECT_EQ(entry("engine").status, "err");
  }
}

TEST_F(Pass, AFeedWithoutEngineRowsAndWithSubtitleStyles) {
  std::string text = get(Vendor::instance().out / "modules/linux-x64.txt");
  std::string kept;
  // Copies the feed line by line without the engine's rows. A text ending in a line end leaves an
  // empty rest and ends the loop; a last line without one is copied before the break.
  for (std::string_view rest = text; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view l = rest.substr(0, nl);
    if (!l.starts_with("i\tengine")) kept.append(l).append("\n");
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // A subtitle style served as the same bytes as a model file.
  std::string clap_line = kept.substr(kept.find("i\tsound\tmodels/clap.json"));
  clap_line = clap_line.substr(0, clap_line.find('\n'));
  // Only the id and the path are replaced. Link, size, checksum and kind stay those of the model
  // file, so the vendor can serve the row without a new file.
  kept += "i\tsubs\tsubs/style.json" + clap_line.substr(std::string("i\tsound\tmodels/clap.json").size()) + "\n";
  // The text is written as a JSON string, which escapes its tabs and line ends inside the
  // scenario.
  Vendor::instance().set_scenario(fmt::format(R"({{"routes":{{"/corvel/modules/linux-x64.txt":{{"status":200,"body":{}}}}}}})",
                                              json::write(json::value(kept))));
  pass();
  // Missing engine rows are an error of that module alone, and the pass goes on to the others.
  EXPECT_EQ(statuses(), "engine:err/none sound:ok rhythm:ok subs:ok gen_fast:need gen_normal:need gen_best:need");
  EXPECT_TRUE(fs::exists(root / "subs/style.json"));
}

TEST_F(Pass, AFailedModuleOnlineStopsThePass) {
  engine::write_marker(root, "gen_fast", "want");
  // Only one of the sound module's files fails, and that is enough to fail the module.
  Vendor::instance().set_scenario(fmt::format(R"({{"routes":{{"{}":{{"status":404}}}}}})", route_of("models/clap_mel.npy")));
  pass();
  // The engine was finished before the failure and stays "ok". Everything after sound is left
  // untried, even the wanted gen_fast.
  EXPECT_EQ(statuses(), "engine:ok sound:err/net rhythm:need subs:need gen_fast:need gen_normal:need gen_best:need");
}

TEST_F(Pass, AChecksumFailureLeavesNothingRunnable) {
  std::string text = get(Vendor::instance().out / "modules/linux-x64.txt");
  auto at = text.find("i\tengine");
  // Five nested searches step over the tabs after "i", id, path, link and size, so the position is
  // the first digit of the checksum.
  auto sha_at = text.find('\t', text.find('\t', text.find('\t', text.find('\t', text.find('\t', at) + 1) + 1) + 1) + 1) + 1;
  // 64 zeros are still a well-formed checksum. The row is therefore accepted, and the failure
  // comes only after the download.
  text.replace(sha_at, 64, std::string(64, '0'));
  Vendor::instance().set_scenario(fmt::format(R"({{"routes":{{"/corvel/modules/linux-x64.txt":{{"status":200,"body":{}}}}}}})",
                                              json::write(json::value(text))));
  pass();
  EXPECT_EQ(entry("engine").status, "err");
  EXPECT_EQ(entry("engine").error, "sha");
  EXPECT_EQ(entry("sound").status, "need");  // sha ends the pass
  EXPECT_FALSE(fs::exists(root / "helper"));
  EXPECT_FALSE(fs::exists(root / "dl/x_helper"));
  // The folder itself has to exist, as is_empty throws on a missing path; only the download in it
  // is gone.
  EXPECT_TRUE(fs::is_empty(root / "dl"));
  // No module was finished, so no installed list was written.
  EXPECT_FALSE(fs::exists(root / "modules.txt"));
}

TEST_F(Pass, WantPauseResumeAndRerun) {
  // Only generation tiers can be asked for; the engine's id is refused.
  EXPECT_EQ(word_of(engine::modules_want("engine")), "id");
  const std::string slow = route_of("musicgen/checkpoints/acestep-v15-turbo/model.safetensors");
  // Serving this one file slowly keeps the pass running long enough to be paused in the middle of
  // it.
  Vendor::instance().set_scenario(fmt::format(R"({{"routes":{{"{}":{{"rate":200000}}}}}})", slow));
  engine::modules_state();
  // A tier needs the ones below it, so asking for gen_normal marks gen_fast too but not gen_best.
  ASSERT_TRUE(engine::modules_want("gen_normal"));
  EXPECT_TRUE(engine::has_marker(root, "gen_fast", "want"));
  EXPECT_TRUE(engine::has_marker(root, "gen_normal", "want"));
  EXPECT_FALSE(engine::has_marker(root, "gen_best", "want"));
  // Paused while the slow file comes: the rows before it are in.
  std::uint64_t before_slow = 0;
  for (auto& r : rows_of("gen_fast"))
    if (r.url.find(slow) == std::string::npos) before_slow += r.size;
  // The other rows add up to exactly before_slow, so a larger count proves that bytes of the slow
  // file have arrived.
  wait_until([&] { return entry("gen_fast").done > before_slow; });
  EXPECT_EQ(entry("gen_fast").status, "load");
  EXPECT_EQ(entry("gen_normal").status, "wait");
  // Pausing a tier also pauses the wanted tiers above it.
  ASSERT_TRUE(engine::modules_pause("gen_fast"));
  EXPECT_EQ(entry("gen_normal").status, "pause");       // queued: its marker at once
  EXPECT_FALSE(engine::has_marker(root, "gen_fast", "pause"));  // downloading: the worker stops first
  EXPECT_EQ(entry("gen_best").status, "need");
  wait_idle();
  EXPECT_EQ(statuses(), "engine:ok sound:ok rhythm:ok subs:ok gen_fast:pause gen_normal:pause gen_best:need");
  EXPECT_TRUE(engine::has_marker(root, "gen_fast", "pause"));
  const std::uint64_t kept = entry("gen_fast").done;
  EXPECT_GT(kept, 0u);

  // Resuming continues from the part file; a second want during the pass runs another pass.
  Vendor::instance().set_scenario("{}");
  // Empties the request log, so that a Range header found later can only come from the resumed
  // download.
  Vendor::instance().requests();
  ASSERT_TRUE(engine::modules_want("gen_fast"));
  EXPECT_EQ(entry("gen_fast").status, "wait");
  EXPECT_EQ(entry("gen_normal").status, "wait");  // wanted, so its pause went too
  ASSERT_TRUE(engine::modules_want("gen_best"));
  // The pass may already have ended when this line runs, so either a rerun is noted or nothing is
  // running.
  EXPECT_TRUE(engine::modules_rerun().load() || !engine::state_snapshot().running);
  wait_idle();
  EXPECT_EQ(statuses(), "engine:ok sound:ok rhythm:ok subs:ok gen_fast:ok gen_normal:ok gen_best:ok");
  bool resumed = false;
  // A Range header on the slow file shows that the download went on from the kept part and did not
  // start over.
  for (auto& q : Vendor::instance().requests())
    if (q.at("path").as_string() == slow && q.at("headers").as_object().contains("Range")) resumed = true;
  EXPECT_TRUE(resumed);
}

TEST_F(Pass, PausingAWrittenTierStopsTheWorkerFirst) {
  // "load" and "unpack" mean that the worker is writing the tier. It is then only asked to halt,
  // and the status stays. In "wait" and "err" nothing is being written, so the marker and the
  // status change at once.
  for (auto [status, halted] : {std::pair{"load", true}, std::pair{"unpack", true}, std::pair{"wait", false},
                                std::pair{"err", false}}) {
    // All rounds share one state, so each starts from a fresh one.
    engine::reset_modules_state();
    add_entry("gen_fast", status);
    add_entry("gen_normal", "ok");
    add_entry("gen_best", "need");
    engine::remove_marker(root, "gen_fast", "pause");
    ASSERT_TRUE(engine::modules_pause("gen_fast"));
    EXPECT_EQ(engine::module_halt_requested("gen_fast"), halted) << status;
    EXPECT_EQ(engine::has_marker(root, "gen_fast", "pause"), !halted) << status;
    EXPECT_EQ(entry("gen_fast").status, halted ? status : "pause");
    // A pause passes over a tier that is already installed.
    EXPECT_EQ(entry("gen_normal").status, "ok");
    // A tier that nobody asked for gets no pause marker.
    EXPECT_FALSE(engine::has_marker(root, "gen_best", "pause"));
  }
}

// The first event goes out, the second is held back some 100 ms later, and the forced one passes
// at once, which makes two. After a further 210 ms an ordinary event passes again, which makes
// three.
TEST_F(Pass, ProgressEventsAreThrottledUnlessForced) {
  engine::emit_modules_progress(false);
  std::this_thread::sleep_for(100ms);
  engine::emit_modules_progress(false);
  EXPECT_EQ(app.count(), 1u);
  engine::emit_modules_progress(true);
  EXPECT_EQ(app.count(), 2u);
  std::this_thread::sleep_for(210ms);
  engine::emit_modules_progress(false);
  EXPECT_EQ(app.count(), 3u);
}

TEST_F(Pass, CancelAndDelete) {
  // Asking for the highest tier installs all three.
  ASSERT_TRUE(engine::modules_want("gen_best"));
  wait_idle();
  EXPECT_EQ(statuses(), "engine:ok sound:ok rhythm:ok subs:ok gen_fast:ok gen_normal:ok gen_best:ok");
  const fs::path music = root / "musicgen";
  // The file lies in a folder of gen_normal, so the deletion has to remove single files and not
  // the whole folder.
  put(music / "checkpoints/acestep-5Hz-lm-0.6B/notes.txt", "the user's own file");

  // The result is the number of bytes removed, here 1024 + 524288 = 525312. Deleting gen_normal
  // takes gen_best with it, because the higher tier needs the lower one.
  EXPECT_EQ(engine::modules_delete("gen_normal").value(), 1024 + 2 * 256 * 1024u);
  EXPECT_EQ(statuses(), "engine:ok sound:ok rhythm:ok subs:ok gen_fast:ok gen_normal:need gen_best:need");
  EXPECT_TRUE(fs::exists(music / "py/python"));
  EXPECT_TRUE(fs::exists(music / "ace/acestep"));
  EXPECT_TRUE(fs::exists(music / "checkpoints/acestep-5Hz-lm-0.6B/notes.txt"));  // not empty: kept
  EXPECT_FALSE(fs::exists(music / "checkpoints/acestep-5Hz-lm-0.6B/model.safetensors"));
  EXPECT_FALSE(fs::exists(music / "checkpoints/acestep-v15-xl-turbo"));
  EXPECT_FALSE(engine::has_marker(root, "gen_best", "want"));
  // Nothing of the tier is left, which gives 0 and not an error.
  EXPECT_EQ(engine::modules_delete("gen_best").value(), 0u);

  // Gives the error word, or an empty string when the deletion succeeded.
  auto error_of = [](std::string_view tier) {
    auto r = engine::modules_delete(tier);
    return r ? std::string() : r.error();
  };
  for (const char* busy : {"load", "unpack"}) {
    // The status is set by hand, with no worker behind it. A busy tier must block the deletion of
    // each tier below it, since that would remove its files as well.
    engine::with_mod("gen_best", [&](ModStatus& m) { m.status = busy; });
    EXPECT_EQ(error_of("gen_normal"), "busy") << busy;
    EXPECT_EQ(error_of("gen_fast"), "busy") << busy;
    // The refusal comes before any file is touched.
    EXPECT_TRUE(fs::exists(music / "py/python"));
  }
  engine::with_mod("gen_best", [&](ModStatus& m) { m.status = "need"; });
  // With the lowest tier the runtime folders go too, which the deletion of gen_normal had left in
  // place.
  EXPECT_GT(engine::modules_delete("gen_fast").value(), 0u);
  EXPECT_FALSE(fs::exists(music / "py"));
  EXPECT_FALSE(fs::exists(music / "ace"));
  // The checkpoints and dl folders themselves outlast the deletion.
  EXPECT_TRUE(fs::is_directory(music / "checkpoints"));
  EXPECT_TRUE(fs::is_directory(music / "dl"));
  EXPECT_FALSE(fs::exists(music / "checkpoints/acestep-v15-turbo"));
  EXPECT_EQ(entry("gen_fast").status, "need");
}

// A cancel works up the chain from the named tier, and each tier is treated by its own status:
// installed, downloading or paused.
TEST_F(Pass, CancelOfAChain) {
  ASSERT_TRUE(engine::modules_want("gen_fast"));
  wait_idle();
  const fs::path music = root / "musicgen";
  // gen_normal half downloaded and queued, gen_best paused with a part file.
  engine::write_marker(root, "gen_normal", "want");
  engine::write_marker(root, "gen_best", "want");
  engine::write_marker(root, "gen_best", "pause");
  auto best = rows_of("gen_best").at(0);
  // The name of the part file comes from the row's checksum, so the row is needed to place it.
  put(engine::module_part_path(root, best), "partial");
  // Only the status says that gen_normal is downloading. No worker runs, so the request to halt
  // stays visible for the check below.
  engine::with_mod("gen_normal", [](ModStatus& m) { m.status = "load"; });
  engine::with_mod("gen_best", [](ModStatus& m) { m.status = "pause"; });

  ASSERT_TRUE(engine::modules_cancel("gen_fast"));
  EXPECT_EQ(entry("gen_fast").status, "ok");                 // installed: left alone
  EXPECT_TRUE(engine::module_halt_requested("gen_normal"));  // downloading: the worker stops first
  EXPECT_EQ(entry("gen_best").status, "need");
  EXPECT_FALSE(engine::has_marker(root, "gen_best", "want"));
  EXPECT_FALSE(engine::has_marker(root, "gen_best", "pause"));
  // Unlike a pause, a cancel throws away what was downloaded so far.
  EXPECT_FALSE(fs::exists(engine::module_part_path(root, best)));
  EXPECT_EQ(word_of(engine::modules_cancel("engine")), "id");
  EXPECT_TRUE(fs::exists(music / "py/python"));
}

TEST_F(Pass, RemovalNeverGoesAboveTheMusicRoot) {
  // Two new levels, so that a removal climbing past the music root would be seen in "deep" as
  // well.
  const fs::path gen_root = home.root / "deep/musicroot";
  setenv("TW_GEN_ROOT", gen_root.c_str(), 1);
  const fs::path manifest = home.root / "gen.txt";
  // The only file lies directly in the music root, so its deletion leaves the root itself empty.
  put(manifest, "v\tt\ni\tgen_fast\tmusicgen/solo.bin\tsolo.bin\t3\t" + std::string(64, 'a') + "\t-\n");
  setenv("TW_MODULES_GEN_MANIFEST", manifest.c_str(), 1);
  put(gen_root / "solo.bin", "abc");
  // The three bytes of "abc".
  EXPECT_EQ(engine::modules_delete("gen_fast").value(), 3u);
  EXPECT_TRUE(fs::is_directory(gen_root));
  EXPECT_TRUE(fs::is_directory(home.root / "deep"));
  unsetenv("TW_GEN_ROOT");
}

TEST_F(Pass, TheDeveloperOverrideKeepsTheRuntime) {
  ASSERT_TRUE(engine::modules_want("gen_fast"));
  wait_idle();
  const fs::path music = root / "musicgen";
  put(home.root / "python", "");
  setenv("TW_GEN_PY", (home.root / "python").c_str(), 1);
  setenv("TW_ACE_ROOT", music.c_str(), 1);  // the override's model folder is the music root
  // The model files are deleted as usual; only the runtime folders are spared.
  EXPECT_GT(engine::modules_delete("gen_fast").value(), 0u);
  // The runtime must stay even though TW_ACE_ROOT names the very folder the tier was installed in.
  EXPECT_TRUE(fs::exists(music / "py/python"));
  EXPECT_FALSE(fs::exists(music / "checkpoints/acestep-v15-turbo/model.safetensors"));
  for (const char* v : {"TW_GEN_ROOT", "TW_GEN_PY", "TW_ACE_ROOT"}) unsetenv(v);
}

TEST_F(Pass, AStalePauseMarkerOnAnInstalledTier) {
  ASSERT_TRUE(engine::modules_want("gen_fast"));
  wait_idle();
  engine::write_marker(root, "gen_fast", "pause");
  engine::modules_state();
  // The files in place count for more than the marker, so the tier does not appear as paused.
  EXPECT_EQ(entry("gen_fast").status, "ok");
}

TEST_F(Pass, TheOldAnalysisCacheIsCopiedOnce) {
  const fs::path old = home.root / ".local/share/Tarnwick/Cutfold/cache";
  // One file in a folder and one directly in the cache, so both ways of copying are covered.
  put(old / "sfx/sounds.idx", "index");
  put(old / "tags.json", "{}");
  pass();
  EXPECT_EQ(get(root / "cache/sfx/sounds.idx"), "index");
  EXPECT_EQ(get(root / "cache/tags.json"), "{}");
  // No temporary copy is left behind once the folder is in place.
  EXPECT_FALSE(fs::exists(root / "cache/sfx.part"));
  // The old file changes after the copy. The next pass must not bring it over, or it would
  // overwrite what the new cache has gathered since.
  put(old / "sfx/sounds.idx", "newer");
  pass();
  EXPECT_EQ(get(root / "cache/sfx/sounds.idx"), "index");
}

}  // namespace
}  // namespace tw::test
