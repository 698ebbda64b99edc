#pragma once
// The daily retention task of the running application.

#include <chrono>
#include <memory>

namespace state {

struct AppState;

// One day between sweeps.
inline constexpr std::chrono::seconds RETENTION_INTERVAL{86'400};

// Starts the daily sweep and returns at once: the first sweep runs now, then one every day,
// each on the blocking pool; the next day is waited for only after a sweep ended. The outcome
// of a sweep, an abnormal failure included, never stops the task.
void spawn_retention(std::shared_ptr<AppState> state);

// One sweep of the state's audio and captures folders with a copy of the live settings.
void run_retention_sweep(AppState& state);

}  // namespace state
