// The task pool: reuse of idle threads, the cap, blocking tasks, failures inside tasks.
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tw::tasks::Pool;

TEST(Tasks, IdleThreadIsReused) {
  Pool p(8);
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> ran{false};
    p.spawn([&] { ran = true; });
    p.wait_idle();
    EXPECT_TRUE(ran.load());
  }
  EXPECT_EQ(p.threads(), 1u);
}

TEST(Tasks, BlockingTasksStartThreadsUpToTheCapThenWait) {
  Pool p(3);
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, finished = 0;
  std::promise<void> release;
  auto gate = release.get_future().share();
  for (int i = 0; i < 7; ++i)
    p.spawn([&, gate] {
      {
        std::lock_guard lk(mu);
        most = std::max(most, ++running);
        cv.notify_all();
      }
      gate.wait();
      std::lock_guard lk(mu);
      --running;
      ++finished;
    });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return running == 3; });
  }
  EXPECT_EQ(p.threads(), 3u);
  EXPECT_EQ(p.pending(), 7u);
  release.set_value();
  p.wait_idle();
  EXPECT_EQ(finished, 7);
  EXPECT_EQ(most, 3);
  EXPECT_EQ(p.pending(), 0u);
}

TEST(Tasks, TasksMayWaitOnEachOther) {
  Pool p(4);
  std::promise<int> first;
  auto f = first.get_future().share();
  std::atomic<int> got{0};
  p.spawn([f, &got] { got = f.get() + 1; });
  p.spawn([&first] { first.set_value(41); });
  p.wait_idle();
  EXPECT_EQ(got.load(), 42);
}

// Past the threads started at once, tasks that wait for each other still get threads of their
// own, one by one while the queue stands still, up to the cap.
TEST(Tasks, BeyondTheFirstThreadsAStandingQueueGetsMore) {
  Pool p(6, std::chrono::seconds(10), 2);
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, most = 0, running = 0;
  for (int i = 0; i < 6; ++i)
    p.spawn([&] {
      std::unique_lock lk(mu);
      most = std::max(most, ++running);
      ++arrived;
      cv.notify_all();
      cv.wait(lk, [&] { return arrived == 6; });
      --running;
    });
  p.wait_idle();
  EXPECT_EQ(arrived, 6);
  EXPECT_EQ(most, 6);
  EXPECT_EQ(p.threads(), 6u);
}

// One lane's blocked tasks hold no more than its share of the threads; the rest wait in the lane,
// in their order, while a task of another lane starts at once, even with every thread of the
// first lane busy and far more of them queued than the pool has threads.
TEST(Tasks, OneLaneHoldsItsShareAndAnotherStartsBesideIt) {
  Pool p(64, std::chrono::seconds(10), 4, 4);
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0;
  std::vector<int> order;
  std::promise<void> release;
  auto gate = release.get_future().share();
  for (int i = 0; i < 200; ++i)
    p.spawn("slow", [&, gate, i] {
      {
        std::lock_guard lk(mu);
        most = std::max(most, ++running);
        order.push_back(i);
        cv.notify_all();
      }
      gate.wait();
      std::lock_guard lk(mu);
      --running;
    });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return running == 4; });
  }
  EXPECT_EQ(p.pending(), 200u);
  // The quick one runs while every slow one still waits for the gate.
  std::promise<void> quick;
  p.spawn("quick", [&quick] { quick.set_value(); });
  quick.get_future().wait();
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(running, 4);
    EXPECT_EQ(order.size(), 4u);
  }
  release.set_value();
  p.wait_idle();
  EXPECT_EQ(most, 4);
  ASSERT_EQ(order.size(), 200u);
  // The lane's first four ran first; every task ran once.
  std::sort(order.begin(), order.begin() + 4);
  EXPECT_EQ(order[3], 3);
  std::sort(order.begin(), order.end());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(p.pending(), 0u);
}

