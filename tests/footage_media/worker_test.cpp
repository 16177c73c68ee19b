// The preparation worker's choices and its writing of results, over a state of its own: the
// order of thumb jobs, queues and the whole-library pass, the counters, the cache-full stop, and
// what a result changes; and the page's queue edits.
#include "footage/cache.h"
#include "footage/media/queue.h"
#include "footage/media/worker.h"

#include "support/temp_tree.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::footage;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Drives the worker's two halves by hand: choose_work picks a cycle and marks it as running,
// finish_job writes its result. No service and no thread take part, so a job stays running until
// the test finishes it, and several can overlap in a fixed order.
struct Worker : ::testing::Test {
  tw::test::TempTree t;
  FootState st;
  // Read once, so the ages the tests set are exact and do not depend on how fast they run.
  Clock::time_point now = Clock::now();

  void SetUp() override {
    st.data_dir = t.root;
    st.cache_dir = t.root / "cache";
    for (auto d : kCacheDirs) t.mkdir(fs::path("cache") / d);
    st.conf.cache_limit = 1000;
  }
  // Looks the item up again after the insert, so that edits through the reference reach the stored
  // one. Neither ready nor with a poster unless the test says so; mtime sets its place in the
  // pass.
  FootItem& item(const std::string& id, std::uint64_t mtime = 0, bool ready = false) {
    FootItem it;
    it.id = it.name = id;
    it.path = (t.root / (id + ".mov")).string();
    it.mtime = mtime;
    it.ready = ready;
    st.items.insert(it);
    return *st.items.find_mut(id);
  }
  // A ready video that can be shown (its original plays).
  FootItem& shown(const std::string& id, std::uint64_t mtime = 0) {
    FootItem& it = item(id, mtime, true);
    it.play_original = true;
    return it;
  }
  // Not a mere look: each call may take entries off the queues, mark an item busy and move the
  // counters, so calling it twice can start two jobs.
  Cycle choose() { return choose_work(st, now); }
  // The job of the next cycle, finished successfully with an empty reply.
  std::pair<std::string, PreviewKind> next() {
    Cycle c = choose();
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(c.what, Cycle::What::job);
    // A basic reply of an original the page plays as it is: the item can be shown.
    json::object reply;
    // Without this the item would be ready but have nothing to play, and with the whole library on
    // the pass would choose its basic run again.
    if (c.job.kind == PreviewKind::basic) reply["play_original"] = true;
    finish_job(st, c.job, reply, Failure::real);
    return {c.job.id, c.job.kind};
  }
};

using Job = std::pair<std::string, PreviewKind>;

}  // namespace

TEST_F(Worker, ShownItemsLeaveItIdleWithoutTheWholeLibrary) {
  shown("a");
  shown("b").still = true;
  EXPECT_EQ(choose().what, Cycle::What::idle);
  // Only the whole-library switch makes the pass go on to the extras of items that can be shown
  // already.
  st.conf.all = true;
  EXPECT_EQ(next(), Job("a", PreviewKind::scrub));
}

TEST_F(Worker, NotReadyFirstNewestFirst) {
  st.conf.all = true;
  // The newest of the three, yet it comes last: readiness counts before age.
  shown("ready", 900);
  item("old", 100);
  item("new", 200);
  EXPECT_EQ(next(), Job("new", PreviewKind::basic));
  EXPECT_EQ(next(), Job("old", PreviewKind::basic));
  EXPECT_EQ(next(), Job("ready", PreviewKind::scrub));
}

TEST_F(Worker, ThumbsHoldTheExtrasBackForThirtySeconds) {
  st.conf.all = true;
  shown("ready", 5);
  item("fresh");
  st.thumbs_at = now - std::chrono::seconds(10);
  EXPECT_EQ(next(), Job("fresh", PreviewKind::basic));
  EXPECT_EQ(choose().what, Cycle::What::idle) << "only not-ready items while the hold lasts";
  // Just past the 30 s hold. The other item is ready by now and lacks a scrub too, but its mtime
  // is 0 against 5, so this one goes first.
  st.thumbs_at = now - std::chrono::seconds(31);
  EXPECT_EQ(next(), Job("ready", PreviewKind::scrub));
}

