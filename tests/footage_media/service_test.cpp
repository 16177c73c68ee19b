// The preview service against a small Python service named by TW_FOOT_PY and TW_FOOT_SCRIPT: how
// the service is found, the reply rules, a time-out that stops it for everyone, the modules
// change; then, over the running library, views on demand, the thumbnail queue, the folder peek
// and the purge of removed items' files.
#include "engine/stop.h"
#include "footage/cache.h"
#include "footage/items.h"
#include "footage/media/on_demand.h"
#include "footage/media/peek.h"
#include "footage/media/service.h"
#include "footage/media/thumbs.h"
#include "footage/state.h"
#include "core/folders.h"

#include "support/isolated_home.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

using namespace tw;
using namespace tw::footage;
namespace fs = std::filesystem;

namespace {

// Reads one JSON request a line and answers with one line, flushed at once because output to a
// pipe is buffered. The log is closed after each entry and written before the command is acted on,
// so a test can see that a request has arrived while its answer is still due. "hang" gives no
// answer but keeps reading; "view" blocks the whole loop until a file named after the path plus
// ".go" exists; unnamed commands report the process id and the request's keys.
constexpr const char* kService = R"PY(
import json, os, sys, time
log = os.environ.get("FAKE_LOG")
def send(o):
    sys.stdout.write(json.dumps(o, ensure_ascii=False) + "\n")
    sys.stdout.flush()
for line in sys.stdin:
    req = json.loads(line)
    cmd, i = req["cmd"], req["id"]
    if log:
        with open(log, "a") as f:
            f.write(cmd + " " + req["key"] + "\n")
    if cmd == "hang":
        continue
    if cmd == "oktext":
        send({"id": i, "ok": "true"})
    elif cmd == "long":
        send({"id": i, "ok": False, "error": "ж" * 250})
    elif cmd == "view":
        while not os.path.exists(req["path"] + ".go"):
            time.sleep(0.02)
        send({"id": i, "ok": True, "view": "/made/view.mp4"})
    else:
        send({"id": i, "ok": True, "pid": os.getpid(), "keys": list(req)})
)PY";

