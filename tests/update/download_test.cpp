// The update commands in the program's own process against the vendor stand-in: the check, the
// download with its progress, the reuse of a verified installer, the clean-up of older ones, the
// failures and what each leaves behind, and the installer's message.
#include "update/download.h"
#include "update/install.h"
#include "update/manifest.h"

#include "core/json.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace tw::test {
namespace {

// A command's answer as text: the JSON of its value, or "err:" and its error.
std::string answer(const std::expected<json::value, std::string>& r) {
  // A version comes back with JSON quotes and an error without, so "1.0.28" in quotes is a value,
  // err:bad_sig a failure, and a bare null the answer that nothing is on offer.
  return r ? json::write(*r) : "err:" + r.error();
}

// Notes and signature are the same for each call, so the table rows built with this differ in the
// address alone.
std::string manifest_json(const std::string& version, const std::string& url) {
  json::object o;
  o["version"] = version;
  o["notes"] = "n";
  o["url"] = url;
  o["signature"] = "c2ln";
  return json::write(json::value(std::move(o)));
}

// Gives {"routes":{path:{"status":200,"body":body}}}. The body is stored as a JSON string, so a
// manifest passed in is escaped by the writer; joining the texts by hand would break on its
// quotes.
std::string route_body(const std::string& path, const std::string& body) {
  json::object r, b;
  b["status"] = 200;
  b["body"] = body;
  r[path] = std::move(b);
  json::object s;
  s["routes"] = std::move(r);
  return json::write(json::value(std::move(s)));
}

// Compares whole paths, so the installer of another version is not counted.
long count(const std::vector<std::string>& paths, const std::string& p) { return std::count(paths.begin(), paths.end(), p); }

// Adds nothing to the fixture; it gives the tests below their suite name.
class Update : public UpdateTest {};

TEST_F(Update, CheckAnswersTheNewerVersionAndItsNotes) {
  auto& v = Vendor::instance();
  // What release() returns is handed to use_key(). Later releases in a test that skip use_key()
  // are judged by the key set here.
  use_key(v.release("1.0.28"));
  EXPECT_EQ(answer(update::upd_check()),
            R"({"version":"1.0.28","body":"Быстрее поиск звуков\nИсправлен перенос в DaVinci"})");
  // requests() also empties the list: each call gives the paths asked for since the call before.
  // The exact lists and counts in these tests depend on that.
  EXPECT_EQ(v.requests(), std::vector<std::string>{"/updates/corvel_linux.json"});
  // The running program counts as 1.0.27. A leading "v" or a fourth part of 0 makes an equal
  // version, not a newer one, and 1.0.26 is older, so all four answer null.
  for (const char* same : {"1.0.27", "v1.0.27", "1.0.27.0", "1.0.26"}) {
    v.release(same);
    EXPECT_EQ(answer(update::upd_check()), "null") << same;
  }
  // Not even the manifest's folder exists until an installer is written.
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(Update, PrefetchDownloadsOnceAndThenUsesTheVerifiedFile) {
  auto& v = Vendor::instance();
  use_key(v.release("1.0.28"));
  EXPECT_EQ(answer(update::upd_prefetch()), R"("1.0.28")");
  const fs::path file = dir() / "Tarnwick Corvel Setup 1.0.28";
  EXPECT_EQ(get(file), get(v.installer("1.0.28")));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask 07777 takes in the set-user, set-group and sticky bits too, so these must be clear as
  // well as the rights of group and others.
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "runnable by the user alone";
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(v.requests(), (std::vector<std::string>{"/updates/corvel_linux.json", "/updates/corvel-setup-1.0.28"}));

  // The file of the first call is still in the folder, so this call takes the path that verifies
  // the copy on disk.
  EXPECT_EQ(answer(update::upd_prefetch()), R"("1.0.28")");
  EXPECT_EQ(v.requests(), std::vector<std::string>{"/updates/corvel_linux.json"}) << "the installer is not fetched again";
  EXPECT_TRUE(app.progress().empty()) << "a prefetch sends no progress";

  // A copy that was altered or cut short is deleted and fetched again.
  for (auto change : {+[](std::string& s) { s[10] ^= 1; }, +[](std::string& s) { s.pop_back(); }}) {
    // The first change keeps the length, so comparing sizes would miss it; the second shortens the
    // file. The unary plus turns both lambdas into plain function pointers, which gives the list
    // one element type. Each pass starts from a good file, since the pass before fetched it again.
    std::string bytes = get(file);
    change(bytes);
    put(file, bytes);
    EXPECT_EQ(answer(update::upd_prefetch()), R"("1.0.28")");
    // Exactly one: the list was emptied before this fetch, by the check above in the first pass
    // and by this line in the second.
    EXPECT_EQ(count(v.requests(), "/updates/corvel-setup-1.0.28"), 1);
    EXPECT_EQ(get(file), get(v.installer("1.0.28")));
  }

  // Nothing newer on offer: null, and nothing fetched but the manifest.
  v.release("1.0.27");
  // The installer of 1.0.28 is still on disk here; the answer follows the manifest, not what was
  // downloaded earlier.
  EXPECT_EQ(answer(update::upd_prefetch()), "null");
  EXPECT_EQ(v.requests(), std::vector<std::string>{"/updates/corvel_linux.json"});
}

TEST_F(Update, ALegacySignatureVerifiesToo) {
  auto& v = Vendor::instance();
  use_key(v.release("1.0.29", {"--legacy"}));
  EXPECT_EQ(answer(update::upd_prefetch()), R"("1.0.29")");
  EXPECT_EQ(answer(update::upd_prefetch()), R"("1.0.29")");
  // One fetch over both calls: the first verifies the bytes downloaded, the second the file kept
  // on disk, so the legacy form passes on both paths.
  EXPECT_EQ(count(v.requests(), "/updates/corvel-setup-1.0.29"), 1);
}

TEST_F(Update, ASuccessfulDownloadRemovesOlderInstallersOnly) {
  auto& v = Vendor::instance();
  use_key(v.release("1.0.28"));
  // The first two names are older installers and go. The rest must stay: two unrelated files, the
  // installer name with no version after it, and the name in lower case.
  for (const char* name : {"Tarnwick Corvel Setup 1.0.20", "Tarnwick Corvel Setup 1.0.27beta", "error.txt",
                           "installer.log", "Tarnwick Corvel Setup", "tarnwick corvel setup 1.0.1"})
    put(dir() / name, "old");
  // A subfolder must survive the clean-up as well.
  fs::create_directories(dir() / "keep");
  ::chmod(dir().c_str(), 0777);

  // A signature of another key: nothing written and nothing removed.
  v.release("1.0.28", {}, /*other_key=*/true);
  // Taken after the old files are laid out, so that the refused download can be shown to leave the
  // very same names.
  const auto before = names_in(dir());
  EXPECT_EQ(answer(update::upd_prefetch()), R"(err:bad_sig)");
  EXPECT_EQ(names_in(dir()), before);

  // Published again without the other key, so the signature fits the key given to use_key() at the
  // start.
  v.release("1.0.28");
  EXPECT_EQ(answer(update::upd_prefetch()), R"("1.0.28")");
  // names_in() sorts by byte value, so capitals come before small letters, and a name comes before
  // a longer one that starts with it.
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"Tarnwick Corvel Setup", "Tarnwick Corvel Setup 1.0.28",
                                                       "error.txt", "installer.log", "keep", "tarnwick corvel setup 1.0.1"}));
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "a folder open to others is narrowed to the user";
}