TEST_F(Worker, ExtrasOfAReadyItem) {
  st.conf.all = true;
  item("a", 0, true);  // no original to play, no preview: basic again
  EXPECT_EQ(next(), Job("a", PreviewKind::basic));
  FootItem* a = st.items.find_mut("a");
  // The reply in next() has just set this flag. Cleared, with a preview given, the item plays a
  // copy.
  a->play_original = false;  // a copy plays instead
  a->preview = "/p.mp4";
  EXPECT_EQ(next(), Job("a", PreviewKind::scrub));
  st.items.find_mut("a")->scrub = Scrub{};
  EXPECT_EQ(next(), Job("a", PreviewKind::view));
  st.failed_kinds.insert({"a", PreviewKind::view});
  // With no view present, the recorded failure alone keeps the job from being chosen.
  st.items.find_mut("a")->view.clear();
  EXPECT_EQ(choose().what, Cycle::What::idle) << "a failed view is not tried again";
}

TEST_F(Worker, PrepareQueueDrops) {
  shown("still_ready").still = true;
  item("failed").err = "cloud";
  st.prepare_attempted.insert("failed");
  item("fresh").poster = "/p.webp";  // its poster made already
  // One call runs through all four: an id without an item, a still that is ready, an item in error
  // already tried from the queue, and at last one that is due.
  st.prepare_queue = {"gone", "still_ready", "failed", "fresh"};
  Cycle c = choose();
  EXPECT_EQ(c.job.id, "fresh");
  EXPECT_TRUE(st.prepare_queue.empty());
  // Noted when the job is taken, not when it ends, so a failure finds the mark already set.
  EXPECT_TRUE(st.prepare_attempted.contains("fresh"));
}

TEST_F(Worker, AFailedBasicIsRetriedOnceFromTheFront) {
  item("a");
  Cycle c = choose();
  finish_job(st, c.job, std::unexpected(std::string("probe: bad")), Failure::real);
  EXPECT_EQ(st.items.find("a")->err, "probe: bad");
  EXPECT_EQ(choose().what, Cycle::What::idle) << "an item in error leaves the pass";
  // With true the ids go to the front of the queue, which takes an item in error that the pass
  // skips. The first failure came from the pass and did not use up this one try.
  queue_prepare(st, {"a"}, true);
  c = choose();
  ASSERT_EQ(c.what, Cycle::What::job);
  finish_job(st, c.job, std::unexpected(std::string("probe: bad")), Failure::real);
  queue_prepare(st, {"a"}, true);
  EXPECT_EQ(choose().what, Cycle::What::idle) << "once per run from the queue";
  // With false the error is cleared and the item left to the pass, so the limit of one try from
  // the queue does not apply.
  queue_prepare(st, {"a"}, false);
  EXPECT_EQ(st.items.find("a")->err, "");
  EXPECT_EQ(choose().job.id, "a") << "asked again in the background: the pass takes it";
}

TEST_F(Worker, TransientFailuresChangeNothing) {
  item("a");
  Cycle c = choose();
  // The job counts as done and the item is freed, but no error is written, so the pass picks the
  // same item again.
  auto changed = finish_job(st, c.job, std::unexpected(std::string("exited")), Failure::transient);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(st.items.find("a")->err, "");
  EXPECT_EQ(st.prep_done, 1u);
  EXPECT_FALSE(st.busy_keys.contains("a"));
  EXPECT_EQ(choose().job.id, "a");
}

TEST_F(Worker, LoopQueue) {
  shown("a");
  // This sheet is on disk, so the request for b is dropped, as is the one for the still. The sheet
  // of c is named in the item but missing from disk, which counts as not made.
  shown("b").loop = Loop{t.write("cache/loop/b.webp", "x").string(), 4, 2, 8, 6, 8};
  shown("c").loop = Loop{(t.root / "cache/loop/gone.webp").string(), 4, 2, 8, 6, 8};
  shown("d").still = true;
  queue_loops(st, {"d", "b", "c", "a"});
  EXPECT_EQ(next(), Job("c", PreviewKind::loop)) << "a sheet deleted from disk is made again";
  EXPECT_EQ(next(), Job("a", PreviewKind::loop));
  EXPECT_EQ(choose().what, Cycle::What::idle);
  // A recorded failure holds a loop back even when the page asks for it again.
  st.failed_kinds.insert({"a", PreviewKind::loop});
  queue_loops(st, {"a"});
  EXPECT_EQ(choose().what, Cycle::What::idle);
}

