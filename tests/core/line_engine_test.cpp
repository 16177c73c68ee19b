// The JSON-lines engine client against a small Python engine that does what each request asks:
// late replies, crashes, closed input, progress, lines that are not UTF-8, forged replies for
// requests to come, children left in its group.
#include "core/line_engine.h"

#include "core/log.h"
#include "support/files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tw;
using core::LineEngine;
using core::LineReply;

// Per request, in this order: "raw" lines written as they are (latin-1 texts, so any byte can be
// sent; "{id}" becomes the request's id), a "child" left running in the engine's group, "sleep"
// seconds, "close_input" (then it lives on without reading), "exit" with that status, then the
// reply {"id", "ok": true, "pid", "n", "child"} unless "reply" is null.
constexpr std::string_view kEngine = R"PY(import json, os, subprocess, sys, time
out = sys.stdout.buffer
def put(b):
    out.write(b + b"\n"); out.flush()
put(b'{"ev":"ready"}')
for line in sys.stdin.buffer:
    req = json.loads(line)
    for raw in req.get("raw", []):
        put(raw.replace("{id}", str(req["id"])).encode("latin-1"))
    child = subprocess.Popen(["sleep", "60"]).pid if req.get("child") else None
    if req.get("sleep"):
        time.sleep(req["sleep"])
    if req.get("close_input"):
        os.close(0)
        time.sleep(60)
    if "exit" in req:
        os._exit(req["exit"])
    if req.get("reply", True) is not None:
        put(json.dumps({"id": req["id"], "ok": True, "pid": os.getpid(), "n": req.get("n"), "child": child}).encode())
)PY";

