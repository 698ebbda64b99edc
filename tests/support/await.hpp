#pragma once
// Running a coroutine of the program from a test's own thread: it runs on the blocking pool,
// as the program runs it, and the test thread waits for its answer.

#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "util/runtime.hpp"

namespace test_support {

template <class Answer>
Answer await_on_pool(asio::awaitable<Answer> work) {
    return asio::co_spawn(util::runtime::blocking_pool(), std::move(work), asio::use_future).get();
}

}  // namespace test_support