TEST_F(Worker, CountersOfAStretch) {
  for (auto id : {"a", "b", "c", "d"}) item(id);
  // With a poster in place the queue goes straight to the basic run and does not ask for a poster
  // first.
  st.items.find_mut("c")->poster = "/c.webp";
  st.prepare_queue = {"c"};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;
  for (int i = 0; i < 4; ++i) {
    Cycle c = choose();
    ASSERT_EQ(c.what, Cycle::What::job);
    // Read while the job runs: done moves only when a job finishes. Item c is both in the queue
    // and among the not-ready items, and the total is still 4, not 5.
    starts.emplace_back(st.prep_done, st.prep_total);
    EXPECT_EQ(st.prep_current, c.job.id);
    EXPECT_TRUE(st.busy_keys.contains(c.job.id));
    finish_job(st, c.job, json::object{}, Failure::real);
  }
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(starts, (std::vector<P>{{0, 4}, {1, 4}, {2, 4}, {3, 4}})) << "the queued one is counted once";
  Cycle idle = choose();
  EXPECT_EQ(idle.what, Cycle::What::idle);
  // Reported by the first idle cycle after work and by that one alone; the counters are back at
  // zero then.
  EXPECT_TRUE(idle.stretch_ended);
  EXPECT_EQ(st.prep_done + st.prep_total, 0u);
  EXPECT_FALSE(choose().stretch_ended);
}

TEST_F(Worker, SeveralJobsAtOnce) {
  // The falling times fix the order of the pass as a, b, c, d.
  for (auto [id, mtime] : {std::pair{"a", 4}, {"b", 3}, {"c", 2}, {"d", 1}}) item(id, mtime);
  std::vector<Cycle> started;
  for (int i = 0; i < 2; ++i) {
    started.push_back(choose());
    ASSERT_EQ(started.back().what, Cycle::What::job);
    EXPECT_EQ(std::pair(st.prep_done, st.prep_total), std::pair(std::uint64_t(0), std::uint64_t(4)));
  }
  // Two jobs run and two items are left, yet the pass takes no third. The answer is wait and not
  // idle, since the stretch is still open.
  EXPECT_EQ(choose().what, Cycle::What::wait) << "the pass leaves a place for what the page asks for";
  st.items.find_mut("c")->poster = "/c.webp";
  // The request from the page gets the third place, and the total stays at 4 because c was counted
  // already.
  queue_prepare(st, {"c"}, true);
  started.push_back(choose());
  EXPECT_EQ(started[0].job.id, "a");
  EXPECT_EQ(started[2].job.id, "c");
  EXPECT_EQ(st.prep_current, "c");
  EXPECT_EQ(st.prep_total, 4u);

  // Every slot taken: a thumb that needs a request waits at the front, one already made is
  // answered; the stretch goes on.
  t.write("cache/posters/have.webp", "p");
  // The first has its poster on disk and can be answered without a slot; the second needs a
  // request and has to stay.
  st.thumb_queue = {{"have", "/a/have.mov"}, {"want", "/a/want.mov"}};
  Cycle full = choose();
  EXPECT_EQ(full.what, Cycle::What::wait);
  EXPECT_EQ(full.answered.size(), 1u);
  ASSERT_EQ(st.thumb_queue.size(), 1u);
  EXPECT_EQ(st.prep_total, 4u);

  // Ends b while a and c go on, which frees one slot of three.
  finish_job(st, started[1].job, json::object{}, Failure::real);
  EXPECT_EQ(st.prep_current, "c") << "a job still running is named";
  EXPECT_EQ(choose().what, Cycle::What::thumb) << "a freed slot goes to the thumb first";
  EXPECT_EQ(choose().what, Cycle::What::wait);
  // Stands for the thumb's end. With a and c still running there is room for d.
  st.thumbs_current.clear();
  Cycle d = choose();
  ASSERT_EQ(d.what, Cycle::What::job);
  EXPECT_EQ(d.job.id, "d");
  // Only b has finished, so done is 1 although four jobs have been started.
  EXPECT_EQ(std::pair(st.prep_done, st.prep_total), std::pair(std::uint64_t(1), std::uint64_t(4)));
  // The pointers into the vector stay valid because nothing is added to it any more.
  for (const Cycle* c : {&started[0], &started[2], &d}) {
    EXPECT_NE(choose().what, Cycle::What::idle) << "not idle while jobs run";
    finish_job(st, c->job, json::object{}, Failure::real);
  }
  EXPECT_EQ(st.prep_done, 4u);
  Cycle idle = choose();
  EXPECT_EQ(idle.what, Cycle::What::idle);
  EXPECT_TRUE(idle.stretch_ended);
}