// Waits for `pred` for at most 30 s.
template <class F>
bool eventually(F pred) {
  for (int i = 0; i < 3000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so a change during it still counts.
  return pred();
}

// Points the library at the fake script through the environment and gives each test its own
// request log. The service itself is a child process started by requests, and it keeps the
// environment it was started with.
struct Service : ::testing::Test {
  tw::test::TempTree t;
  fs::path log;

  void SetUp() override {
    fs::path script = t.write("svc/fake.py", kService);
    log = t.root / "requests.log";
    ::setenv("TW_FOOT_PY", "/usr/bin/python3", 1);
    ::setenv("TW_FOOT_SCRIPT", script.c_str(), 1);
    ::setenv("FAKE_LOG", log.c_str(), 1);
  }
  void TearDown() override {
    // Stopped before the variables and the temporary tree go. A service left running could answer
    // the next test while still writing to this test's log.
    stop_preview_service();
    for (const char* v : {"TW_FOOT_PY", "TW_FOOT_SCRIPT", "FAKE_LOG"}) ::unsetenv(v);
  }
  // The key is passed twice, in the request and as an argument. The id is not set here:
  // preview_request adds it.
  PreviewReply ask(std::string_view cmd, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return preview_request(json::object{{"cmd", cmd}, {"path", "/p"}, {"key", "k1"}, {"out", "/o"}}, "k1", timeout);
  }
  // Gives an empty text while no log exists, which is how a test sees that nothing was asked.
  std::string requests() {
    std::ifstream f(log);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

}  // namespace

TEST_F(Service, FoundByTheVariablesOrTheEngineLayout) {
  auto dev = locate_preview_service();
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->program, "/usr/bin/python3");
  EXPECT_EQ(dev->cwd, t.root / "svc");

  // This folder lies under the local data root and not in the test's own tree, hence the removal
  // by hand at the end. Left behind, it would be found by later lookups.
  fs::path engine = *local_data_root() / "helper" / "cfhelper";
  t.write(engine / "cfhelper", "#!/bin/sh\n");
  ::setenv("TW_FOOT_PY", (t.root / "no-python").c_str(), 1);
  EXPECT_FALSE(locate_preview_service()) << "a missing interpreter: none, the engine is not tried";
  ::setenv("TW_FOOT_PY", "", 1);
  EXPECT_FALSE(locate_preview_service()) << "the engine without the service's script";
  // The engine counts only with both its program and this script in place; the program alone was
  // refused just above.
  t.write(engine / "_internal" / "footage" / "fprev.py", "");
  auto found = locate_preview_service();
  ASSERT_TRUE(found) << "an empty TW_FOOT_PY is unset: the engine";
  EXPECT_EQ(found->program, engine / "cfhelper");
  EXPECT_EQ(found->args, std::vector<std::string>{"fprev"});
  EXPECT_EQ(found->cwd, engine);
  fs::remove_all(engine);
}

TEST_F(Service, Replies) {
  auto r = ask("echo");
  ASSERT_TRUE(r) << r.error();
  json::array keys{"cmd", "path", "key", "out", "id"};
  EXPECT_EQ(r->at("keys"), json::value(keys)) << "the request's keys in order, the id last";
  auto e = ask("oktext");
  // The fake's reply carries no error text either, so the general word "error" stands in for it.
  EXPECT_EQ(e.error(), "error") << "ok must be true itself";
  e = ask("long");
  std::string want;
  // The letter takes two bytes in UTF-8, so the expected text is 400 bytes long. A cut at 200
  // bytes would leave only 100 letters.
  for (int i = 0; i < 200; ++i) want += "ж";
  EXPECT_EQ(e.error(), want) << "200 characters, not bytes";
}

TEST_F(Service, ATimeOutStopsItForEveryone) {
  auto first = ask("echo");
  ASSERT_TRUE(first);
  // Its own limit of 60 s is far off, so an early failure can only come from the service being
  // stopped.
  auto waiting = std::async(std::launch::async, [&] { return ask("hang", std::chrono::seconds(60)); });
  // The second request must not start before this one has reached the service, or there might be
  // nobody waiting when the time-out strikes.
  ASSERT_TRUE(eventually([&] { return requests().find("hang") != std::string::npos; }));
  auto late = ask("hang", std::chrono::seconds(1));
  EXPECT_EQ(late.error(), "timeout");
  EXPECT_EQ(waiting.get().error(), "exited") << "the other waiting request fails with the service";
  auto again = ask("echo");
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->at("pid"), first->at("pid")) << "the next request starts a new service";
  // The two hanging requests took the ids after the first, so with a first id of 1 they had 2 and
  // 3, and this one must be above 3.
  EXPECT_GT(again->at("id").as_int64(), first->at("id").as_int64() + 2) << "ids go on across restarts";
}

TEST_F(Service, WhileModulesChange) {
  ASSERT_TRUE(ask("echo"));
  // The watcher takes nothing from the fixture, so the detached thread may outlive the test.
  std::thread(engine_change_watcher).detach();
  {
    // The change lasts as long as this object: the request after the block succeeds because its
    // destructor has ended it.
    engine::ModulesChanging changing;
    // Polled, because the watcher stops the service from its own thread.
    EXPECT_TRUE(eventually([] { return !preview_service_recorded(); })) << "the watcher stops the service";
    EXPECT_EQ(ask("echo").error(), "not_installed");
    EXPECT_FALSE(preview_service_recorded()) << "nothing starts while modules change";
  }
  EXPECT_TRUE(ask("echo"));
}

// ---- over the running library ----

