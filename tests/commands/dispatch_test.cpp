// Calls through the dispatcher: unknown and unbound names, the commands it answers itself,
// decoding before the body, failures of bodies, asynchronous order.
#include "commands/dispatch.h"
#include "commands/flags.h"
#include "commands/registry.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using tw::cmd::Args;
using tw::cmd::Result;
using twtest::call;
namespace json = tw::json;

// The reply quotes the name exactly as it was passed, with no trimming and no change of case. So
// "dev_build " gives two blanks before "not found", and the empty name gives two blanks after
// "command". A name from the table without a body gets the same wording as an unknown one, so a
// caller can't tell the two apart.
TEST(Dispatch, NamesThatMatchNoCommand) {
  struct C {
    const char* name;
    const char* text;
  };
  for (const C& c : std::vector<C>{
           {"Get_Library", R"(err:"command Get_Library not found")"},
           {"dev_build ", R"(err:"command dev_build  not found")"},
           {"", R"(err:"command  not found")"},
           {"no_such_command", R"(err:"command no_such_command not found")"},
           // In the table, but no feature has bound it in this program.
           {"subs_styles", R"(err:"command subs_styles not found")"},
           {"get_library", R"(err:"command get_library not found")"},
       })
    EXPECT_EQ(call(c.name).text(), c.text) << c.name;
}

// No body is bound here, yet these names answer. Their arguments are still decoded first:
// upd_relaunch without `quiet` gets as far as its own "unsupported", while a string in `quiet`
// fails in decoding. Keys that a command doesn't declare are ignored, and dev_build accepts null
// in place of an object.
TEST(Dispatch, CommandsAnsweredByTheDispatcher) {
  struct C {
    const char* name;
    const char* args;
    const char* text;
  };
  for (const C& c : std::vector<C>{
           {"dev_build", "{}", "ok:false"},
           {"dev_build", R"({"x":1,"value":"y"})", "ok:false"},
           {"dev_build", "null", "ok:false"},
           {"dev_eval_result", "{}",
            R"(err:"invalid args `value` for command `dev_eval_result`: command dev_eval_result missing required key value")"},
           {"dev_eval_result", R"({"value":3})",
            R"(err:"invalid args `value` for command `dev_eval_result`: invalid type: integer `3`, expected a string")"},
           {"dev_eval_result", R"({"value":"anything"})", "ok:null"},
           {"app_location_issue", "{}", R"(ok:"")"},
           {"clip_text", "{}", "ok:null"},
           {"get_dock_mode", "{}", "ok:false"},
           {"install_effects_to_resolve", "{}", "ok:0"},
           {"upd_test_idle", "{}", "ok:null"},
           {"upd_relaunch", "{}", R"(err:"unsupported")"},
           {"upd_relaunch", R"({"quiet":true})", R"(err:"unsupported")"},
           {"upd_relaunch", R"({"quiet":"yes"})",
            R"(err:"invalid args `quiet` for command `upd_relaunch`: invalid type: string \"yes\", expected a boolean")"},
       })
    EXPECT_EQ(call(c.name, c.args).text(), c.text) << c.name << " " << c.args;
}

TEST(Dispatch, FlagsOfTheDispatchersOwnCommands) {
  // The flag is a global, so it is cleared first; the true read below can then only come from the
  // call.
  tw::cmd::audio_find_stop_flag = false;
  EXPECT_EQ(call("audio_find_stop").text(), "ok:null");
  EXPECT_TRUE(tw::cmd::audio_find_stop_flag.load());

  // The counter is shared by the whole program, so the test compares against its value at the
  // start. Two cancels must move it by two, for example from 5 to 7, even with no login waiting.
  auto gen = tw::cmd::browser_login_generation.load();
  EXPECT_EQ(call("browser_login_cancel").text(), "ok:null");
  EXPECT_EQ(call("browser_login_cancel").text(), "ok:null");
  EXPECT_EQ(tw::cmd::browser_login_generation.load(), gen + 2);

  EXPECT_EQ(call("launched_by_autostart").text(), "ok:false");
  tw::cmd::launched_by_autostart_flag = true;
  EXPECT_EQ(call("launched_by_autostart").text(), "ok:true");
  // Put back to false, since the flag outlives this test and the command reports whatever it
  // holds.
  tw::cmd::launched_by_autostart_flag = false;
}