// Polls until `cond` holds, at most 10 s.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// A process that has ended (a zombie waiting for its new parent counts as ended).
bool gone(std::int64_t pid) {
  std::string stat = test::get(fs::path("/proc") / std::to_string(pid) / "stat");
  if (stat.empty()) return true;
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

std::int64_t pid_of(const LineReply& r) { return r->at("pid").to_number<std::int64_t>(); }

struct Bench {
  fs::path dir = test::make_temp_dir("line-engine");
  std::atomic<bool> hold{false};
  std::mutex mu;
  std::vector<json::object> progress;  // the engine-wide callback's lines
  std::atomic<int> launches{0};
  std::unique_ptr<LineEngine> engine;

  explicit Bench(const std::function<void(LineEngine::Options&)>& adjust) {
    test::put(dir / "engine.py", kEngine);
    log::set_path(dir / "app.log");
    LineEngine::Options o;
    o.launch = [this]() -> std::expected<platform::Launch, std::string> {
      ++launches;
      platform::Launch l;
      l.program = "/usr/bin/python3";
      l.args = {(dir / "engine.py").string()};
      l.err = platform::Output::to_file(dir / "engine.log");
      return l;
    };
    o.on_progress = [this](json::object line) {
      std::lock_guard lk(mu);
      progress.push_back(std::move(line));
    };
    o.hold = &hold;
    o.hold_poll = 10ms;
    o.hold_polls = 3;
    o.words.exited = "gone";
    o.words.write_failed = "unwritable";
    o.words.start_failed = "nostart: ";
    o.words.timeout = "late";
    o.words.held = "held";
    o.words.log_started = "test: started";
    o.words.log_ended = "test: ended";
    o.words.log_bad_utf8 = "test: not utf-8";
    adjust(o);
    engine = std::make_unique<LineEngine>(std::move(o));
  }
  ~Bench() {
    engine.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  LineReply ask(json::object req, std::chrono::milliseconds t = 20s) { return engine->request(std::move(req), t); }
  // Sends from a thread of its own; the reply lands in `into`.
  std::thread ask_in_thread(json::object req, LineReply& into) {
    return std::thread([this, req = std::move(req), &into]() mutable { into = ask(std::move(req)); });
  }
  int logged(std::string_view text) {
    std::string log = test::get(dir / "app.log");
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

json::object ask_n(int n) { return json::object{{"n", n}}; }

struct Case {
  const char* name;
  std::function<void(LineEngine::Options&)> adjust;
  std::function<void(Bench&)> run;
};

const Case kCases[] = {
    {"a reply after the time-out is dropped; the next request gets its own from the same run",
     [](auto&) {},
     [](Bench& b) {
       auto late = b.engine->request(json::object{{"sleep", 0.4}, {"n", 1}}, 50ms);
       ASSERT_FALSE(late);
       EXPECT_EQ(late.error(), "late");
       EXPECT_EQ(b.engine->waiting(), 0u);
       auto next = b.ask(ask_n(2));
       ASSERT_TRUE(next) << next.error();
       EXPECT_EQ(next->at("n"), 2);
       EXPECT_EQ(next->at("id"), 2);
       EXPECT_EQ(b.launches, 1);
     }},
    {"an exit fails the requests written to that run only; the next run answers",
     [](auto&) {},
     [](Bench& b) {
       auto first = b.ask(ask_n(0));
       ASSERT_TRUE(first) << first.error();
       LineReply crashed, behind;
       // The engine hangs on its first line without answering, so the second is written to it too.
       std::thread a = b.ask_in_thread(json::object{{"sleep", 60}, {"reply", nullptr}}, crashed);
       ASSERT_TRUE(eventually([&] { return b.engine->waiting() == 1; }));
       std::thread c = b.ask_in_thread(ask_n(1), behind);
       ASSERT_TRUE(eventually([&] { return b.engine->waiting() == 2; }));
       ::kill(static_cast<pid_t>(pid_of(first)), SIGKILL);
       a.join();
       c.join();
       ASSERT_FALSE(crashed);
       EXPECT_EQ(crashed.error(), "gone");
       ASSERT_FALSE(behind);
       EXPECT_EQ(behind.error(), "gone");
       auto after = b.ask(ask_n(3));
       ASSERT_TRUE(after) << after.error();
       EXPECT_NE(pid_of(after), pid_of(first));
       EXPECT_EQ(after->at("id"), 4) << "ids go on over runs";
       EXPECT_EQ(b.logged("test: started"), 2);
       EXPECT_EQ(b.logged("test: ended"), 1);
     }},
    {"a request that cannot be written ends its run before another starts",
     [](auto&) {},
     [](Bench& b) {
       auto first = b.ask(json::object{{"raw", json::array{R"({"id":{id},"ok":true,"pid":0})"}}, {"close_input", true}});
       ASSERT_TRUE(first) << first.error();
       int pid = *b.engine->pid();
       ASSERT_TRUE(eventually([&] { return !fs::exists(fs::path("/proc") / std::to_string(pid) / "fd/0"); }));
       auto failed = b.ask(ask_n(1));
       ASSERT_FALSE(failed);
       EXPECT_EQ(failed.error(), "unwritable");
       EXPECT_TRUE(gone(pid)) << "not ended and reaped";
       EXPECT_FALSE(b.engine->pid());
       auto again = b.ask(ask_n(2));
       ASSERT_TRUE(again) << again.error();
       EXPECT_NE(pid_of(again), pid);
     }},
    {"progress with a request's id goes to its own callback, the rest to the engine's",
     [](auto&) {},
     [](Bench& b) {
       std::vector<json::object> own;
       LineEngine::Call call{20s, [&](json::object line) { own.push_back(std::move(line)); }};
       auto r = b.engine->request(
           json::object{{"raw", json::array{R"({"ev":"progress","id":{id},"pct":10})", R"({"ev":"progress","id":999,"pct":20})",
                                            R"({"ev":"progress","pct":30})"}}},
           std::move(call));
       ASSERT_TRUE(r) << r.error();
       ASSERT_EQ(own.size(), 1u);
       EXPECT_EQ(own[0].at("pct"), 10);
       {
         std::lock_guard lk(b.mu);
         ASSERT_EQ(b.progress.size(), 2u);
         EXPECT_EQ(b.progress[0].at("pct"), 20);
         EXPECT_EQ(b.progress[1].at("pct"), 30);
       }
       // Without a callback of its own, a request's progress goes to the engine's.
       ASSERT_TRUE(b.ask(json::object{{"raw", json::array{R"({"ev":"progress","id":{id},"pct":40})"}}}));
       std::lock_guard lk(b.mu);
       EXPECT_EQ(b.progress.back().at("pct"), 40);
     }},
    {"a hold that outlasts its budget fails the request before anything starts or is numbered",
     [](auto&) {},
     [](Bench& b) {
       b.hold = true;
       auto held = b.ask(ask_n(1));
       ASSERT_FALSE(held);
       EXPECT_EQ(held.error(), "held");
       EXPECT_EQ(b.launches, 0);
       b.hold = false;
       auto r = b.ask(ask_n(2));
       ASSERT_TRUE(r) << r.error();
       EXPECT_EQ(r->at("id"), 1);
     }},
    {"a line that is not UTF-8 ends its run when the rules say so",
     [](auto&) {},
     [](Bench& b) {
       auto r = b.ask(json::object{{"raw", json::array{"\u00ff\u00fe{\"id\":{id},\"ok\":true}"}}, {"sleep", 60}});
       ASSERT_FALSE(r);
       EXPECT_EQ(r.error(), "gone");
       EXPECT_EQ(b.logged("test: not utf-8"), 1);
       ASSERT_TRUE(b.ask(ask_n(1)));
       EXPECT_EQ(b.launches, 2);
     }},
    {"a line that is not UTF-8 is skipped when the rules say so",
     [](LineEngine::Options& o) { o.bad_utf8 = LineEngine::BadUtf8::skip; },
     [](Bench& b) {
       auto r = b.ask(json::object{{"raw", json::array{"\u00ff\u00fe{\"id\":{id},\"ok\":true}"}}, {"n", 5}});
       ASSERT_TRUE(r) << r.error();
       EXPECT_EQ(r->at("n"), 5) << "the line that is not UTF-8 was taken as the reply";
       EXPECT_EQ(b.logged("test: not utf-8"), 1);
       EXPECT_EQ(b.launches, 1);
     }},
    {"replies a run that ended writes for requests to come answer nothing",
     [](auto&) {},
     [](Bench& b) {
       // After its line that is not UTF-8, the first run forges replies for the next ids.
       json::array raw{"\u00ff"};
       for (int id = 2; id < 6; ++id) raw.push_back(json::string(fmt::format(R"({{"id":{},"ok":true,"pid":0}})", id)));
       auto r = b.ask(json::object{{"raw", std::move(raw)}, {"sleep", 60}});
       ASSERT_FALSE(r);
       for (int n = 0; n < 4; ++n) {
         auto next = b.ask(ask_n(n));
         ASSERT_TRUE(next) << next.error();
         EXPECT_NE(pid_of(next), 0) << "answered by the run that ended";
         EXPECT_EQ(next->at("n"), n);
       }
     }},
    {"stop ends the engine's whole group and answers its waiting requests",
     [](auto&) {},
     [](Bench& b) {
       auto first = b.ask(json::object{{"child", true}});
       ASSERT_TRUE(first) << first.error();
       auto child = first->at("child").to_number<std::int64_t>();
       ASSERT_FALSE(gone(child));
       std::vector<LineReply> got(2);
       std::vector<std::thread> ts;
       for (auto& g : got) ts.push_back(b.ask_in_thread(json::object{{"sleep", 60}}, g));
       ASSERT_TRUE(eventually([&] { return b.engine->waiting() == 2; }));
       b.engine->stop();
       EXPECT_TRUE(gone(pid_of(first)));
       for (auto& t : ts) t.join();
       for (auto& g : got) {
         ASSERT_FALSE(g);
         EXPECT_EQ(g.error(), "gone");
       }
       EXPECT_TRUE(eventually([&] { return gone(child); })) << "a child of the engine outlived the stop";
       EXPECT_FALSE(b.engine->pid());
       EXPECT_EQ(b.logged("test: ended"), 1);
       b.engine->stop();  // nothing runs: nothing happens
       EXPECT_EQ(b.logged("test: ended"), 1);
     }},
    {"the caller's refusal of a start passes as it stands; a failed start takes its prefix",
     [](LineEngine::Options& o) {
       o.launch = [n = 0]() mutable -> std::expected<platform::Launch, std::string> {
         if (n++ == 0) return std::unexpected(std::string("not_installed"));
         platform::Launch l;
         l.program = "/nonexistent/engine";
         return l;
       };
     },
     [](Bench& b) {
       auto refused = b.ask(ask_n(1));
       ASSERT_FALSE(refused);
       EXPECT_EQ(refused.error(), "not_installed");
       auto failed = b.ask(ask_n(2));
       ASSERT_FALSE(failed);
       EXPECT_TRUE(failed.error().starts_with("nostart: ")) << failed.error();
       EXPECT_EQ(b.logged("test: started"), 0);
     }},
};

TEST(LineEngine, Faults) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bench b(c.adjust);
    c.run(b);
  }
}

TEST(LineEngine, RequestLines) {
  EXPECT_EQ(core::request_line(json::object{{"cmd", "probe"}}, 7), "{\"cmd\":\"probe\",\"id\":7}\n");
  EXPECT_EQ(core::request_line(json::object{{"id", "x"}, {"t", "ё\n"}}, 9), "{\"id\":9,\"t\":\"ё\\n\"}\n");
}

}  // namespace
