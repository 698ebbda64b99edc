#include "util/runtime.hpp"

#include <algorithm>
#include <thread>

namespace util::runtime {

std::size_t blocking_threads() {
    // Some tasks hold a thread for a whole recording or a long model request; a generous
    // floor keeps short tasks (notices, saves) from queueing behind them on small machines.
    return std::max<std::size_t>(16, 4 * std::max(1u, std::thread::hardware_concurrency()));
}

asio::thread_pool& blocking_pool() {
    // Deliberately never destroyed: destroying a thread pool joins its threads, and a static
    // destructor that waits for a network time-out would delay every exit of the process.
    static auto* pool = new asio::thread_pool(blocking_threads());
    return *pool;
}

}  // namespace util::runtime
