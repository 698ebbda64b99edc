/*
 * Runs AudioRecorder from start to stop against sound servers started for each test, with sources
 * that are fed by hand, play a tone, send zeros or send nothing. The recorder reports through
 * level, warning and failure callbacks on its own threads; Observed collects these under a lock
 * while the test thread polls with wait_until. stop then returns the recording at 16 kHz, and
 * take_native hands out the copy at the device's rate. The tests also follow the change to another
 * device, callbacks that throw, the segment queue, and servers that are absent or never answer.
 * Several read the log under a temporary HOME to learn why a device was skipped or a thread ended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "audio/capture.hpp"
#include "audio/pipeline.hpp"
#include "audio/segmenter.hpp"
#include "support/pulse_server.hpp"
#include "support/temp.hpp"
#include "support/wait.hpp"
#include "util/paths.hpp"

namespace {

using namespace std::chrono_literals;
using audio::capture::AudioRecorder;
using test_support::PulseDevice;
using test_support::PulseServer;
using testing::ElementsAre;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// What the recorder's callbacks saw, with the time of each warning and failure.
struct Observed {
    // Callbacks write from the recorder's threads while the test thread reads, so each access to
    // the lists during a recording takes this lock.
    std::mutex lock;
    std::vector<float> levels;
    std::vector<std::pair<Clock::duration, std::string>> warnings;
    std::vector<std::pair<Clock::duration, std::string>> failures;
    // Times are stored as offsets from this point. A test that measures a delay sets it again just
    // after the start, so that the set-up is not counted.
    Clock::time_point started = Clock::now();

    // The callback captures this, so the recorder's threads must have stopped calling it before
    // the Observed goes away.
    audio::capture::LevelCallback level() {
        return [this](float v) {
            std::scoped_lock l(lock);
            levels.push_back(v);
        };
    }
    audio::capture::TextCallback warning() {
        return [this](const std::string& text) {
            std::scoped_lock l(lock);
            warnings.emplace_back(Clock::now() - started, text);
        };
    }
    audio::capture::TextCallback failure() {
        return [this](const std::string& text) {
            std::scoped_lock l(lock);
            failures.emplace_back(Clock::now() - started, text);
        };
    }
    // Takes the lock itself and returns a copy. The mutex is not recursive, so a test that already
    // holds the lock must read warnings directly.
    std::vector<std::string> warning_texts() {
        std::scoped_lock l(lock);
        std::vector<std::string> out;
        for (auto& [at, text] : warnings) out.push_back(text);
        return out;
    }
    std::size_t failure_count() {
        std::scoped_lock l(lock);
        return failures.size();
    }
};

// A recorder test runs with its own HOME (the log goes there) and its own sound server.
class RecorderTest : public testing::Test {
protected:
    test_support::TempDir home;
    // Declared after home because it is initialised from home.path(); members are destroyed in
    // reverse, so it also goes before the directory does.
    test_support::ScopedEnv home_env{"HOME", home.path().string()};
    test_support::TempDir fifos;

    // Reads the file afresh on each call, so it can be polled for a line that another thread has
    // yet to write.
    std::string log() { return test_support::read_file(util::paths::log_file_under(home.path())); }
};

using test_support::wait_until;

// How long the sound server may take to deliver what a test fed it, on a loaded machine.
constexpr auto DELIVERY_BOUND = 10s;

// Largest absolute value, so negative half-waves count as well; an empty recording gives 0.
float highest(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

TEST_F(RecorderTest, RecordsWhatThePipeSourceIsFed) {
    PulseServer server({PulseDevice::pipe(fifos, "mic", "USB Mic")});
    ASSERT_TRUE(server.ready()) << server.log();
    test_support::PipeFeeder feeder(fifos / "mic.fifo");
    ASSERT_TRUE(feeder.open());

    AudioRecorder recorder;
    Observed seen;
    // The null pointer means that no segment queue is attached.
    ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure()));
    EXPECT_EQ(recorder.device_name(), "USB Mic");

    feeder.write(test_support::tone(24000, 16000));  // 1.5 s
    // Everything fed has arrived, and the meter has reported the tone.
    ASSERT_TRUE(wait_until(
        [&] {
            // Checked before the lock is taken, so the callbacks are held up only once all the
            // samples are in.
            if (recorder.captured_samples() < 24000) return false;
            std::scoped_lock l(seen.lock);
            return !seen.levels.empty() && *std::ranges::max_element(seen.levels) > 0.5f;
        },
        DELIVERY_BOUND));
    auto recording = recorder.stop();

    EXPECT_EQ(recording.rate, 16000u);
    // The source already runs at 16 kHz, so 24,000 frames come back as exactly 24,000 samples. Not
    // one may be lost between the last poll and stop.
    EXPECT_EQ(recording.samples.size(), 24000u);
    EXPECT_NEAR(highest(recording.samples), 0.5f, 0.01f);
    EXPECT_NEAR(recorder.peak(), 0.5f, 0.01f);
    // The name can still be read after stop.
    EXPECT_EQ(recorder.device_name(), "USB Mic");

    auto native = recorder.take_native();
    ASSERT_TRUE(native);
    EXPECT_EQ(native->rate, 16000u);
    EXPECT_EQ(native->samples, recording.samples);
    // The first call handed the native copy over, so a second one finds nothing.
    EXPECT_FALSE(recorder.take_native());

    std::scoped_lock l(seen.lock);
    EXPECT_TRUE(seen.warnings.empty());
    EXPECT_TRUE(seen.failures.empty());
    ASSERT_FALSE(seen.levels.empty());
    // The last report is zero, which leaves a level display at rest once the recording is over.
    EXPECT_EQ(seen.levels.back(), 0.0f);
    EXPECT_GT(*std::ranges::max_element(seen.levels), 0.5f);
    EXPECT_TRUE(std::ranges::all_of(seen.levels, [](float v) { return v >= 0.0f && v <= 1.0f; }));
}

TEST_F(RecorderTest, NativeCopyKeepsTheDeviceRate) {
    PulseServer server({PulseDevice::pipe(fifos, "mic48", "Stereo Interface", 48000, 2)});
    ASSERT_TRUE(server.ready()) << server.log();
    test_support::PipeFeeder feeder(fifos / "mic48.fifo");

    AudioRecorder recorder;
    Observed seen;
    // The failure callback is optional; here there is none.
    ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), std::nullopt));
    feeder.write(test_support::tone(48000, 48000, 2));  // 1 s of stereo
    // captured_samples counts mono frames at the device's rate: one second is 48,000 here, while
    // the finished recording below has 16,000 samples.
    ASSERT_TRUE(wait_until([&] { return recorder.captured_samples() >= 48000; }, DELIVERY_BOUND));
    auto recording = recorder.stop();

    EXPECT_EQ(recording.samples.size(), 16000u);
    auto native = recorder.take_native();
    ASSERT_TRUE(native);
    EXPECT_EQ(native->rate, 48000u);
    // 48,000 stereo frames, or 96,000 interleaved values, are mixed to one channel before they are
    // kept, so the native copy is mono too.
    EXPECT_EQ(native->samples.size(), 48000u);
    EXPECT_NEAR(highest(native->samples), 0.5f, 0.01f);
}

// Microphone arrays and interfaces often name their channels aux0, aux1, …: every channel
// must reach the mix as captured, not be dropped by a remap to the usual speaker positions.
TEST_F(RecorderTest, EveryChannelLayoutIsHeard) {
    struct Case {
        unsigned channels;
        std::string map;
    };
    // (Frames of 2, 4 or 8 bytes: the pipe source itself cannot cut other frame sizes.)
    for (const Case& c :
         {Case{1, "aux0"}, Case{2, "aux0,aux1"}, Case{4, "aux0,aux1,aux2,aux3"}, Case{2, "front-left,front-right"}}) {
        // The channel map belongs to the source, so each case starts its own server.
        PulseServer server({PulseDevice::pipe(fifos, "arr", "Array Mic", 16000, c.channels, "s16le", c.map)});
        ASSERT_TRUE(server.ready()) << server.log();
        test_support::PipeFeeder feeder(fifos / "arr.fifo");

        Observed seen;  // outlives the recorder, whose threads call into it
        AudioRecorder recorder;
        ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure())) << c.map;
        feeder.write(test_support::tone(8000, 16000, c.channels));  // 0.5 s, the same tone on every channel
        ASSERT_TRUE(wait_until([&] { return recorder.captured_samples() >= 8000; }, DELIVERY_BOUND)) << c.map;
        auto recording = recorder.stop();

        EXPECT_EQ(recording.samples.size(), 8000u) << c.map;
        // Every channel carries the same tone with a peak of 0.5, and the mix is an average, so
        // the peak stays 0.5 only if all of them arrive. If one of two channels came through as
        // zeros, it would fall to 0.25.
        EXPECT_NEAR(highest(recording.samples), 0.5f, 0.01f) << c.map;
    }
}

TEST_F(RecorderTest, DigitalSilenceIsGivenUpAfterTheWatchdogWindow) {
    PulseServer server({PulseDevice::zeros("dead", "Dead Mic")});
    ASSERT_TRUE(server.ready()) << server.log();

    AudioRecorder recorder;
    Observed seen;
    ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), std::nullopt));
    // From here the first warning is timed; it is still about three seconds away.
    seen.started = Clock::now();
    ASSERT_TRUE(wait_until([&] { return !seen.warning_texts().empty(); }, 6s));
    recorder.stop();

    std::scoped_lock l(seen.lock);
    ASSERT_EQ(seen.warnings.size(), 1u);
    // With no other device and no failure callback, giving up is announced through the warning
    // callback, under its own opening words. The next test passes a failure callback, which then
    // receives the bare device and reason instead.
    EXPECT_EQ(seen.warnings[0].second, "Mikrofondan ses gelmiyor — Dead Mic: yalnız dijital sessizlik geliyor");
    // The watchdog window is about three seconds. The lower bound shows that a device is not
    // dropped early, the upper one leaves room for a slow machine.
    EXPECT_GE(seen.warnings[0].first, 2900ms);
    EXPECT_LE(seen.warnings[0].first, 4500ms);
    EXPECT_EQ(recorder.peak(), 0.0f);
    EXPECT_THAT(log(), HasSubstr("cihaz atlanıyor — Dead Mic: yalnız dijital sessizlik geliyor"));
}

TEST_F(RecorderTest, TwoSilentDevicesAreTriedThenTheFailureIsReported) {
    PulseServer server({PulseDevice::zeros("first", "First Mic"), PulseDevice::zeros("second", "Second Mic"),
                        PulseDevice::default_source("first")});
    ASSERT_TRUE(server.ready()) << server.log();

    AudioRecorder recorder;
    Observed seen;
    ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure()));
    // Ten seconds cover two watchdog windows of about three seconds each, plus the change of
    // device between them.
    ASSERT_TRUE(wait_until([&] { return seen.failure_count() > 0; }, 10s));
    auto recording = recorder.stop();

    std::scoped_lock l(seen.lock);
    ASSERT_EQ(seen.warnings.size(), 1u);
    // The change to the second device is a warning; only the end of the last one is a failure, so
    // each callback is called once.
    EXPECT_EQ(seen.warnings[0].second, "Mikrofon sessizdi (First Mic) → Second Mic");
    ASSERT_EQ(seen.failures.size(), 1u);
    EXPECT_EQ(seen.failures[0].second, "Second Mic: yalnız dijital sessizlik geliyor");
    EXPECT_EQ(recorder.device_name(), "Second Mic");
    // Both devices' audio is part of the recording: close to 3 s each.
    EXPECT_GE(recording.samples.size(), 2u * 2u * 16000u + 16000u);
}

TEST_F(RecorderTest, DeviceWithoutDataIsGivenUpAndTheNextOneRecords) {
    // Nothing feeds the pipe, so it delivers no data at all, unlike a zeros source, which delivers
    // silence. The log gives the two cases different reasons.
    PulseServer server({PulseDevice::pipe(fifos, "mute", "Quiet Pipe"), PulseDevice::sine("tone", 16000),
                        PulseDevice::default_source("mute")});
    ASSERT_TRUE(server.ready()) << server.log();

    AudioRecorder recorder;
    Observed seen;
    ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure()));
    EXPECT_EQ(recorder.device_name(), "Quiet Pipe");
    ASSERT_TRUE(wait_until([&] { return !seen.warning_texts().empty(); }, 6s));
    // The next device has taken over and recorded a tenth of a second.
    ASSERT_TRUE(
        wait_until([&] { return recorder.device_name() != "Quiet Pipe" && recorder.captured_samples() >= 1'600; },
                   DELIVERY_BOUND));
    auto recording = recorder.stop();

    // The sine source was given no description, so only the part of the text up to the arrow is
    // known here.
    EXPECT_THAT(seen.warning_texts(), ElementsAre(testing::StartsWith("Mikrofon sessizdi (Quiet Pipe) → ")));
    EXPECT_THAT(log(), HasSubstr("cihaz atlanıyor — Quiet Pipe: hiç ses verisi gelmedi"));
    EXPECT_NE(recorder.device_name(), "Quiet Pipe");
    EXPECT_GT(recorder.peak(), 0.0f);
    // The quiet pipe added nothing, so any sound in the result comes from the second device.
    EXPECT_GT(highest(recording.samples), 0.0f);
    EXPECT_EQ(seen.failure_count(), 0u);
}

TEST_F(RecorderTest, PinnedDeviceThatDoesNotExistFallsBackToTheDefault) {
    PulseServer server({PulseDevice::pipe(fifos, "a", "Alpha Mic"), PulseDevice::pipe(fifos, "b", "Beta Mic"),
                        PulseDevice::default_source("b")});
    ASSERT_TRUE(server.ready()) << server.log();

    // The first pin names no device. The second differs from a real name by a leading blank, which
    // is not trimmed, so it matches nothing either; both starts go on to the default.
    for (const std::string& pin : {std::string("Gamma Mic"), std::string(" Alpha Mic")}) {
        AudioRecorder recorder;
        recorder.set_pinned(pin);
        Observed seen;
        ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure()));
        EXPECT_EQ(recorder.device_name(), "Beta Mic") << pin;
        recorder.stop();
    }
    AudioRecorder pinned;
    // Upper and lower case do not matter when a pin is compared with a device name.
    pinned.set_pinned("alpha mic");
    Observed seen;
    ASSERT_TRUE(pinned.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure()));
    EXPECT_EQ(pinned.device_name(), "Alpha Mic");
    // A pin of blanks only counts as no pin. It is set while recording and takes effect at the
    // next start, which chooses the default.
    pinned.set_pinned("   ");
    pinned.stop();
    // The same recorder can be started again after stop.
    ASSERT_TRUE(pinned.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure()));
    EXPECT_EQ(pinned.device_name(), "Beta Mic");
    pinned.stop();
}

TEST_F(RecorderTest, RemovedDeviceIsAStreamError) {
    PulseServer server({PulseDevice::sine("tone", 16000), PulseDevice::zeros("spare", "Spare Mic"),
                        PulseDevice::default_source("tone")});
    ASSERT_TRUE(server.ready()) << server.log();

    AudioRecorder recorder;
    Observed seen;
    ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure()));
    // The sine source has no name chosen by the test, so it is read from the recorder for use in
    // the expected texts.
    std::string first = recorder.device_name();
    // Sound has to arrive before the source is removed; otherwise the change of device could be
    // put down to silence.
    ASSERT_TRUE(wait_until([&] { return recorder.peak() > 0.0f; }, DELIVERY_BOUND)) << "the first device delivers";
    auto modules = server.pactl({"list", "short", "modules"});
    std::string index;
    std::istringstream lines(modules.out);
    for (std::string line; std::getline(lines, line);) {
        // Each line of the short list holds an index, a tab and the module name, so the text
        // before the first tab is the index that unload-module needs.
        if (line.find("module-sine-source") != std::string::npos) index = line.substr(0, line.find('\t'));
    }
    ASSERT_FALSE(index.empty()) << modules.out;
    ASSERT_EQ(server.pactl({"unload-module", index}).status, 0);
    // Two seconds is less than the watchdog window of about three, so a change within that time
    // must come from the stream error and not from silence.
    ASSERT_TRUE(wait_until([&] { return !seen.warning_texts().empty(); }, 2s));
    recorder.stop();

    EXPECT_THAT(seen.warning_texts(), ElementsAre("Mikrofon sessizdi (" + first + ") → Spare Mic"));
    EXPECT_THAT(log(), HasSubstr("[orlosayl] stream hatası: "));
    EXPECT_THAT(log(), HasSubstr("cihaz atlanıyor — " + first + ": akış hatası"));
}

TEST_F(RecorderTest, StopReturnsPromptlyWithTheThreadsJoined) {
    PulseServer server({PulseDevice::sine("tone", 48000)});
    ASSERT_TRUE(server.ready()) << server.log();

    AudioRecorder recorder;
    Observed seen;
    // The meter thread's only hold on the test: once that thread has ended, the token is gone.
    auto token = std::make_shared<int>(0);
    // Watches the token without keeping it alive. It expires when the last copy of the level
    // callback is destroyed.
    std::weak_ptr<int> meter_alive = token;
    // The token moves into the callback, and the callback moves into the recorder below, so the
    // test keeps no reference that would hide a thread still running.
    auto level = [report = seen.level(), token = std::move(token)](float v) { report(v); };
    ASSERT_TRUE(recorder.start_with_stream(nullptr, std::move(level), seen.warning(), seen.failure()));
    // Close to a second of the 48 kHz source, and more than five level reports (one every 45 ms).
    ASSERT_TRUE(wait_until(
        [&] {
            // 40,000 samples at 48 kHz are about 0.83 s, or 13,333 at 16 kHz, which is why more
            // than 12,000 are expected after stop.
            if (recorder.captured_samples() < 40'000) return false;
            std::scoped_lock l(seen.lock);
            return seen.levels.size() > 5;
        },
        DELIVERY_BOUND));
    auto before = Clock::now();
    auto recording = recorder.stop();
    auto took = Clock::now() - before;

    EXPECT_LT(took, 2s);
    EXPECT_GT(recording.samples.size(), 12000u);
    {
        std::scoped_lock l(seen.lock);
        ASSERT_GT(seen.levels.size(), 5u);  // one report every 45 ms
        EXPECT_EQ(seen.levels.back(), 0.0f);
        EXPECT_TRUE(seen.warnings.empty());
    }
    // The meter thread has ended (and released its level sink), so no report can follow.
    EXPECT_TRUE(meter_alive.expired()) << "the meter thread outlived stop";
    // A thread that had to be left behind would have logged a time-out.
    EXPECT_THAT(log(), testing::Not(HasSubstr("zaman aşımı")));
}

TEST_F(RecorderTest, LevelSinkThatThrowsEndsOnlyTheMeterThread) {
    PulseServer server({PulseDevice::sine("tone", 16000)});
    ASSERT_TRUE(server.ready()) << server.log();

    AudioRecorder recorder;
    // Atomic because the meter thread increments it while the test thread may read it.
    std::atomic<int> level_calls{0};
    Observed seen;
    auto throwing_level = [&](float) {
        ++level_calls;
        throw std::runtime_error("seviye alıcısı çöktü");
    };
    ASSERT_TRUE(recorder.start_with_stream(nullptr, throwing_level, seen.warning(), seen.failure()));
    // The exception ends the meter thread, and its log line is the only sign of that the test can
    // wait for.
    ASSERT_TRUE(wait_until([&] { return log().find("beklenmedik biçimde bitti") != std::string::npos; }, 5s));
    // Capture goes on without the meter.
    ASSERT_TRUE(wait_until([&] { return recorder.peak() > 0.0f; }, 5s));
    auto recording = recorder.stop();

    // The first call threw, and nothing calls the sink again, not even for the closing zero that a
    // normal stop reports.
    EXPECT_EQ(level_calls.load(), 1);
    EXPECT_GT(highest(recording.samples), 0.0f);
    EXPECT_THAT(log(), HasSubstr("[WARN] Mikrofon thread beklenmedik biçimde bitti: seviye alıcısı çöktü"));
    EXPECT_THAT(log(), testing::Not(HasSubstr("zaman aşımı")));
}

TEST_F(RecorderTest, WarningCallbackThatThrowsEndsTheCaptureAndTheMeter) {
    // Two silent devices are needed: with a single one there would be no change of device to
    // announce, and it is the announcement that throws.
    PulseServer server({PulseDevice::zeros("first", "First Mic"), PulseDevice::zeros("second", "Second Mic"),
                        PulseDevice::default_source("first")});
    ASSERT_TRUE(server.ready()) << server.log();

    AudioRecorder recorder;
    Observed seen;
    auto throwing_warning = [](const std::string&) { throw std::runtime_error("uyarı alıcısı çöktü"); };
    ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), throwing_warning, seen.failure()));
    // The first device goes silent after the watchdog window; announcing the next one throws.
    ASSERT_TRUE(wait_until([&] { return log().find("uyarı alıcısı çöktü") != std::string::npos; }, 10s));
    // The capture is over, so the meter ends without being asked: its reports (one every
    // 45 ms while it runs) stop.
    std::size_t reports = 0;
    auto last_change = Clock::now();
    ASSERT_TRUE(wait_until(
        [&] {
            std::scoped_lock l(seen.lock);
            if (seen.levels.size() != reports) {
                reports = seen.levels.size();
                last_change = Clock::now();
            }
            // Reports count as stopped after 20 periods without a new one, about 0.9 s at 45 ms
            // each; a single late report cannot be mistaken for the end.
            return Clock::now() - last_change > 20 * audio::capture::LEVEL_PERIOD;
        },
        10s));
    // The capture thread has already ended by itself; stop must still return what it collected.
    auto recording = recorder.stop();

    EXPECT_GE(recording.samples.size(), 2u * 16000u);  // the first device's audio is kept
    // An exception from the warning callback is logged but does not reach the failure callback,
    // although the capture is over.
    EXPECT_EQ(seen.failure_count(), 0u);
    EXPECT_THAT(log(), HasSubstr("[WARN] Mikrofon thread beklenmedik biçimde bitti: uyarı alıcısı çöktü"));
    EXPECT_THAT(log(), testing::Not(HasSubstr("zaman aşımı")));
}

TEST_F(RecorderTest, StartWhileRecordingIsRefused) {
    PulseServer server({PulseDevice::sine("tone", 16000)});
    ASSERT_TRUE(server.ready()) << server.log();

    AudioRecorder recorder;
    Observed seen;
    ASSERT_TRUE(recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure()));
    // The refused start must leave the running capture alone: samples keep arriving and stop
    // returns them.
    auto again = recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Mikrofon zaten başlatıldı");
    ASSERT_TRUE(
        wait_until([&] { return recorder.captured_samples() > 3000 && recorder.peak() > 0.0f; }, DELIVERY_BOUND));
    EXPECT_GT(recorder.peak(), 0.0f);
    EXPECT_GT(recorder.stop().samples.size(), 3000u);
}

TEST_F(RecorderTest, StopWithoutStartIsEmpty) {
    AudioRecorder recorder;
    auto recording = recorder.stop();
    EXPECT_TRUE(recording.samples.empty());
    // Even an empty recording carries the 16 kHz rate.
    EXPECT_EQ(recording.rate, 16000u);
    EXPECT_EQ(recorder.device_name(), "");
    EXPECT_FALSE(recorder.take_native());
}

TEST_F(RecorderTest, NoSoundServerFailsTheStart) {
    // No socket exists at this path, so there is no device to list and the start fails with "no
    // input device" rather than a time-out.
    test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (fifos / "no-server.sock").string());
    AudioRecorder recorder;
    Observed seen;
    auto started = recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Mikrofon bulunamadı (giriş cihazı yok)");
    EXPECT_EQ(recorder.device_name(), "");
    // Calling stop after a failed start is allowed and gives an empty recording.
    EXPECT_TRUE(recorder.stop().samples.empty());
    // The recorder is idle again: a second start is not refused as "already started".
    auto again = recorder.start_with_stream(nullptr, seen.level(), seen.warning(), seen.failure());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Mikrofon bulunamadı (giriş cihazı yok)");
}

TEST_F(RecorderTest, QueueReceivesTheWholeRecordingAt16k) {
    struct Case {
        unsigned rate;
        unsigned channels;
    };
    // Three kinds of conversion to 16 kHz: a whole ratio of 3 with stereo mixing, none at all, and
    // the uneven 44.1 kHz.
    for (const Case& c : {Case{48000, 2}, Case{16000, 1}, Case{44100, 1}}) {
        PulseServer server({PulseDevice::pipe(fifos, "mic", "Queue Mic", c.rate, c.channels)});
        ASSERT_TRUE(server.ready()) << server.log();
        test_support::PipeFeeder feeder(fifos / "mic.fifo");
        auto queue = std::make_shared<audio::segmenter::SegmentQueue>(audio::segmenter::StreamingProfile::Pause);

        AudioRecorder recorder;
        Observed seen;
        ASSERT_TRUE(recorder.start_with_stream(queue, seen.level(), seen.warning(), seen.failure()));
        // Fed in pieces, each once the queue has had audio from the one before, so that
        // forwarding happens across several polls.
        std::size_t fed = 0;
        for (int piece = 0; piece < 5; ++piece) {
            // Read before the write, so that audio arriving straight after it is not missed by the
            // wait below.
            std::uint64_t before = queue->received();
            // The extra 7 frames keep pieces off round boundaries: at 48 kHz a piece has 12,007
            // frames, which is 3 × 4002 + 1, so a piece ends in the middle of an output sample.
            feeder.write(test_support::tone(c.rate / 4 + 7, c.rate, c.channels));
            fed += c.rate / 4 + 7;
            ASSERT_TRUE(wait_until([&] { return queue->received() > before; }, DELIVERY_BOUND)) << c.rate;
        }
        ASSERT_TRUE(wait_until([&] { return recorder.captured_samples() >= fed; }, DELIVERY_BOUND)) << c.rate;
        // Taken before stop, which forwards whatever is left; read later, it could not show that
        // audio flowed during the recording.
        std::uint64_t while_recording = queue->received();
        auto recording = recorder.stop();

        // The whole input is resampled in one go to get the expected length. Five pieces of 12,007
        // frames are 60,035, and forwarding them step by step must not add or drop a sample at the
        // joins.
        EXPECT_EQ(recording.samples.size(),
                  audio::pipeline::resample_linear(std::vector<float>(fed), c.rate, 16000).size())
            << c.rate;
        EXPECT_GT(while_recording, 0u) << "audio reaches the queue while recording";
        EXPECT_EQ(queue->received(), recording.samples.size()) << c.rate;
        // The queue is closed: its single segment (a short recording) is the whole recording.
        auto segment = queue->pop();
        ASSERT_TRUE(segment);
        // Compared sample by sample, so a join in the streamed conversion that altered even one
        // value would show.
        EXPECT_EQ(segment->signal, recording.samples) << c.rate;
        // On a closed and drained queue, pop returns nothing instead of waiting for more.
        EXPECT_FALSE(queue->pop());
    }
}

// A sound server that takes the connection but never answers.
class HungServer {
public:
    // The socket listens but nothing ever calls accept. The kernel completes the connection by
    // itself, so the client connects and then waits for a reply.
    explicit HungServer(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is left alone, so the path stays terminated
        // even if it has to be cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // listen runs only if bind succeeded. A failed socket call gives -1, on which bind fails
        // too, so bound() covers all three steps.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
    }
    ~HungServer() { ::close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

TEST_F(RecorderTest, SilentServerTimesTheStartOut) {
    // Unlike a missing socket, which fails at once, this one accepts the connection, so only the
    // recorder's own time limit can end the start.
    HungServer hung(fifos / "hung.sock");
    ASSERT_TRUE(hung.bound());
    test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (fifos / "hung.sock").string());

    AudioRecorder recorder;
    auto before = Clock::now();
    // The capture thread is left behind still waiting; its warning sink holds only a token, which
    // tells when that thread has ended.
    auto token = std::make_shared<int>(0);
    // Expires when the abandoned capture thread lets go of its warning callback, which the test
    // can observe without access to the thread.
    std::weak_ptr<int> capture_alive = token;
    auto started = recorder.start_with_stream(
        nullptr, [](float) {}, [token = std::move(token)](const std::string&) {}, std::nullopt);
    auto took = Clock::now() - before;
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Mikrofon açılamadı (zaman aşımı)");
    // The start gives up after at least three seconds, and six is the limit for a slow machine.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 6s);
    EXPECT_EQ(recorder.device_name(), "");
    // The recorder counts as idle after the time-out, so stop returns an empty recording at once,
    // although the capture thread may still be waiting for the server.
    EXPECT_TRUE(recorder.stop().samples.empty());
    // The abandoned thread gives up on the server (its own time-out) before the process ends.
    EXPECT_TRUE(wait_until([&] { return capture_alive.expired(); }, 30s));
}

}  // namespace