// `ran` counts the runs of the body, which shows that a decoding failure is answered before the
// body is entered.
TEST(Dispatch, DecodesEveryParameterBeforeTheBody) {
  std::atomic<int> ran{0};
  tw::cmd::bind("footage_stock_dl", [&](const Args& a) -> Result {
    ++ran;
    return json::value(json::array{json::value(a.str("id")), json::value(a.u64("size"))});
  });
  // The first failing parameter in table order decides the reply.
  EXPECT_EQ(call("footage_stock_dl", R"({"size":-1})").text(),
            R"(err:"invalid args `id` for command `footage_stock_dl`: command footage_stock_dl missing required key id")");
  // The parameters before `size` are valid here, so decoding gets as far as `size`. A fraction is
  // refused for a u64, not cut to 1.
  EXPECT_EQ(call("footage_stock_dl", R"({"id":"a","url":"u","name":"n","size":1.5})").text(),
            R"(err:"invalid args `size` for command `footage_stock_dl`: invalid type: floating point `1.5`, expected u64")");
  // Two calls have failed by now and neither reached the body; the valid call below takes the
  // count to 1.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(call("footage_stock_dl", R"({"id":"a","url":"u","name":"n","size":0})").text(), R"(ok:["a",0])");
  EXPECT_EQ(ran.load(), 1);
  // Binding nullptr removes the body, and the name then answers as not found again. It has to
  // happen before the test returns, because the lambda refers to the local `ran`.
  tw::cmd::bind("footage_stock_dl", nullptr);
  EXPECT_EQ(call("footage_stock_dl").text(), R"(err:"command footage_stock_dl not found")");
}

// An optional parameter reads as empty both when its key is missing (`kind` in the first call) and
// when it is null (`sec` there). The second call gives both a value, and the getters return them.
TEST(Dispatch, GettersSeeTheDecodedValues) {
  tw::cmd::bind("emoji_render", [](const Args& a) -> Result {
    json::object o;
    o["pack"] = a.str("pack");
    o["size"] = a.u32("size");
    o["sec"] = a.opt_u32("sec") ? json::value(*a.opt_u32("sec")) : json::value("none");
    o["kind"] = a.opt_str("kind").value_or("none");
    return o;
  });
  EXPECT_EQ(call("emoji_render", R"({"pack":"p","id":"i","name":"n","size":64,"sec":null})").text(),
            R"(ok:{"pack":"p","size":64,"sec":"none","kind":"none"})");
  EXPECT_EQ(call("emoji_render", R"({"pack":"p","id":"i","name":"n","size":64,"sec":3,"kind":"png"})").text(),
            R"(ok:{"pack":"p","size":64,"sec":3,"kind":"png"})");

  // The window is the third argument of the call, here "quick", and not a key of the JSON. The
  // null cropStart counts as absent, hence "whole".
  tw::cmd::bind("prepare_drag_sequence", [](const Args& a) -> Result {
    return json::value(a.window() + ":" + a.str("path") + ":" + (a.opt_f64("cropStart") ? "crop" : "whole"));
  });
  EXPECT_EQ(call("prepare_drag_sequence", R"({"path":"/a.wav","cropStart":null})", "quick").text(),
            R"(ok:"quick:/a.wav:whole")");

  // The options come as an array, and the single element of [480] is read as `quality`. Leaving
  // `opts` out altogether is an error, as for other required keys.
  tw::cmd::bind("linkdl_start", [](const Args& a) -> Result {
    return json::value(a.start_opts("opts").quality);
  });
  EXPECT_EQ(call("linkdl_start", R"({"key":"k","opts":[480]})").text(), "ok:480");
  EXPECT_EQ(call("linkdl_start", R"({"key":"k"})").text(),
            R"(err:"invalid args `opts` for command `linkdl_start`: command linkdl_start missing required key opts")");

  // For a parameter of raw JSON, null is a value like any other: the key is present, so decoding
  // passes and the body sees the null.
  tw::cmd::bind("footage_data_set", [](const Args& a) -> Result { return json::value(a.json("data").is_null()); });
  EXPECT_EQ(call("footage_data_set", R"({"data":null})").text(), "ok:true");
}

