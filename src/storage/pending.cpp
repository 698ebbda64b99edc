#include "storage/pending.hpp"

#include <thread>

namespace storage::pending {

bool drain(const std::atomic<std::size_t>& counter, std::chrono::milliseconds bound) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (counter.load(std::memory_order_acquire) == 0) return true;
        if (std::chrono::steady_clock::now() - start >= bound) return false;
        std::this_thread::sleep_for(DRAIN_POLL);
    }
}

}  // namespace storage::pending