TEST_F(Worker, OneLongExtraAtOnceAndNoJobTwice) {
  st.conf.all = true;
  shown("a", 2);
  shown("b", 1);
  item("c").poster = "/c.webp";
  EXPECT_EQ(choose().job.id, "c") << "not ready first";
  Cycle scrub = choose();
  EXPECT_EQ(scrub.job, (PrepJob{"a", st.items.find("a")->path, PreviewKind::scrub}));
  // Two of the three slots are in use, so it is not the number of jobs that holds this one back.
  EXPECT_EQ(choose().what, Cycle::What::wait) << "b's scrub waits for a's although a slot is free";
  queue_prepare(st, {"c"}, true);
  // The queue entry is dropped, not kept for later: the running job will give the result asked
  // for.
  EXPECT_EQ(choose().what, Cycle::What::wait) << "c's job runs already";
  EXPECT_TRUE(st.prepare_queue.empty());
  finish_job(st, scrub.job, std::unexpected(std::string("probe: bad")), Failure::real);
  Cycle next = choose();
  // After a real failure the scrub of a is not repeated, although a is the newer item. The end of
  // that job is also what lets the next scrub start.
  EXPECT_EQ(next.job.id, "b");
  EXPECT_EQ(next.job.kind, PreviewKind::scrub);
}

TEST_F(Worker, PostersOfAskedItemsComeFirst) {
  item("a", 1);
  item("b", 2);
  item("c", 3);  // newest, but not asked for
  item("shown", 4).poster = "/shown.webp";
  // The order asked for is kept and mtime plays no part: a comes before b although b is newer.
  queue_prepare(st, {"a", "shown", "b"}, true);
  st.thumb_queue = {{"chosen", "/a/chosen.mov"}};
  EXPECT_EQ(choose().thumb.id, "chosen") << "the posters of chosen files before all";
  Cycle a = choose();
  ASSERT_EQ(a.what, Cycle::What::thumb);
  EXPECT_TRUE(a.of_item);
  EXPECT_EQ(a.thumb.id, "a");
  EXPECT_EQ(a.poster, (st.cache_dir / "posters" / "a.webp").string());
  EXPECT_EQ(choose().thumb.id, "b");
  EXPECT_EQ(st.prep_total, 0u) << "posters leave the counters alone";
  // The chosen file and the posters of a and b fill all three slots.
  EXPECT_EQ(choose().what, Cycle::What::wait);
  // The posters being made, the queue's basic runs wait in their places.
  st.thumbs_current.erase("chosen");
  Cycle shown = choose();
  // This item has its poster, so its basic run passes the two ids that still wait for theirs; they
  // keep their places in the queue.
  EXPECT_EQ(shown.job, (PrepJob{"shown", st.items.find("shown")->path, PreviewKind::basic}));
  EXPECT_EQ(st.prepare_queue, (std::deque<std::string>{"a", "b"}));
  st.thumbs_current.erase("a");
  Cycle next = choose();
  // The item's poster field is still empty here, so it is the attempt that is remembered, not the
  // result.
  EXPECT_EQ(next.job.id, "a") << "once a's poster is made, its basic run; not its poster again";
  EXPECT_EQ(next.job.kind, PreviewKind::basic);
  // An item whose basic run the pass took before the page asked gets its poster beside it.
  st.thumbs_current.clear();
  finish_job(st, shown.job, json::object{}, Failure::real);
  finish_job(st, next.job, json::object{}, Failure::real);
  // Clears the way for the pass, which takes c as the newest item not ready.
  st.prepare_queue.clear();
  Cycle c = choose();
  ASSERT_EQ(c.job.id, "c");
  queue_prepare(st, {"c"}, true);
  // Two jobs for one item may overlap when one is its poster. Had c a poster already, the request
  // would just be dropped.
  Cycle beside = choose();
  EXPECT_TRUE(beside.of_item);
  EXPECT_EQ(beside.thumb.id, "c");
}