TEST(Dispatch, BodyThatThrowsIsAnsweredWithAFailure) {
  tw::cmd::bind("get_system_fonts", [](const Args&) -> Result { throw std::runtime_error("boom"); });
  // The message of a std::exception is appended to the reply after "panicked:".
  EXPECT_EQ(call("get_system_fonts").text(), R"(err:"command get_system_fonts panicked: boom")");
  // A getter that does not match the table is the body's fault, answered the same way.
  tw::cmd::bind("get_font_styles", [](const Args& a) -> Result { return json::value(a.boolean("family")); });
  // Decoding passes, since `family` is given; the throw comes from asking for it as a boolean
  // inside the body. Only the word "panicked" is checked, so the getter may change its own
  // wording.
  auto r = call("get_font_styles", R"({"family":"Sans"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(json::write(r.v).find("panicked"), std::string::npos) << json::write(r.v);
  // Async: the task answers, the pool goes on.
  tw::cmd::bind("fonts_state", [](const Args&) -> Result { throw 42; });
  // An int carries no what() text, so the reply falls back to "unknown exception".
  EXPECT_EQ(call("fonts_state").text(), R"(err:"command fonts_state panicked: unknown exception")");
  tw::cmd::bind("get_system_fonts", nullptr);
  tw::cmd::bind("get_font_styles", nullptr);
  tw::cmd::bind("fonts_state", nullptr);
}

// A body that words a crash of its work itself: the crash is answered with its prefix, the
// work's own failure as it is.
TEST(Dispatch, WorkThatCrashesIsAnsweredInTheBodysWords) {
  // The three branches of the work end in three ways. A runtime_error gets the prefix, the
  // command's name and its message.
  tw::cmd::bind("sync_sfx_cloud", [](const Args& a) -> Result {
    return tw::cmd::run_work(a, "Async task failed: ", [&a]() -> Result {
      if (a.str("email") == "crash") throw std::runtime_error("boom");
      // bad_alloc is worded as "out of memory", not with its what() text, which differs between
      // standard libraries.
      if (a.str("email") == "oom") throw std::bad_alloc();
      // An error that is returned, not thrown, reaches the caller without the prefix. The empty
      // email used below takes this path.
      return std::unexpected(std::string("Email is empty"));
    });
  });
  EXPECT_EQ(call("sync_sfx_cloud", R"({"email":"crash"})").text(),
            R"(err:"Async task failed: command sync_sfx_cloud panicked: boom")");
  EXPECT_EQ(call("sync_sfx_cloud", R"({"email":"oom"})").text(),
            R"(err:"Async task failed: command sync_sfx_cloud panicked: out of memory")");
  EXPECT_EQ(call("sync_sfx_cloud", R"({"email":""})").text(), R"(err:"Email is empty")");
  tw::cmd::bind("sync_sfx_cloud", nullptr);
}

// bind drops a name that the table lacks, without an error to the binder; is_bound is the way to
// notice it. Nothing needs to be unbound at the end.
TEST(Dispatch, BindingANameOutsideTheTableBindsNothing) {
  tw::cmd::bind("not_a_command", [](const Args&) -> Result { return json::value(1); });
  EXPECT_FALSE(tw::cmd::is_bound("not_a_command"));
  EXPECT_EQ(call("not_a_command").text(), R"(err:"command not_a_command not found")");
}

// Both bodies are bound in the same way, so the thread they run on follows from the command's
// entry in the table. `call` waits for the reply, so both ids have been written by the time they
// are compared.
TEST(Dispatch, SyncRunsOnTheCallerAsyncOnTheTaskPool) {
  auto here = std::this_thread::get_id();
  std::thread::id sync_id, async_id;
  tw::cmd::bind("get_system_fonts", [&](const Args&) -> Result {
    sync_id = std::this_thread::get_id();
    return json::value(nullptr);
  });
  tw::cmd::bind("fonts_catalog", [&](const Args&) -> Result {
    async_id = std::this_thread::get_id();
    return json::value(nullptr);
  });
  call("get_system_fonts");
  call("fonts_catalog");
  EXPECT_EQ(sync_id, here);
  EXPECT_NE(async_id, here);
  tw::cmd::bind("get_system_fonts", nullptr);
  tw::cmd::bind("fonts_catalog", nullptr);
}

TEST(Dispatch, AsyncRepliesComeInTheOrderTheirTasksEnd) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  // The body holds its own copy of the shared future and blocks until `release` is set, which
  // keeps this task from ending first.
  tw::cmd::bind("gpu_free", [gate](const Args&) -> Result {
    gate.wait();
    return json::value("slow");
  });
  tw::cmd::bind("gpu_info", [](const Args&) -> Result { return json::value("fast"); });

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> order;
  // Runs on the threads that finish the tasks, so `order` is touched only under `mu`.
  auto record = [&](bool, tw::cmd::Reply r) {
    std::lock_guard lk(mu);
    order.push_back(std::string(r.value().as_string()));
    cv.notify_all();
  };
  // The slow command is sent first, so the expected order can't come from the order of the calls.
  // If its body ran on this thread, invoke would never return, as the gate opens only further
  // down.
  tw::cmd::invoke("gpu_free", json::object(), "main", record);
  tw::cmd::invoke("gpu_info", json::object(), "main", record);
  {
    std::unique_lock lk(mu);
    // The gate stays shut until the fast reply is recorded. This fixes the order without relying
    // on timing.
    cv.wait(lk, [&] { return order.size() == 1; });
  }
  release.set_value();
  std::unique_lock lk(mu);
  // Both replies must be in before the locals that `record` refers to go away.
  cv.wait(lk, [&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
  tw::cmd::bind("gpu_free", nullptr);
  tw::cmd::bind("gpu_info", nullptr);
}

// The call lacks `id`, so the reply is the decoding error, worded as for a synchronous command,
// and `ran` stays false.
TEST(Dispatch, AsyncDecodingFailsInTheTaskWithoutRunningTheBody) {
  std::atomic<bool> ran{false};
  tw::cmd::bind("subs_srt", [&](const Args&) -> Result {
    ran = true;
    return json::value(nullptr);
  });
  EXPECT_EQ(call("subs_srt").text(),
            R"(err:"invalid args `id` for command `subs_srt`: command subs_srt missing required key id")");
  EXPECT_FALSE(ran.load());
  tw::cmd::bind("subs_srt", nullptr);
}

TEST(Dispatch, DeferredRepliesOfSynchronousCommands) {
  // Replies of one call, in the order they came.
  struct Replies {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> got;
    // The callback keeps a pointer to this object, so the object has to outlive the call's reply.
    tw::cmd::ReplyFn fn() {
      return [this](bool ok, tw::cmd::Reply r) {
        std::lock_guard lk(mu);
        got.push_back((ok ? "ok:" : "err:") + r.to_json());
        cv.notify_all();
      };
    }
    // Returns whatever has come after at most five seconds, so a lost reply shows as a failed
    // comparison and not as a hang. More than n replies are returned too, which lets the
    // comparison catch a surplus one.
    std::vector<std::string> wait_for(std::size_t n) {
      std::unique_lock lk(mu);
      cv.wait_for(lk, std::chrono::seconds(5), [&] { return got.size() >= n; });
      return got;
    }
  };

  // Taken, then finished from another thread after the call has returned; a second finish and
  // the body's own value are ignored.
  std::optional<tw::cmd::Later> held;
  tw::cmd::bind("get_system_fonts", [&](const Args& a) -> Result {
    // Moving the reply into `held` lets it outlive the body, so the call stays open after invoke
    // returns.
    held.emplace(a.defer());
    return json::value("ignored");
  });
  Replies one;
  tw::cmd::invoke("get_system_fonts", json::object(), "main", one.fn());
  ASSERT_TRUE(held.has_value());
  // The body has returned "ignored" by now, yet no reply came: once the reply is taken, a returned
  // value no longer answers the call.
  EXPECT_TRUE(one.got.empty());
  EXPECT_FALSE(held->finished());
  std::thread([&] {
    held->finish(json::value("late"));
    held->finish(json::value("again"));
  }).join();
  EXPECT_TRUE(held->finished());
  // Dropping a reply that was already finished adds nothing, so the list below still holds "late"
  // alone.
  held.reset();
  EXPECT_EQ(one.wait_for(1), (std::vector<std::string>{R"(ok:"late")"}));

  // Taken and dropped without a finish: a failure, never a silent hang.
  tw::cmd::bind("get_system_fonts", [](const Args& a) -> Result {
    (void)a.defer();
    return tw::cmd::deferred();
  });
  EXPECT_EQ(call("get_system_fonts").text(), R"(err:"command get_system_fonts dropped its reply")");

  // An error returned after taking the reply answers at once.
  tw::cmd::bind("get_system_fonts", [&](const Args& a) -> Result {
    held.emplace(a.defer());
    return std::unexpected(std::string("no"));
  });
  EXPECT_EQ(call("get_system_fonts").text(), R"(err:"no")");
  // The returned error has already answered the call, so this finish must do nothing; `call` would
  // report a second answer as a test failure.
  held->finish(json::value(1));
  held.reset();

  // Work on the pool: the caller's thread is free at once, the reply comes when the work ends.
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto caller = std::this_thread::get_id();
  std::thread::id worker;
  tw::cmd::bind("get_system_fonts", [&](const Args& a) -> Result {
    // The gate is captured by value for the pool's thread, while `worker` is written through a
    // reference and read only after the reply has come.
    return tw::cmd::finish_on_pool(a, [&, gate]() -> Result {
      worker = std::this_thread::get_id();
      gate.wait();
      return json::value("done");
    });
  });
  Replies slow;
  tw::cmd::invoke("get_system_fonts", json::object(), "main", slow.fn());
  // The pool's work is still held at the gate, so an answer here shows that the caller's thread
  // isn't blocked by it.
  EXPECT_EQ(call("dev_build").text(), "ok:false");
  EXPECT_TRUE(slow.got.empty());
  release.set_value();
  EXPECT_EQ(slow.wait_for(1), (std::vector<std::string>{R"(ok:"done")"}));
  EXPECT_NE(worker, caller);

  // A throw in the pool's work is a failure of the call.
  tw::cmd::bind("get_system_fonts", [](const Args& a) -> Result {
    return tw::cmd::finish_on_pool(a, []() -> Result { throw std::runtime_error("boom"); });
  });
  // The wording is the same as for a throw in the body itself, so the caller can't tell where the
  // work ran.
  EXPECT_EQ(call("get_system_fonts").text(), R"(err:"command get_system_fonts panicked: boom")");
  tw::cmd::bind("get_system_fonts", nullptr);
}

}  // namespace