namespace {

struct Library : Service {
  void SetUp() override {
    // The base goes first, so the variables name the fake service before anything in the running
    // library can look for one.
    Service::SetUp();
    ensure_started();
  }
  // Puts an item straight into the shared state, with no scan and no preparation. The file is
  // written before the lock is taken, and the id is returned from the local copy.
  std::string add_item(const std::string& name, bool still = false) {
    fs::path p = t.write(name, "media");
    FootItem it = make_foot_item(t.root.string(), t.root.string(), p.string(), 5, 7);
    it.still = still;
    Guard g;
    g->items.insert(it);
    return it.id;
  }
};

}  // namespace

TEST_F(Library, ViewsOnDemand) {
  std::string pic = add_item("pic.png", true);
  EXPECT_EQ(media_on_demand(pic, PreviewKind::scrub).error(), "still");
  EXPECT_EQ(media_on_demand("nothing", PreviewKind::view).error(), "no_item");
  // Both refusals are decided from the state alone, before any request.
  EXPECT_EQ(requests(), "") << "nothing asked of the service";

  std::string id = add_item("gone.mov");
  fs::path path = t.root / "gone.mov";
  // Runs on another thread because the fake holds its answer back until the ".go" file appears,
  // which gives time to change the state in between.
  auto call = std::async(std::launch::async, [&] { return media_on_demand(id, PreviewKind::view); });
  ASSERT_TRUE(eventually([&] { return requests().find("view " + id) != std::string::npos; }));
  {
    // The lock must be released before the result is awaited: the call needs the state again to
    // finish, and holding it here would block both.
    Guard g;
    EXPECT_TRUE(g->busy_keys.contains(id)) << "its files are spared while it is made";
    g->items.erase(id);
  }
  t.write("gone.mov.go", "");
  // The service did answer with a view, but the item was erased meanwhile, so the result has
  // nowhere to go.
  EXPECT_EQ(call.get().error(), "no_item");
  Guard g;
  // The key is released on the failing way out too; otherwise the item's files would stay spared
  // for good.
  EXPECT_FALSE(g->busy_keys.contains(id));
}

TEST_F(Library, ThumbnailQueue) {
  std::vector<std::string> paths;
  for (const char* n : {"a.mp4", "B.MP4", "c.png"}) paths.push_back(t.write(n, "clip").string());
  t.write(".mp4", "x");
  t.write("end.", "x");
  t.write("zero.mp4", "");
  t.mkdir("dir.mp4");
  // Each of these is refused for a reason of its own: no name before the dot, no extension after
  // it, an empty file, a folder, a file that does not exist. The repeat of the first path that
  // follows must add nothing.
  for (const char* n : {".mp4", "end.", "zero.mp4", "dir.mp4", "none.mp4"}) paths.push_back((t.root / n).string());
  paths.push_back(paths[0]);
  queue_thumbnails(paths);
  std::vector<std::string> queued;
  {
    Guard g;
    for (const auto& j : g->thumb_queue) queued.push_back(j.path);
    EXPECT_TRUE(g->thumbs_at.has_value());
  }
  EXPECT_EQ(queued, (std::vector<std::string>{paths[0], paths[1], paths[2]})) << "usable files once each, in order";

  // A later call stands in front; the thumb being made is not queued again.
  std::string later = t.write("d.mov", "clip").string();
  {
    Guard g;
    g->thumbs_current.insert(g->thumb_queue.back().id);  // the worker has taken it
    g->thumb_queue.pop_back();
  }
  // c.png is marked as being made, so of these two only the new file is added: d.mov, then a.mp4
  // and B.MP4 from before, three in all.
  queue_thumbnails({later, paths[2]});
  {
    Guard g;
    ASSERT_EQ(g->thumb_queue.size(), 3u);
    EXPECT_EQ(g->thumb_queue.front().path, later);
    EXPECT_EQ(g->thumb_queue.back().path, paths[1]);
    g->thumbs_current.clear();
  }
  // At most 5000 paths a call.
  std::vector<std::string> many(5000, paths[0]);
  // Path number 5001. The limit is applied before repeats are dropped: were the 5000 equal paths
  // merged first, this one would be queued as well.
  many.push_back(later);
  cancel_thumbnails();
  queue_thumbnails(many);
  {
    Guard g;
    ASSERT_EQ(g->thumb_queue.size(), 1u);
    EXPECT_EQ(g->thumb_queue.front().path, paths[0]);
  }
  cancel_thumbnails();
  Guard g;
  EXPECT_TRUE(g->thumb_queue.empty());
  // Cancelling also ends the hold that recent thumbnails put on other work.
  EXPECT_FALSE(g->thumbs_at.has_value());
}