TEST_F(Update, ProgressOfADownloadAndOfAReusedFile) {
  auto& v = Vendor::instance();
  // The padding and the delay per chunk set below stretch the transfer, so that several progress
  // events can fall inside it.
  use_key(v.release("1.0.28", {"--pad-mb", "1"}));
  auto m = update::fetch_update_manifest();
  ASSERT_TRUE(m) << m.error();
  const std::uint64_t size = fs::file_size(v.installer("1.0.28"));

  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with a length" : "without a length");
    // Without this the second pass would find the first pass's installer and send a single event,
    // as the reuse at the end of the test does.
    fs::remove_all(dir());
    app.clear();
    json::object route;
    route["chunk_ms"] = 3;
    if (!announced) route["no_length"] = true;
    json::object routes;
    routes["/updates/corvel-setup-1.0.28"] = route;
    json::object sc;
    sc["routes"] = routes;
    v.set_scenario(json::write(json::value(sc)));
    const auto t0 = std::chrono::steady_clock::now();
    {
      // The caller takes the download lock around download_update(). The inner block releases it
      // before the checks, also when an ASSERT returns early.
      std::lock_guard lk(update::download_lock());
      auto r = update::download_update(&app, *m, v.key, true);
      ASSERT_TRUE(r) << r.error();
    }
    // The bound on the number of events is worked out from this time: 450 ms allow 450 / 100 + 2 =
    // 6 events.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    auto p = app.progress();
    ASSERT_GE(p.size(), 3u);
    // The last event carries the full size twice, even when the server announced no length.
    EXPECT_EQ(p.back(), std::make_pair(size, size));
    // The first events come while the body does; on a busy machine the last chunk's own event
    // (without a length, nothing tells it is the last) may come before the final one.
    EXPECT_LT(p.front().first, size);
    // Leaves out the final event, checked above. Writing i + 1 < size() avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
      // A total of 0 stands for a length that is not known.
      EXPECT_EQ(p[i].second, announced ? size : 0u) << i;
      if (announced) EXPECT_LT(p[i].first, size) << i;
      else EXPECT_LE(p[i].first, size) << i;
      if (i > 0) {
        EXPECT_GE(p[i].first, p[i - 1].first) << i;
      }
    }
    // At most one event every 100 ms while the body comes, and the final one.
    EXPECT_LE(static_cast<long>(p.size()), ms / 100 + 2);
  }

  // Drops the slow route but keeps the folder, so the installer from the last pass is there to be
  // reused.
  v.set_scenario("{}");
  app.clear();
  {
    std::lock_guard lk(update::download_lock());
    auto r = update::download_update(&app, *m, v.key, true);
    ASSERT_TRUE(r) << r.error();
  }
  EXPECT_EQ(app.progress(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{size, size}}));
}

