#include "state/retention.hpp"

#include <asio/steady_timer.hpp>

#include "state/app_state.hpp"
#include "storage/retention.hpp"
#include "util/runtime.hpp"

namespace state {

namespace {

// The task: a timer on the blocking pool whose handler sweeps and then re-arms it one interval
// after the previous tick. The timer owns the task through the pending wait.
class DailyRetention : public std::enable_shared_from_this<DailyRetention> {
public:
    explicit DailyRetention(std::shared_ptr<AppState> state)
            : state_(std::move(state)), timer_(util::runtime::blocking_pool().get_executor()) {}

    void start() {
        timer_.expires_after(std::chrono::seconds(0));
        arm();
    }

private:
    void arm() {
        timer_.async_wait([self = shared_from_this()](const std::error_code&) { self->tick(); });
    }

    void tick() {
        try {
            run_retention_sweep(*state_);
        } catch (...) {
            // A sweep that fails abnormally is skipped like any other failed sweep.
        }
        timer_.expires_at(timer_.expiry() + RETENTION_INTERVAL);
        arm();
    }

    std::shared_ptr<AppState> state_;
    asio::steady_timer timer_;
};

}  // namespace

void run_retention_sweep(AppState& state) {
    auto settings = state.settings.get();
    storage::retention::sweep(*state.db, state.audio_dir, state.screens_dir, settings.audio_keep_days,
                              settings.audio_max_mb);
}

void spawn_retention(std::shared_ptr<AppState> state) { std::make_shared<DailyRetention>(std::move(state))->start(); }

}  // namespace state