// With every thread of the cap held by lanes whose tasks hang, a lane with nothing running still
// gets a thread, beyond the cap and up to the hard cap, and its later tasks follow on it; the
// hanging lanes' queued tasks take none of those threads.
TEST(Tasks, ALaneWithNothingRunningRunsBesideACapOfHangingTasks) {
  Pool p(8, std::chrono::seconds(10), 8, 4, 16);
  std::mutex mu;
  std::condition_variable cv;
  int hanging = 0, quick = 0, stuck = 0;
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto hang = [&, gate](int& count) {
    return [&, gate] {
      {
        std::lock_guard lk(mu);
        ++count;
        cv.notify_all();
      }
      gate.wait();
    };
  };
  auto wait_for = [&](auto done) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), done);
  };
  // Two lanes of ten, four of each at once: the cap.
  for (int lane = 0; lane < 2; ++lane)
    for (int i = 0; i < 10; ++i) p.spawn("slow" + std::to_string(lane), hang(hanging));
  ASSERT_TRUE(wait_for([&] { return hanging == 8; }));
  for (int lane = 0; lane < 6; ++lane)
    for (int i = 0; i < 3; ++i)
      p.spawn("quick" + std::to_string(lane), [&] {
        std::lock_guard lk(mu);
        ++quick;
        cv.notify_all();
      });
  ASSERT_TRUE(wait_for([&] { return quick == 18; })) << quick << " quick tasks ran";
  // Lanes of one task that hangs each: as many run as the hard cap leaves room for.
  for (int lane = 0; lane < 20; ++lane) p.spawn("stuck" + std::to_string(lane), hang(stuck));
  ASSERT_TRUE(wait_for([&] { return stuck == 8; }));
  EXPECT_LE(p.threads(), 16u);
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(hanging, 8);
  }
  EXPECT_EQ(p.pending(), 20u + 20u);
  release.set_value();
  p.wait_idle();
  EXPECT_EQ(hanging, 20);
  EXPECT_EQ(stuck, 20);
  EXPECT_EQ(p.pending(), 0u);
}

TEST(Tasks, AFailingTaskDoesNotStopThePool) {
  Pool p(1);
  p.spawn([] { throw std::runtime_error("task failure for the test"); });
  std::atomic<bool> ran{false};
  p.spawn([&] { ran = true; });
  p.wait_idle();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(p.threads(), 1u);
}

TEST(Tasks, IdleThreadsLeaveAfterTheKeepAlive) {
  Pool p(4, std::chrono::milliseconds(1));
  p.spawn([] {});
  p.wait_idle();
  while (p.threads() != 0) std::this_thread::yield();
  // A new task after that starts a thread again.
  std::atomic<bool> ran{false};
  p.spawn([&] { ran = true; });
  p.wait_idle();
  EXPECT_TRUE(ran.load());
}

TEST(Tasks, DestroyingThePoolFinishesQueuedTasks) {
  std::atomic<int> n{0};
  {
    Pool p(1);
    for (int i = 0; i < 50; ++i) p.spawn([&] { ++n; });
  }
  EXPECT_EQ(n.load(), 50);
}

TEST(Tasks, EveryIndexOnceOnSeveralThreadsAndAFailureComesBack) {
  struct Case {
    std::size_t n, grain;
    unsigned helpers;
  } cases[] = {{0, 4, 3}, {1, 4, 3}, {1000, 7, 3}, {1000, 1, 8}, {1000, 64, 0}, {5, 1000, 3}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> calls(c.n);
    tw::tasks::for_each_index(c.n, c.grain, c.helpers, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(calls[i].load(), 1) << i << " of " << c.n;
  }
  std::atomic<int> done{0};
  EXPECT_THROW(tw::tasks::for_each_index(100, 1, 3,
                                         [&](std::size_t i) {
                                           if (i == 42) throw std::runtime_error("boom");
                                           ++done;
                                         }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 99);  // the others still ran, and had all ended before the throw
}

}  // namespace
