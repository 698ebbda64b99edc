/*
 * Checks the parts of the capture code that need no sound server. Interleaved samples go through
 * push_mono_f32 into the cells of a Paylasim, recorded pieces are joined by Segments into one
 * result, and Session, the tracked threads and the ready channel are driven with real threads and
 * short sleeps. Where a waiter should be woken early, the time that passed must stay well below
 * the wait it asked for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/capture.hpp"
#include "audio/pipeline.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

using namespace std::chrono_literals;
using namespace audio::capture;
using testing::ElementsAre;

// Every test gets its own cells, so counts and peaks start from zero and nothing carries over from
// an earlier push.
Paylasim fresh_shared() {
    return Paylasim{std::make_shared<SampleBuffer>(), std::make_shared<FloatCell>(), std::make_shared<FloatCell>(),
                    std::make_shared<FloatCell>(), std::make_shared<std::atomic<std::uint64_t>>(0)};
}

TEST(PushMonoTest, StereoFramesAreAveraged) {
    Paylasim shared = fresh_shared();
    // Two interleaved stereo frames: (0.5 - 0.5) / 2 = 0 and (1 + 0) / 2 = 0.5. Four samples count
    // as two frames, and the peak is that of the mix, 0.5, not the 1.0 found in one channel.
    const float samples[] = {0.5f, -0.5f, 1.0f, 0.0f};
    push_mono_f32(shared, samples, 2);
    EXPECT_THAT(shared.buffer->samples, ElementsAre(0.0f, 0.5f));
    EXPECT_EQ(shared.frame_count->load(), 2u);
    EXPECT_EQ(shared.peak->load(), 0.5f);
    EXPECT_EQ(shared.watchdog_peak->load(), 0.5f);
    // sqrt((0 + 0.25) / 2) × 3 ≈ 1.06, clamped.
    EXPECT_EQ(shared.level->load(), 1.0f);
}

TEST(PushMonoTest, IncompleteLastFrameIsAveragedOverWhatArrived) {
    Paylasim shared = fresh_shared();
    // With two channels, the third sample opens a frame that never completes. It is divided by the
    // one sample present and stays -0.3; dividing by the channel count would give -0.15.
    const float samples[] = {0.2f, 0.4f, -0.3f};
    push_mono_f32(shared, samples, 2);
    ASSERT_EQ(shared.buffer->samples.size(), 2u);
    EXPECT_FLOAT_EQ(shared.buffer->samples[0], 0.3f);
    EXPECT_FLOAT_EQ(shared.buffer->samples[1], -0.3f);
    EXPECT_EQ(shared.frame_count->load(), 2u);
}

TEST(PushMonoTest, ZerosCountFramesButRaiseNothing) {
    Paylasim shared = fresh_shared();
    std::vector<float> zeros(480, 0.0f);
    push_mono_f32(shared, zeros, 1);
    EXPECT_EQ(shared.frame_count->load(), 480u);
    EXPECT_EQ(shared.peak->load(), 0.0f);
    EXPECT_EQ(shared.watchdog_peak->load(), 0.0f);
    EXPECT_EQ(shared.level->load(), 0.0f);
}

TEST(PushMonoTest, LevelIsOnlyRaisedNeverLowered) {
    Paylasim shared = fresh_shared();
    shared.level->store(0.9f);
    // The RMS of 0.01 times 3 is 0.03, below the stored 0.9, so the level stays put while the peak
    // rises from 0 to 0.01.
    const float quiet[] = {0.01f, -0.01f};
    push_mono_f32(shared, quiet, 1);
    EXPECT_EQ(shared.level->load(), 0.9f);
    EXPECT_FLOAT_EQ(shared.peak->load(), 0.01f);
    shared.level->store(0.1f);  // the meter decayed it
    // 0.25 × 3 = 0.75 is above the decayed 0.1, so this push raises the level again.
    const float loud[] = {-0.25f};
    push_mono_f32(shared, loud, 1);
    EXPECT_EQ(shared.peak->load(), 0.25f);
    EXPECT_FLOAT_EQ(shared.level->load(), 0.75f);
}

TEST(SegmentsTest, PiecesAreJoinedAt16kAndAtTheHighestRate) {
    Segments segments;
    // A tenth of a second at each of two rates: 4800 samples at 48 kHz and 4410 at 44.1 kHz both
    // become 1600 at 16 kHz.
    segments.pieces.push_back({48000, std::vector<float>(4800, 0.25f)});
    segments.pieces.push_back({22050, {}});  // a device that delivered nothing
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->samples.assign(4410, -0.5f);
    segments.current = Segments::Current{44100, buffer};

    auto finished = segments.finish();
    // finish drains the buffer through the shared pointer, so the test's own handle sees it empty.
    EXPECT_TRUE(buffer->samples.empty());
    EXPECT_FALSE(segments.current);
    EXPECT_TRUE(segments.pieces.empty());
    EXPECT_EQ(finished.samples_16k.size(), 1600u + 0u + 1600u);
    ASSERT_TRUE(finished.native);
    EXPECT_EQ(finished.native->rate, 48000u);
    // The expected length comes from the pipeline's own resampler, so its rounding is not repeated
    // here. The current device's samples follow the stored pieces, which makes the last native
    // sample -0.5.
    auto upsampled = audio::pipeline::resample_linear(std::vector<float>(4410, -0.5f), 44100, 48000);
    EXPECT_EQ(finished.native->samples.size(), 4800u + upsampled.size());
    EXPECT_EQ(finished.native->samples.back(), -0.5f);
}

TEST(SegmentsTest, NoSamplesNoNativeCopy) {
    Segments segments;
    segments.pieces.push_back({48000, {}});
    auto finished = segments.finish();
    EXPECT_TRUE(finished.samples_16k.empty());
    EXPECT_FALSE(finished.native);
}

TEST(SessionTest, WaitRunningWakesOnClear) {
    Session session;
    EXPECT_FALSE(session.wait_running(10ms));
    session.running = true;
    EXPECT_TRUE(session.wait_running(10ms));
    std::thread clearer([&] {
        std::this_thread::sleep_for(50ms);
        session.clear_running();
    });
    auto before = std::chrono::steady_clock::now();
    // The result is the running state at the end of the wait; clear_running, called after about 50
    // ms, has to cut the five seconds short.
    EXPECT_FALSE(session.wait_running(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    clearer.join();
}

TEST(TrackedThreadTest, SlowThreadIsLeftBehindWithALogLine) {
    test_support::TempDir home;
    test_support::ScopedEnv home_env("HOME", home.path().string());
    // The thread holds the flag by shared pointer, because it is left running after join_bounded
    // gives up and may read the flag after this scope has ended.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto slow = spawn_tracked([release] {
        while (!*release) std::this_thread::sleep_for(10ms);
    });
    ASSERT_TRUE(slow);
    auto before = std::chrono::steady_clock::now();
    join_bounded(std::move(*slow));
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 3s);
    *release = true;
    EXPECT_THAT(test_support::read_file(util::paths::log_file_under(home.path())),
                testing::HasSubstr("[WARN] Mikrofon thread kapanışı zaman aşımı; arka planda bırakıldı"));

    auto quick = spawn_tracked([] {});
    ASSERT_TRUE(quick);
    join_bounded(std::move(*quick));
    join_bounded(std::nullopt);
}

TEST(TrackedThreadTest, BodyThatThrowsEndsOnlyItsThreadAndIsJoinedAtOnce) {
    test_support::TempDir home;
    test_support::ScopedEnv home_env("HOME", home.path().string());
    struct Case {
        std::function<void()> body;
        const char* logged;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("seviye alıcısı çöktü"); }, "seviye alıcısı çöktü"},
        {[] { throw 42; }, "bilinmeyen hata"},
    };
    // The cases share one log, so each looks for its own text. The thrown 42 is no std::exception
    // and carries no message, hence the fixed wording expected for it.
    for (const auto& c : cases) {
        auto thread = spawn_tracked(c.body);
        ASSERT_TRUE(thread);
        join_bounded(std::move(*thread));
        EXPECT_THAT(test_support::read_file(util::paths::log_file_under(home.path())),
                    testing::HasSubstr(std::string("[WARN] Mikrofon thread beklenmedik biçimde bitti: ") + c.logged));
    }
    // Both ends were seen by the bounded join: neither thread was left behind.
    EXPECT_THAT(test_support::read_file(util::paths::log_file_under(home.path())),
                testing::Not(testing::HasSubstr("zaman aşımı")));
}

TEST(ReadyChannelTest, FirstMessageWinsAndADroppedSenderCloses) {
    {
        auto [sender, receiver] = ready_channel();
        sender.send(std::string("USB Mic"));
        sender.send(std::unexpected(std::string("later")));
        auto got = receiver.wait_for(10ms);
        ASSERT_TRUE(got);
        // The outer layer tells whether a message came in time, the inner one whether it is a
        // value or an error.
        EXPECT_EQ(**got, "USB Mic");
    }
    auto [sender, receiver] = ready_channel();
    // The sender moves into the thread and is destroyed when the body ends. If this scope kept it,
    // the channel would stay open for the full wait.
    std::thread dropper([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(s);
    });
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(receiver.wait_for(5000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    dropper.join();
}

}  // namespace
