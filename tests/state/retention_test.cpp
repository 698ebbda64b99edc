/*
 * Runs the retention task against a real state in a temporary folder and watches its effect on
 * aged files. The files must be in place before the task is spawned, since the test relies on its
 * first sweep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "state/app_state.hpp"
#include "state/retention.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "support/wait.hpp"
#include "util/paths.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_support::wait_until;

// How long the retention task may take on a loaded machine.
constexpr auto TASK_BOUND = 30s;

// Backdates the file through touch, where "@N" means N seconds since the epoch. A failure ends
// only this helper, not the calling test.
void make_old(const fs::path& path, std::int64_t seconds_ago) {
    test_support::write_file(path, "ses");
    auto touched =
        test_support::run_program({"touch", "-d", fmt::format("@{}", std::time(nullptr) - seconds_ago), path.string()});
    ASSERT_EQ(touched.status, 0) << touched.err;
}

TEST(SpawnRetention, FirstSweepRunsAtOnceWithTheLiveSettingsAndFolders) {
    test_support::TempDir dir;
    test_support::ScopedEnv home("HOME", dir.path().string());
    auto created = state::AppState::create(
        dir / "models/ggml-base.bin", dir / "models", util::paths::store_in(dir.path()), dir / "data/audio",
        [](const fs::path&) -> util::Result<state::SpeechModel> { return util::fail("model yok"); });
    ASSERT_TRUE(created) << created.error().message();
    auto state = *created;
    // A two-hour-old recording that no history entry mentions is moved to recovery/, while the
    // eight-day-old capture is deleted.
    make_old(state->audio_dir / "yetim.wav", 2 * 3600);
    make_old(state->screens_dir / "eski.png", 8 * 86'400);

    state::spawn_retention(state);

    // Polls because the sweep's results may appear after spawn_retention has returned; the log
    // line counts the rescued recording but not the deleted capture.
    EXPECT_TRUE(wait_until([&] { return fs::exists(state->audio_dir / "recovery/yetim.wav"); }, TASK_BOUND));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(state->screens_dir / "eski.png"); }, TASK_BOUND));
    EXPECT_TRUE(wait_until(
        [&] {
            return test_support::read_file(util::paths::log_file_under(dir.path()))
                       .find("[INFO] retention: 0 wav (0 MB) silindi, 1 yetim dosya recovery/ altına kurtarıldı\n") !=
                   std::string::npos;
        },
        TASK_BOUND));
}

}  // namespace
