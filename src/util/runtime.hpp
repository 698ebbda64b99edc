#pragma once
// The process-wide async runtime: one Asio thread pool for blocking work (HTTP requests,
// file conversions, anything that waits). Tasks posted here are detached: nobody joins them.

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace util::runtime {

// Number of threads of the blocking pool.
std::size_t blocking_threads();

// The pool itself. It lives until the process ends and is never joined, so that an exit is
// not held up by a task that is still waiting on the network.
asio::thread_pool& blocking_pool();

// Runs `task` on the blocking pool and returns at once; the task's result is dropped.
template <class Task>
void spawn_detached(Task&& task) {
    asio::post(blocking_pool(), std::forward<Task>(task));
}

// Runs `job(stop_token)` on the blocking pool and waits for its result until `deadline`.
// When the deadline comes first, the job is asked to stop through its token and abandoned
// (it finishes on its own, its result dropped) and the answer is nothing. The job may outlive
// this call, so it must own (or share) everything it reads: no views or references into the
// caller's frame.
template <class Job>
auto run_until(std::chrono::steady_clock::time_point deadline, Job job)
    -> std::optional<std::invoke_result_t<Job&, std::stop_token>> {
    using Value = std::invoke_result_t<Job&, std::stop_token>;
    auto promise = std::make_shared<std::promise<Value>>();
    auto result = promise->get_future();
    std::stop_source stop;
    spawn_detached(
        [promise, job = std::move(job), token = stop.get_token()]() mutable { promise->set_value(job(token)); });
    if (result.wait_until(deadline) != std::future_status::ready) {
        stop.request_stop();
        return std::nullopt;
    }
    return result.get();
}

}  // namespace util::runtime
