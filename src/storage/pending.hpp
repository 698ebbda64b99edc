#pragma once
// The wait for outstanding audio and database jobs before the process ends.

#include <atomic>
#include <chrono>
#include <cstddef>

namespace storage::pending {

// A stuck job must not keep the application from quitting for long.
inline constexpr std::chrono::milliseconds DRAIN_BOUND{8'000};
inline constexpr std::chrono::milliseconds DRAIN_POLL{10};

// Waits until `counter` reads zero (checked before the first sleep, so an idle application
// does not wait at all); true when it did, false when the bound passed first.
bool drain(const std::atomic<std::size_t>& counter, std::chrono::milliseconds bound = DRAIN_BOUND);

}  // namespace storage::pending