TEST_F(Library, Peek) {
  t.write("pack/a.mp4", "clip");
  t.write("pack/sub/b.png", "pic");
  t.write("pack/notes.txt", "x");
  std::string dir = (t.root / "pack").string();
  auto plain = peek_folder(dir);
  ASSERT_TRUE(plain) << plain.error();
  // The clip and the picture in the subfolder: the walk goes down, and the text file is left out.
  ASSERT_EQ(plain->as_array().size(), 2u);
  auto spaced = peek_folder("  " + dir + "//  ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, *plain);
  for (const auto& e : plain->as_array()) {
    const auto& o = e.as_object();
    EXPECT_EQ(o.at("poster"), "");
    EXPECT_EQ(o.at("still").as_bool(), o.at("ext") == "png");
  }
  // A path to a file gets the same answer as a path to nothing.
  EXPECT_EQ(peek_folder((t.root / "pack/a.mp4").string()).error(), "Папка не найдена");
  EXPECT_EQ(peek_folder((t.root / "nowhere").string()).error(), "Папка не найдена");
}

TEST_F(Library, PurgeUnlinksPlainFilesOnly) {
  fs::path cache;
  {
    Guard g;
    cache = g->cache_dir;
    // A round start for the sum below: the two plain files hold 5 and 3 bytes, so 1000 becomes
    // 992. Counting the file in the folder or behind a link would take off 4 more for each.
    g->cache_bytes = 1000;
  }
  const std::string key = "feedc0de00000000";
  t.write(cache / "view" / (key + ".mp4"), "12345");
  t.write(cache / "posters" / (key + ".webp"), "123");
  t.write(cache / "scrub" / key / "inner.webp", "keep");
  t.write("precious/file.mp4", "keep");
  t.symlink(t.root / "precious", cache / "loop" / (key + ".webp"));
  // A kind folder that is a link is not walked: its file of the key stays.
  t.write("precious/" + key + ".mp4", "keep");
  fs::rename(cache / "proxies", cache / "proxies.real");
  t.symlink(t.root / "precious", cache / "proxies");
  // The purge works in the background, so both the deletion and the counter are waited for.
  spawn_cache_purge({key});
  ASSERT_TRUE(eventually([&] { return !fs::exists(cache / "view" / (key + ".mp4")); }));
  ASSERT_TRUE(eventually([&] {
    Guard g;
    return g->cache_bytes == 992;
  })) << "lowered by exactly the files deleted";
  EXPECT_FALSE(fs::exists(cache / "posters" / (key + ".webp")));
  EXPECT_TRUE(fs::exists(cache / "scrub" / key / "inner.webp")) << "a folder is never entered";
  EXPECT_TRUE(fs::is_symlink(cache / "loop" / (key + ".webp"))) << "a link is left";
  EXPECT_TRUE(fs::exists(t.root / "precious/file.mp4"));
  EXPECT_TRUE(fs::exists(t.root / "precious" / (key + ".mp4"))) << "nothing through a linked kind folder";
  fs::remove_all(cache / "scrub" / key);
  fs::remove(cache / "loop" / (key + ".webp"));
  // Removes the link itself, not the folder it points to. It must go before the rename, since a
  // folder cannot be renamed over a link. The cache belongs to the running library, so later tests
  // need the real folder back.
  fs::remove(cache / "proxies");
  fs::rename(cache / "proxies.real", cache / "proxies");
}