TEST_F(Worker, ALaterAskGoesBeforeThePostersOfAnEarlierOne) {
  item("a");
  item("b");
  item("c").poster = "/c.webp";  // its poster made, its preparation not
  queue_prepare(st, {"a", "b"}, true);
  Cycle a = choose();
  ASSERT_TRUE(a.of_item);
  EXPECT_EQ(a.thumb.id, "a");
  // Goes to the front, before a and b, which are both still queued. The poster of a is running and
  // is not interrupted.
  queue_prepare(st, {"c"}, true);
  Cycle c = choose();
  ASSERT_EQ(c.what, Cycle::What::job);
  EXPECT_EQ(c.job.id, "c") << "the latest ask first";
  EXPECT_EQ(choose().thumb.id, "b") << "then the earlier ask's posters";
}

TEST_F(Worker, ALoopAskedWhileItsItemIsBusyWaitsForIt) {
  st.conf.all = true;
  shown("a");
  Cycle scrub = choose();
  ASSERT_EQ(scrub.job.kind, PreviewKind::scrub);
  queue_loops(st, {"a"});
  EXPECT_EQ(choose().what, Cycle::What::wait);
  // Unlike a basic run asked for twice, the running scrub does not give what was asked, so the
  // entry must stay in the queue.
  EXPECT_EQ(st.loop_queue, (std::deque<std::string>{"a"})) << "it waits in its place";
  finish_job(st, scrub.job, json::object{}, Failure::real);
  Cycle loop = choose();
  ASSERT_EQ(loop.what, Cycle::What::job);
  EXPECT_EQ(loop.job, (PrepJob{"a", st.items.find("a")->path, PreviewKind::loop}));
}

TEST_F(Worker, TheCacheFullStop) {
  st.conf.all = true;
  shown("a");
  // Reaching the limit exactly already counts as full.
  st.cache_bytes = st.conf.cache_limit;
  EXPECT_EQ(choose().what, Cycle::What::idle);
  // The stop happens inside choose_work, when only an extra is left to do: it switches the whole
  // library off, sets the full mark and saves the settings in the data folder.
  EXPECT_FALSE(st.conf.all);
  EXPECT_TRUE(st.full);
  EXPECT_TRUE(fs::exists(t.root / "footage.json"));
  // Switching it on again clears the mark without freeing any space; the limit is still reached
  // for the job that follows.
  set_prepare_all(st, true);
  EXPECT_FALSE(st.full);
  // A not-ready item is still prepared at the limit.
  item("b");
  Cycle c = choose();
  ASSERT_EQ(c.what, Cycle::What::job);
  EXPECT_EQ(c.job.id, "b");
  EXPECT_EQ(c.job.kind, PreviewKind::basic);
  // A basic run chosen at the limit does not trigger the stop, so the switch stays on.
  EXPECT_TRUE(st.conf.all);
}

