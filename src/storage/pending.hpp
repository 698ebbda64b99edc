#pragma once
// The wait for outstanding audio and database jobs before the process ends.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace storage::pending {

// A stuck job must not keep the application from quitting for long.
inline constexpr std::chrono::milliseconds DRAIN_BOUND{8'000};
inline constexpr std::chrono::milliseconds DRAIN_POLL{10};

// Waits until `counter` reads zero (checked before the first sleep, so an idle application
// does not wait at all); true when it did, false when the bound passed first.
bool drain(const std::atomic<std::size_t>& counter, std::chrono::milliseconds bound = DRAIN_BOUND);

// The same for the jobs that `outstanding` counts, running `meanwhile` before each sleep (the
// exit keeps the main loop turning with it).
bool drain(const std::function<std::size_t()>& outstanding, std::chrono::milliseconds bound,
           const std::function<void()>& meanwhile);

}  // namespace storage::pending
