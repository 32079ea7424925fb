// The continuous mode's worker: it tells when its work has ended, and what the work left is
// visible to the thread that saw that (the run dialog reads the block then).
#include "vdcore/cont_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(ContWorker, RunningEndsWithTheWorkAndItsResultsAreVisible)
{
    std::atomic<bool> go{false};
    int result = 0; // plain on purpose: only Running() orders it
    vdcore::ContWorker worker([&] {
        while (!go.load())
            std::this_thread::yield();
        result = 42;
    });
    EXPECT_TRUE(worker.Running());
    go = true;
    while (worker.Running())
        std::this_thread::yield();
    EXPECT_EQ(result, 42);
    worker.Join();
    worker.Join(); // a second join is harmless
    EXPECT_FALSE(worker.Running());
}

TEST(ContWorker, DestructionWaitsForTheWork)
{
    std::atomic<int> steps{0};
    {
        vdcore::ContWorker worker([&] {
            for (int i = 0; i < 1000; ++i)
                ++steps;
        });
    }
    EXPECT_EQ(steps.load(), 1000);
}