TEST_F(Worker, ThumbJobsComeFirst) {
  item("x");
  t.write("cache/posters/have.webp", "p");
  st.thumb_queue = {{"have", "/a/have.mov"}, {"want", "/a/want.mov"}};
  Cycle c = choose();
  ASSERT_EQ(c.what, Cycle::What::thumb);
  // One cycle passes over the poster that exists, reporting it as answered, and goes on to the one
  // that has to be made.
  EXPECT_EQ(c.thumb.id, "want");
  EXPECT_TRUE(st.thumbs_current.contains("want"));
  ASSERT_EQ(c.answered.size(), 1u);
  EXPECT_EQ(c.answered[0], (json::object{{"path", "/a/have.mov"}, {"id", "have"},
                                          {"poster", (st.cache_dir / "posters" / "have.webp").string()}, {"err", ""}}));
  EXPECT_EQ(st.prep_total, 0u) << "thumbs leave the counters alone";
}

TEST_F(Worker, ResultsWrittenIntoTheItem) {
  item("a");
  Cycle c = choose();
  // Erased between the choice and the result, as when an item is removed while its job runs.
  st.items.erase("a");
  auto changed = finish_job(st, c.job, json::object{{"w", 8}}, Failure::real);
  EXPECT_TRUE(changed.empty()) << "an item removed meanwhile is not sent";
  EXPECT_TRUE(st.index_dirty);

  FootItem& b = item("b", 0, true);
  b.preview = "/p.mp4";
  // Five bytes on disk, which is the amount the cache counter must grow by once the reply names
  // this file.
  std::string sheet = t.write("cache/scrub/b.webp", "12345").string();
  st.conf.all = true;
  c = choose();
  ASSERT_EQ(c.job.kind, PreviewKind::scrub);
  st.cache_bytes = 0;
  changed = finish_job(st, c.job, json::parse(R"({"scrub":{"sheet":")" + sheet + R"(","n":4}})")->as_object(),
                       Failure::real);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].scrub->n, 4u);
  EXPECT_EQ(st.cache_bytes, 5u);
  c = choose();
  ASSERT_EQ(c.job.kind, PreviewKind::view);
  // The word alone does not make a failure transient: the last argument does. As a real failure it
  // is remembered for this item and kind, and does not become the item's error.
  finish_job(st, c.job, std::unexpected(std::string("timeout")), Failure::real);
  EXPECT_TRUE(st.failed_kinds.contains({"b", PreviewKind::view}));
  EXPECT_EQ(st.items.find("b")->err, "") << "a failed view leaves the item as it was";
}

TEST(FootMediaQueue, Edits) {
  tw::test::TempTree t;
  FootState st;
  st.data_dir = t.root;
  FootItem it;
  it.id = "a";
  st.items.insert(it);
  st.prepare_queue = {"x", "b"};
  queue_prepare(st, {"a", "b", "c"}, true);
  // The new ids go in front in the order given, and b, queued before, moves up without being
  // doubled.
  EXPECT_EQ(st.prepare_queue, (std::deque<std::string>{"a", "b", "c", "x"}));
  EXPECT_TRUE(st.used.contains("a"));
  EXPECT_FALSE(st.used.contains("c")) << "an id without an item is not touched";
  EXPECT_TRUE(st.index_dirty);

  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back("id" + std::to_string(i));
  queue_prepare(st, many, true);
  // The cap of 300 cuts the end, so the first ids of the latest request stay and the four queued
  // earlier fall out.
  ASSERT_EQ(st.prepare_queue.size(), 300u);
  EXPECT_EQ(st.prepare_queue.front(), "id0");
  EXPECT_EQ(st.prepare_queue.back(), "id299");

  std::vector<std::string> loops;
  for (int i = 0; i < 100; ++i) loops.push_back("L" + std::to_string(i));
  queue_loops(st, loops);
  // Loops keep the other end: of 100 ids the last 40 stay, L60 to L99.
  ASSERT_EQ(st.loop_queue.size(), 40u);
  EXPECT_EQ(st.loop_queue.front(), "L60");
  EXPECT_EQ(st.loop_queue.back(), "L99");

  st.failed_kinds.insert({"a", PreviewKind::scrub});
  st.full = true;
  set_prepare_all(st, false);
  EXPECT_FALSE(st.full);
  // Switching off keeps the recorded failures. Only switching on forgets them, which gives every
  // failed kind another try.
  EXPECT_EQ(st.failed_kinds.size(), 1u);
  set_prepare_all(st, true);
  EXPECT_TRUE(st.failed_kinds.empty());
}
