#pragma once
// The process-wide async runtime: one Asio thread pool for blocking work (HTTP requests,
// file conversions, anything that waits). Tasks posted here are detached: nobody joins them.

#include <cstddef>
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

}  // namespace util::runtime
