#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait.hpp"
#include "util/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RunUntil, AnswersTheResultOfAJobThatEndsInTime) {
    auto answer = util::runtime::run_until(Clock::now() + 5s, [](std::stop_token) { return 42; });
    EXPECT_EQ(answer, 42);
}

TEST(RunUntil, AsksALateJobToStopAndDoesNotWaitForIt) {
    std::atomic<bool> stopped = false;
    std::atomic<bool> finished = false;
    auto answer = util::runtime::run_until(Clock::now() + 200ms, [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        stopped = true;
        std::this_thread::sleep_for(300ms);  // still running after the caller moved on
        finished = true;
        return 1;
    });
    EXPECT_FALSE(answer);
    EXPECT_FALSE(finished);
    test_support::wait_until([&] { return finished.load(); }, 30s);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(finished);
}

}  // namespace
