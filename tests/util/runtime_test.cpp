/*
 * Exercises the coroutine helpers around the blocking thread pool: jobs run with a deadline, and
 * values that one task sets and another awaits. Two tests queue as many waiting coroutines as the
 * pool has threads, so they pass only if a suspended waiter gives its thread back. Answers return
 * to the test thread through futures or a blocking helper.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "support/await.hpp"
#include "support/wait.hpp"
#include "util/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RunUntil, AnswersTheResultOfAJobThatEndsInTime) {
    auto answer =
        test_support::await_on_pool(util::runtime::run_until(Clock::now() + 5s, [](std::stop_token) { return 42; }));
    EXPECT_EQ(answer, 42);
}

// The deadline falls at 200 ms; the job then notices the stop request and runs about 300 ms more.
// That gap is what lets the test see an empty answer while finished is still false.
TEST(RunUntil, AsksALateJobToStopAndDoesNotWaitForIt) {
    std::atomic<bool> stopped = false;
    std::atomic<bool> finished = false;
    auto answer = test_support::await_on_pool(util::runtime::run_until(Clock::now() + 200ms, [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        stopped = true;
        std::this_thread::sleep_for(300ms);  // still running after the caller moved on
        finished = true;
        return 1;
    }));
    EXPECT_FALSE(answer);
    EXPECT_FALSE(finished);
    // The job writes to these locals by reference, so the test waits for its end before they go
    // out of scope.
    test_support::wait_until([&] { return finished.load(); }, 30s);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(finished);
}

// As many waiters as the pool has threads, each waiting for a job that runs on the same pool
// and ends only once every job has started: a waiter that held its thread would leave no
// room for the jobs, and none would end before its deadline.
TEST(RunUntil, AsManyWaitersAsPoolThreadsLeaveTheirJobsRoomToRun) {
    const std::size_t waiters = util::runtime::blocking_threads();
    std::atomic<std::size_t> started = 0;
    // The optional is empty if the deadline passed; the bool inside tells whether the job saw all
    // the others start.
    std::vector<std::future<std::optional<bool>>> answers;
    for (std::size_t i = 0; i < waiters; ++i) {
        answers.push_back(asio::co_spawn(util::runtime::blocking_pool(),
                                         util::runtime::run_until(Clock::now() + 120s,
                                                                  [&](std::stop_token) {
                                                                      ++started;
                                                                      // The 60 s limit lies inside the 120 s deadline, so
                                                                      // a job that starts promptly but sees too few others
                                                                      // answers false instead of leaving the answer empty.
                                                                      return test_support::wait_until(
                                                                          [&] { return started.load() == waiters; },
                                                                          60s);
                                                                  }),
                                         asio::use_future));
    }
    for (auto& answer : answers) EXPECT_EQ(answer.get(), std::optional<bool>(true));
}

TEST(Eventual, AsManyWaitersAsPoolThreadsAreWokenByTasksQueuedAfterThem) {
    const std::size_t waiters = util::runtime::blocking_threads();
    std::vector<util::runtime::Eventual<std::size_t>> values(waiters);
    std::vector<std::future<std::size_t>> taken;
    for (auto& value : values) {
        // The lambda itself is passed, not its result, so co_spawn keeps the captured copy alive
        // while the coroutine is suspended. Waiter and setter hold separate copies, which must
        // share one state for the value to arrive.
        taken.push_back(asio::co_spawn(
            util::runtime::blocking_pool(),
            [value]() mutable -> asio::awaitable<std::size_t> {
                co_await value.wait(asio::use_awaitable);
                // The dereference needs a value to be present; this wait has no deadline, so only
                // the setter ends it.
                co_return *value.take();
            },
            asio::use_future));
    }
    for (std::size_t i = 0; i < waiters; ++i) {
        util::runtime::spawn_detached([value = values[i], i]() mutable { value.set_value(i); });
    }
    for (std::size_t i = 0; i < waiters; ++i) EXPECT_EQ(taken[i].get(), i);
}

TEST(Eventual, AnExceptionOfTheTaskIsThrownToTheWaiterAndADeadlineEndsTheWait) {
    util::runtime::Eventual<int> failed;
    failed.set_exception(std::make_exception_ptr(std::runtime_error("bozuk")));
    EXPECT_THROW(failed.take(), std::runtime_error);

    // Nothing sets this one: the wait ends at its deadline without an exception, and take gives an
    // empty result.
    util::runtime::Eventual<int> never;
    never.wait_until(Clock::now() + 100ms, asio::use_future).get();
    EXPECT_FALSE(never.ready());
    EXPECT_FALSE(never.take());
}

}  // namespace
