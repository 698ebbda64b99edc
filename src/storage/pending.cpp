/*
 * Polls a job count until it reads zero or the bound passes; the counter form hands its atomic to
 * the general loop.
 */
#include "storage/pending.hpp"

#include <thread>

namespace storage::pending {

bool drain(const std::atomic<std::size_t>& counter, std::chrono::milliseconds bound) {
    return drain([&counter] { return counter.load(std::memory_order_acquire); }, bound, [] {});
}

bool drain(const std::function<std::size_t()>& outstanding, std::chrono::milliseconds bound,
           const std::function<void()>& meanwhile) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (outstanding() == 0) return true;
        // Tested after the count, so even a zero bound accepts work already finished.
        if (std::chrono::steady_clock::now() - start >= bound) return false;
        meanwhile();
        std::this_thread::sleep_for(DRAIN_POLL);
    }
}

}  // namespace storage::pending