TEST_F(Update, FailuresAndWhatTheyLeave) {
  auto& v = Vendor::instance();
  use_key(v.release("1.0.28"));
  const std::string m = "/updates/corvel_linux.json", inst = "/updates/corvel-setup-1.0.28";
  struct C {
    const char* what;
    std::string scenario;
    const char* want;
    // Whether the failure comes after the manifest was accepted, so that the installer is asked
    // for at all.
    bool fetches_installer;
  };
  for (const C& c : std::vector<C>{
           {"no manifest published", R"({"routes":{"/updates/corvel_linux.json":{"status":404,"body":"no"}}})", "err:none", false},
           {"the server fails", R"({"routes":{"/updates/corvel_linux.json":{"status":500,"body":"oops"}}})", "err:none", false},
           {"the server is down", R"({"down":true})", "err:net", false},
           {"a manifest that is not one", route_body(m, "<html>hello</html>"), "err:bad_list", false},
           {"a manifest cut short", R"({"routes":{"/updates/corvel_linux.json":{"cut_after":10}}})", "err:bad_list", false},
           {"an installer on another host", route_body(m, manifest_json("1.0.28", "http://127.0.0.2:9/updates/x")), "err:bad_url", false},
           {"an installer under another path", route_body(m, manifest_json("1.0.28", v.base + "/files/x")), "err:bad_url", false},
           {"an installer under another case", route_body(m, manifest_json("1.0.28", v.base + "/Updates/x")), "err:bad_url", false},
           {"an installer out of the folder by ..", route_body(m, manifest_json("1.0.28", v.base + "/updates/../files/x")), "err:bad_url", false},
           {"an installer out of the folder by escaped dots", route_body(m, manifest_json("1.0.28", v.base + "/updates/%2e%2E/files/x")), "err:bad_url", false},
           {"an installer out of the folder by an escaped slash", route_body(m, manifest_json("1.0.28", v.base + "/updates/..%2Ffiles/x")), "err:bad_url", false},
           {"no installer there", R"({"routes":{"/updates/corvel-setup-1.0.28":{"status":404,"body":"no"}}})", "err:net", true},
           {"the installer dropped", R"({"routes":{"/updates/corvel-setup-1.0.28":{"drop":true}}})", "err:net", true},
           {"the installer cut short", R"({"routes":{"/updates/corvel-setup-1.0.28":{"cut_after":100}}})", "err:net", true},
           {"an installer announced past the cap", R"({"routes":{"/updates/corvel-setup-1.0.28":{"length":600000000}}})",
            "err:too_large", true},
       }) {
    v.set_scenario(c.scenario);
    // Throws away the paths of the row before, so the count below belongs to this prefetch alone.
    v.requests();
    EXPECT_EQ(answer(update::upd_prefetch()), c.want) << c.what;
    // (A connection that dies under a request may be tried once more by the client.)
    const long fetched = count(v.requests(), inst);
    EXPECT_TRUE(c.fetches_installer ? fetched >= 1 : fetched == 0) << c.what << ": " << fetched;
    EXPECT_TRUE(nothing_written()) << c.what << ": nothing written";
    // An installation stops at the same point, with the same answer, and starts nothing.
    v.requests();
    EXPECT_EQ(answer(update::upd_install(true)), c.want) << c.what;
    EXPECT_TRUE(nothing_written()) << c.what;
  }

  // One flipped byte of the served installer: "bad_sig", nothing written, nothing started.
  v.set_scenario("{}");
  std::string bytes = get(v.installer("1.0.28"));
  // The length and the published signature stay as they were, so the content alone no longer
  // matches.
  bytes[bytes.size() / 2] ^= 0x01;
  put(v.installer("1.0.28"), bytes);
  EXPECT_EQ(answer(update::upd_prefetch()), "err:bad_sig");
  EXPECT_EQ(answer(update::upd_install(false)), "err:bad_sig");
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(app.progress().size() >= 1) << "an installation on request shows its download";
}

