// Late-bound slots: what an empty one answers, what a copy holds, and a function that fills its
// own slot again while it runs.
#include "core/slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using tw::core::Slot;

TEST(Slot, EmptyAnswersTheFallbackOrAValueInitialisedResult) {
  Slot<bool(int)> check;
  Slot<std::optional<int>()> probe;
  Slot<void(std::string)> sink;
  EXPECT_FALSE(check);
  EXPECT_FALSE(check(1));
  EXPECT_TRUE(check.call_or(true, 1));
  EXPECT_EQ(probe(), std::nullopt);
  sink("nothing happens");

  check = [](int n) { return n > 2; };
  EXPECT_TRUE(check);
  EXPECT_FALSE(check.call_or(true, 1));
  EXPECT_TRUE(check(3));
  check.set(nullptr);
  EXPECT_FALSE(check);
  EXPECT_TRUE(check.call_or(true, 1));
}

TEST(Slot, ACopyHoldsTheFunctionOfThatMoment) {
  Slot<int()> a;
  a = [] { return 1; };
  Slot<int()> b = a;
  a = [] { return 2; };
  EXPECT_EQ(b(), 1);
  EXPECT_EQ(a(), 2);
  b = a;
  EXPECT_EQ(b(), 2);
}

TEST(Slot, AFunctionMayFillItsOwnSlotWhileOthersCallIt) {
  Slot<int()> s;
  std::atomic<int> generation{0};
  std::function<int()> next = [&] {
    int g = ++generation;
    // Runs with no lock of the slot held: filling it again from inside does not block.
    if (g < 1000) s.set(next);
    return g;
  };
  s.set(next);
  std::vector<std::thread> ts;
  std::atomic<int> calls{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 300; ++k)
        if (s() > 0) ++calls;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(calls, 1200);
}

}  // namespace
