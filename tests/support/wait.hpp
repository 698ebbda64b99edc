#pragma once
// Waiting in tests: a condition is checked again and again until it holds or a bound passes.
// A test never sleeps a fixed time to let something happen; it waits for the thing itself,
// so it ends as soon as the condition holds and still passes on a loaded machine, where the
// bound is only the point at which the test gives up.

#include <chrono>
#include <thread>
#include <utility>

namespace test_support {

// The pause between two checks when the caller gives no step of its own.
inline constexpr std::chrono::milliseconds WAIT_PAUSE{10};

// Checks `condition` until it holds or `bound` has passed, running `step` between two checks
// (by default a pause of WAIT_PAUSE; a test with a main loop turns the loop instead). Answers
// whether the condition held; it is checked once more after the bound, so a condition that
// became true during the last step is not missed.
template <class Condition, class Step>
bool wait_until(Condition&& condition, std::chrono::milliseconds bound, Step&& step) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return static_cast<bool>(condition());
        step();
    }
    return true;
}

template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds bound) {
    return wait_until(std::forward<Condition>(condition), bound, [] { std::this_thread::sleep_for(WAIT_PAUSE); });
}

}  // namespace test_support