// The manifest is not signed; the signature's trusted comment is. A manifest that offers the
// genuinely signed installer of an old version under a new version number offers nothing.
TEST_F(Update, TheVersionIsTheOneTheSignatureNames) {
  auto& v = Vendor::instance();
  use_key(v.release("1.0.20"));
  auto old = json::parse(v.manifest());
  ASSERT_TRUE(old);
  // Starts from the manifest really published, so its signature stays genuine; only the version
  // and the address are replaced.
  json::object lie = old->as_object();
  lie["version"] = "1.0.99";
  // An address inside the updates folder, so the refusal cannot come from the address check.
  lie["url"] = v.base + "/updates/corvel-setup-1.0.20";
  v.set_scenario(route_body("/updates/corvel_linux.json", json::write(json::value(lie))));
  v.requests();
  EXPECT_EQ(answer(update::upd_check()), "err:bad_sig");
  EXPECT_EQ(answer(update::upd_prefetch()), "err:bad_sig");
  EXPECT_EQ(answer(update::upd_install(true)), "err:bad_sig");
  // Covers all three commands, as the list was last emptied before them: the version is compared
  // before any download.
  EXPECT_EQ(count(v.requests(), "/updates/corvel-setup-1.0.20"), 0) << "nothing fetched";
  EXPECT_TRUE(nothing_written());
}

TEST_F(Update, InstallRefusesAVersionThatIsNotNewer) {
  auto& v = Vendor::instance();
  for (const char* version : {"1.0.27", "1.0.26"}) {
    use_key(v.release(version));
    v.requests();
    // For the same offers the check answers null; an installation was asked for outright, so it
    // gets an error.
    EXPECT_EQ(answer(update::upd_install(false)), "err:not_newer") << version;
    EXPECT_EQ(v.requests(), std::vector<std::string>{"/updates/corvel_linux.json"}) << version;
  }
  EXPECT_TRUE(nothing_written());
}

TEST_F(Update, TheInstallersMessageIsReadOnce) {
  struct C {
    const char* what;
    std::string text;
    const char* first;
    bool deleted;
  };
  // The message is trimmed at both ends, and the wide blank U+3000 counts as blank too. A file
  // that is not UTF-8 gives null but stays in place.
  for (const C& c : std::vector<C>{
           {"a message", "  Не хватает места на диске\r\n", R"("Не хватает места на диске")", true},
           {"blanks only", " \n\t\u3000 ", "null", true},
           {"empty", "", "null", true},
           {"not UTF-8", "bad \xff\xfe", "null", false},
       }) {
    put(dir() / "error.txt", c.text);
    EXPECT_EQ(json::write(update::upd_last_error()), c.first) << c.what;
    EXPECT_EQ(fs::exists(dir() / "error.txt"), !c.deleted) << c.what;
    if (c.deleted) {
      EXPECT_EQ(json::write(update::upd_last_error()), "null") << c.what << ", asked again";
    }
    // Each row starts with no folder, and put() makes it anew. After the last row the folder is
    // gone, which the check below the loop needs.
    fs::remove_all(dir());
  }
  EXPECT_EQ(json::write(update::upd_last_error()), "null") << "no folder at all";
}

}  // namespace
}  // namespace tw::test
