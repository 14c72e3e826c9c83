// The budget of decoded images held at once (tool/formats/held_memory.h),
// in process: what goes over it waits for what is given back, and what the
// budget cannot hold goes alone. (A batch at the default -j that would need
// more is batch_test's LargeImages; the memory it would take to go over the
// budget end to end is more than a test run should use.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tool/formats/held_memory.h"

namespace {

TEST(HeldMemory, WhatGoesOverTheBudgetWaitsUntilBytesAreGivenBack) {
    const uint64_t budget = heldMemoryBudget();
    ASSERT_GT(budget, 0u);
    std::atomic<bool> taken{false};
    std::thread second;
    {
        HeldMemory first(budget / 2 + 1);
        second = std::thread([&] {
            HeldMemory more(budget / 2 + 1);
            taken = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(taken) << "both held at once, over the budget";
        // What fits beside it does not wait.
        HeldMemory small(budget / 4);
        EXPECT_EQ(small.bytes(), budget / 4);
    }
    second.join();
    EXPECT_TRUE(taken);
}

TEST(HeldMemory, AnImageLargerThanTheBudgetTakesAllOfItAlone) {
    const uint64_t budget = heldMemoryBudget();
    {
        HeldMemory whole(budget * 3);
        EXPECT_EQ(whole.bytes(), budget);
    }
    // All of it was given back.
    HeldMemory again(budget);
    EXPECT_EQ(again.bytes(), budget);
}

}  // namespace
