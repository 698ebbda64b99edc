#pragma once
// The process-wide async runtime: one Asio thread pool for blocking work (HTTP requests,
// file conversions, anything that waits). Tasks posted here are detached: nobody joins them.
// A pool task never blocks waiting for another pool task (with every thread so waiting, the
// awaited tasks would never run): it awaits an Eventual, or run_until, as a coroutine instead.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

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

// A value that one task delivers once (or the exception that ended it) and a waiter takes
// when it is there. The waiter holds no thread meanwhile. Copies are handles to the same
// value (so even a const one settles it); the producer must settle it on every path, or its
// waiters wait for ever.
template <class Value>
class Eventual {
public:
    using Clock = std::chrono::steady_clock;

    Eventual() : state_(std::make_shared<State>()) {}

    void set_value(Value value) const {
        settle([&](State& state) { state.value.emplace(std::move(value)); });
    }
    void set_exception(std::exception_ptr error) const {
        settle([&](State& state) { state.error = std::move(error); });
    }

    bool ready() const {
        std::scoped_lock lock(state_->mutex);
        return state_->ready;
    }

    // Completes once the value is there (at once when it already is). An Asio asynchronous
    // operation with the signature void(): pass `asio::use_awaitable` from a coroutine or
    // `asio::use_future`. The completion is posted to the handler's associated executor (the
    // blocking pool when it has none), never run inside this call or inside set_value.
    template <class CompletionToken>
    auto wait(CompletionToken&& token) const {
        return wait_until(Clock::time_point::max(), std::forward<CompletionToken>(token));
    }

    // The same, but completes at `deadline` at the latest; ready() then tells which came first.
    template <class CompletionToken>
    auto wait_until(Clock::time_point deadline, CompletionToken&& token) const {
        return asio::async_initiate<CompletionToken, void()>(
            [state = state_, deadline](auto handler) {
                auto executor = asio::get_associated_executor(handler, blocking_pool().get_executor());
                // Tracked work keeps an io_context's run() going while the waiter sleeps.
                auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
                auto once = std::make_shared<Once>();
                once->post = [handler = std::move(handler), work = std::move(work)]() mutable {
                    asio::post(work, std::move(handler));
                };
                std::shared_ptr<asio::steady_timer> timer;
                if (deadline != Clock::time_point::max()) {
                    timer = std::make_shared<asio::steady_timer>(blocking_pool().get_executor(), deadline);
                    // At the deadline, or when cancelled after the value came (then a no-op).
                    timer->async_wait([once, timer](const std::error_code&) { once->fire(); });
                }
                state->on_ready([once, timer] {
                    once->fire();
                    if (timer) timer->cancel();
                });
            },
            token);
    }

    // The value once ready() (none before), or the exception that ended its task, thrown again.
    std::optional<Value> take() const {
        std::scoped_lock lock(state_->mutex);
        if (!state_->ready) return std::nullopt;
        if (state_->error) std::rethrow_exception(state_->error);
        return std::move(state_->value);
    }

private:
    using Wake = std::move_only_function<void()>;

    // A completion that the first of two events posts; the later one finds it gone.
    struct Once {
        std::mutex mutex;
        Wake post;
        void fire() {
            Wake taken;
            {
                std::scoped_lock lock(mutex);
                taken = std::exchange(post, nullptr);
            }
            if (taken) taken();
        }
    };

    struct State {
        std::mutex mutex;  // a leaf: nothing is called under it
        bool ready = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<Wake> waiters;

        // Calls `wake` once the value is there: at once when it already is, else from the
        // settling. Registering and checking happen under one lock, so a settling in between
        // cannot be missed.
        void on_ready(Wake wake) {
            {
                std::scoped_lock lock(mutex);
                if (!ready) {
                    waiters.push_back(std::move(wake));
                    return;
                }
            }
            wake();
        }
    };

    template <class Fill>
    void settle(Fill fill) const {
        std::vector<Wake> woken;
        {
            std::scoped_lock lock(state_->mutex);
            if (state_->ready) return;
            fill(*state_);
            state_->ready = true;
            woken = std::move(state_->waiters);
        }
        for (auto& wake : woken) wake();
    }

    std::shared_ptr<State> state_;
};

// The answer of run_until: waits for `answer` until `deadline`, then asks its job to stop
// when it has not answered.
template <class Value>
asio::awaitable<std::optional<Value>> await_until(Eventual<Value> answer, std::stop_source stop,
                                                  std::chrono::steady_clock::time_point deadline) {
    co_await answer.wait_until(deadline, asio::use_awaitable);
    if (!answer.ready()) {
        stop.request_stop();
        co_return std::nullopt;
    }
    co_return answer.take();
}

// Starts `job(stop_token)` on the blocking pool at once and answers an awaitable of its result
// until `deadline`, which holds no thread while it waits. When the deadline comes first, the
// job is asked to stop through its token and abandoned (it finishes on its own, its result
// dropped) and the answer is nothing; an exception of the job is thrown again to the awaiter.
// The job may outlive the wait, so it must own (or share) everything it reads: no views or
// references into the caller's frame. (Not a coroutine itself: the job is moved into the pool
// task here, never kept in a coroutine frame.)
template <class Job>
auto run_until(std::chrono::steady_clock::time_point deadline, Job job)
    -> asio::awaitable<std::optional<std::invoke_result_t<Job&, std::stop_token>>> {
    using Value = std::invoke_result_t<Job&, std::stop_token>;
    Eventual<Value> answer;
    std::stop_source stop;
    spawn_detached([answer, job = std::move(job), token = stop.get_token()]() mutable {
        try {
            answer.set_value(job(token));
        } catch (...) {
            answer.set_exception(std::current_exception());
        }
    });
    return await_until(std::move(answer), std::move(stop), deadline);
}

}  // namespace util::runtime
