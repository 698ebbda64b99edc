#include <thread>

#include <gtest/gtest.h>

#include "storage/pending.hpp"

namespace {

TEST(PendingDrainTest, ReturnsAtOnceWhenIdleAndWaitsForTheLastJob) {
    std::atomic<std::size_t> counter{0};
    EXPECT_TRUE(storage::pending::drain(counter, std::chrono::milliseconds(0)));

    counter = 2;
    std::thread jobs([&] {
        counter.fetch_sub(1, std::memory_order_release);
        counter.fetch_sub(1, std::memory_order_release);
    });
    // A bound far above any scheduling delay: the drain must see the jobs end, not give up.
    EXPECT_TRUE(storage::pending::drain(counter, std::chrono::minutes(5)));
    jobs.join();
}

TEST(PendingDrainTest, GivesUpOnAJobThatNeverEnds) {
    std::atomic<std::size_t> counter{1};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(storage::pending::drain(counter, std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
