/*
 * Exercises MemoryBudget with shares that fit, shares that must wait, a share that can never fit,
 * and a closed budget. Reserves that block run on std::async threads: a wait_for that times out
 * shows the call still waiting, and a ready future afterwards shows that a release or a close
 * ended the wait.
 */
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(MemoryBudget, ASmallShareGoesWhileALargeOneWaitsForItsRoom) {
  MemoryBudget budget(100);
  auto held = budget.reserve(60);
  ASSERT_TRUE(held);
  // 50 does not fit beside the 60 held: it waits.
  auto large = std::async(std::launch::async, [&] { return budget.reserve(50).has_value(); });
  EXPECT_EQ(large.wait_for(200ms), std::future_status::timeout);
  // Smaller shares that fit go at once, however long the large one has waited.
  for (int i = 0; i < 3; ++i) {
    // Destroyed at the end of each pass, so usage goes from 60 to 70 and back, never adding up to
    // 90.
    auto small = budget.reserve(10);
    ASSERT_TRUE(small);
  }
  EXPECT_EQ(budget.in_use(), 60u);
  {
    // Moving the share into a local that dies at the closing brace gives back the 60, leaving room
    // for the 50.
    auto gone = std::move(*held);
  }
  ASSERT_EQ(large.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(large.get());
  // The worker kept only has_value(), so its share of 50 was already released there.
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, RefusesAShareLargerThanTheWholeBudgetAtOnce) {
  MemoryBudget budget(100);
  auto held = budget.reserve(100);
  ASSERT_TRUE(held);
  // Must answer on this thread although the budget is full; waiting here would never end.
  EXPECT_EQ(budget.reserve(101).error(), MemoryBudget::Refusal::over_budget);
}

TEST(MemoryBudget, ClosingEndsEveryWaitAndRefusesWhatComesAfter) {
  MemoryBudget budget(100);
  auto held = budget.reserve(100);
  ASSERT_TRUE(held);
  auto waiting = std::async(std::launch::async, [&] { return budget.reserve(1); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  budget.close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), MemoryBudget::Refusal::closed);
  EXPECT_EQ(budget.reserve(1).error(), MemoryBudget::Refusal::closed);
}

}  // namespace
}  // namespace platform
