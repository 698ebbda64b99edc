// The transcription stage: the overlay estimate, the streamed text when it covers the
// recording, the whole-recording decode otherwise, and the streaming worker's partial texts.
// The speech engine is a scripted transcriber; the store is a real SQLite file.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/segmenter.hpp"
#include "audio/streaming.hpp"
#include "commands/stt_worker.hpp"
#include "commands/transcript.hpp"
#include "storage/db.hpp"
#include "storage/sqlite.hpp"
#include "support/await.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"
#include "util/uuid.hpp"

namespace {

using audio::segmenter::SegmentQueue;
using audio::segmenter::StreamingProfile;

// What one decode received. The audio and the prompt arrive as views that need not outlive the
// call, so the sample count and a copy of the prompt are kept.
struct Call {
    std::size_t samples;
    std::string prompt;
    speech::stt::SttOptions options;
};

// Answers "söz{n}" for its n-th call (from 0), or a fixed text, and records every call.
class ScriptedTranscriber final : public audio::streaming::Transcriber {
public:
    // `fail` wins over `fixed`: a failing transcriber returns its error even if it was given a
    // text.
    explicit ScriptedTranscriber(std::optional<std::string> fixed = std::nullopt, bool fail = false)
            : fixed_(std::move(fixed)), fail_(fail) {}
    util::Result<std::string> decode(std::span<const float> samples, std::string_view, std::string_view prompt,
                                     const speech::stt::SttOptions& options) const override {
        // Decoding may run on a worker's thread while the test reads `calls()`, hence the lock;
        // the members are mutable because `decode` is const.
        std::scoped_lock lock(mutex_);
        // Recorded before the outcome is chosen, so failed calls count too, and the number in the
        // answer is the size minus one: the first call makes the size 1 and answers "söz0".
        calls_.push_back({samples.size(), std::string(prompt), options});
        if (fail_) return util::fail("çözücü bozuk");
        if (fixed_) return *fixed_;
        return "söz" + std::to_string(calls_.size() - 1);
    }
    std::vector<Call> calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }

private:
    std::optional<std::string> fixed_;
    bool fail_;
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

// Collects events in the order they are sent. The sink holds a pointer to this object, so the
// object must outlive whatever sends through it. The tests read `list` without the lock, after the
// stage has returned.
struct Events {
    std::mutex lock;
    std::vector<std::pair<std::string, util::Json>> list;
    commands::EventSink sink() {
        return {[this](std::string_view name, util::Json payload) {
                    std::scoped_lock guard(lock);
                    list.emplace_back(std::string(name), std::move(payload));
                },
                {}};
    }
};

// A square wave of 32 samples per period, 500 Hz at 16 kHz. It never goes quiet, so it offers no
// pause to cut at and no silent edge to trim.
std::vector<float> loud(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = (i % 32 < 16) ? 0.3f : -0.3f;
    return samples;
}

// Gives each test its own folder, store, model and event list, so stored ratios and call counts
// never carry over from one test to the next.
class TranscriptStage : public testing::Test {
protected:
    std::string log() const { return test_support::read_file(util::paths::log_file_under(dir_.path())); }

    // Stores successful entries with the given stt/duration ratios (durations of 10 s).
    void store_ratios(std::initializer_list<double> ratios) {
        for (double ratio : ratios) {
            storage::db::EntryTelemetry telemetry;
            // With the fixed duration of 10,000 ms, a ratio of 0.5 is stored as 5,000 ms of
            // transcription.
            telemetry.stt_ms = static_cast<std::int64_t>(ratio * 10'000);
            ASSERT_TRUE(db_->save_entry(util::uuid_v4(), "metin", "metin", std::nullopt, std::nullopt, std::nullopt,
                                        10'000, 1, std::nullopt, std::nullopt, telemetry));
        }
    }

    // Builds an input without a worker or queue, which leads to the whole-recording decode; the
    // streaming tests add both afterwards.
    commands::TranscriptInput input(const std::vector<float>& recording) {
        commands::TranscriptInput in;
        in.recording = recording;
        // 16 samples make one millisecond at 16 kHz: 960,000 samples give 60,000 ms.
        in.duration_ms = recording.size() / 16;
        in.session_id = "oturum";
        in.language = "tr";
        in.options = speech::stt::SttOptions::defaults();
        in.model = model_;
        return in;
    }

    // Declared first because HOME and the store below are built from its path; members are
    // destroyed in reverse, so the store is let go before the folder.
    test_support::TempDir dir_;
    test_support::ScopedEnv home_{"HOME", dir_.path().string()};
    std::shared_ptr<storage::db::Db> db_ = storage::db::Db::open(util::paths::store_in(dir_.path())).value();
    // Its fixed text differs from the numbered answers of the streaming model, so the result alone
    // tells which of the two decoded it.
    std::shared_ptr<ScriptedTranscriber> model_ = std::make_shared<ScriptedTranscriber>("merhaba dünya");
    Events events_;
};

TEST(Estimate, DurationTimesClampedRatioRoundedUp) {
    struct Case {
        std::uint64_t duration_ms;
        double ratio;
        std::uint64_t seconds;
    };
    // 9 s at 0.05 is 0.45 s, rounded up to 1, and an empty recording still shows 1. A ratio of 0.6
    // gives 12 s instead of 36, as 0.2 would, and 0.01 over 100 s gives 2 instead of 1, as 0.02
    // would. NaN and infinity give the same 3 s as 0.05, so infinity is not treated as a very
    // large ratio.
    const Case cases[] = {
        {9'000, 0.05, 1}, {60'000, 0.05, 3},  {60'000, 0.6, 12},         {60'000, 0.04, 3},  // 2.4 → 3
        {0, 0.05, 1},     {100'000, 0.01, 2}, {60'000, std::nan(""), 3}, {60'000, INFINITY, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commands::estimate_seconds(c.duration_ms, c.ratio), c.seconds) << c.duration_ms << " " << c.ratio;
}

TEST_F(TranscriptStage, EstimateComesFromTheStoredRatios) {
    // All three lie above the upper limit, so a 60 s recording is estimated at 12 s. A ratio of
    // 0.05 would give 3, which is how the test tells that the stored entries were used.
    store_ratios({0.5, 0.6, 0.7});
    std::vector<float> recording = loud(60'000 * 16);
    auto result = test_support::await_on_pool(commands::transcript_stage(input(recording), db_.get(), events_.sink()));
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_FALSE(events_.list.empty());
    EXPECT_EQ(events_.list[0].first, "overlay-processing");
    EXPECT_EQ(events_.list[0].second.dump(), R"({"stage":"transcribing","estimate_seconds":12})");
    EXPECT_EQ(result->raw, "merhaba dünya");
}

TEST_F(TranscriptStage, ShortTrimmedClipsGetTheReducedAudioContext) {
    // Both sides of the limit: 128,000 samples are exactly 8 s and still get the reduced context,
    // one sample more leaves the option unset.
    for (std::size_t count : {std::size_t{128'000}, std::size_t{128'001}}) {
        auto model = std::make_shared<ScriptedTranscriber>("x");
        std::vector<float> recording = loud(count);
        auto in = input(recording);
        in.model = model;
        ASSERT_TRUE(test_support::await_on_pool(commands::transcript_stage(std::move(in), db_.get(), {})));
        ASSERT_EQ(model->calls().size(), 1u);
        auto call = model->calls()[0];
        // Nothing was trimmed from the loud clip, so the length that decides the context is the
        // one the test chose.
        EXPECT_EQ(call.samples, count);
        EXPECT_EQ(call.options.audio_ctx, count <= 128'000 ? std::optional<std::int32_t>(768) : std::nullopt) << count;
    }
}

TEST_F(TranscriptStage, FailuresShowTheMicrophoneWarningFirst) {
    std::vector<float> recording = loud(16'000);
    struct Case {
        std::shared_ptr<ScriptedTranscriber> model;
        std::optional<std::string> warning;
        std::string shown;
    };
    // Two failures, a missing model and a decoder error, each without and with a microphone
    // warning. The warning replaces the error's text instead of being added to it.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt, "Whisper modeli yüklü değil."},
        {nullptr, "Mikrofon uyarısı", "Mikrofon uyarısı"},
        {std::make_shared<ScriptedTranscriber>(std::nullopt, true), std::nullopt, "çözücü bozuk"},
        {std::make_shared<ScriptedTranscriber>(std::nullopt, true), "Uyarı", "Uyarı"},
    };
    for (const auto& c : cases) {
        auto in = input(recording);
        in.model = c.model;
        in.microphone_warning = c.warning;
        auto result = test_support::await_on_pool(commands::transcript_stage(std::move(in), db_.get(), {}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.shown);
    }
}

// A recording streamed through the pause profile: the worker decodes while audio arrives.
struct Streamed {
    // The queue is shared: the test pushes audio into it, the worker takes segments from it, and
    // the stage receives it as well.
    std::shared_ptr<SegmentQueue> queue = std::make_shared<SegmentQueue>(StreamingProfile::Pause);
    std::shared_ptr<ScriptedTranscriber> model = std::make_shared<ScriptedTranscriber>();
};

TEST_F(TranscriptStage, StreamedTextIsUsedWhenItCoversTheRecording) {
    Streamed streamed;
    // Started before any audio is pushed. Worker and stage send to the same event list, so the
    // partial texts are picked out by name further down.
    auto handle = commands::spawn_stt_worker({streamed.queue, streamed.model, "tr", "", {}}, events_.sink());
    ASSERT_TRUE(handle);
    // 60 s without pauses: hard cuts make two streamed segments before the closing one.
    std::vector<float> recording = loud(960'000);
    // Sixty pushes of one second each, as a recorder would deliver the audio bit by bit.
    for (std::size_t at = 0; at < recording.size(); at += 16'000)
        streamed.queue->push(std::span(recording).subspan(at, 16'000));
    streamed.queue->close();

    auto in = input(recording);
    in.worker = std::move(*handle);
    in.queue = streamed.queue;
    auto result = test_support::await_on_pool(commands::transcript_stage(std::move(in), db_.get(), events_.sink()));
    ASSERT_TRUE(result) << result.error().message();
    // One numbered answer per segment, joined by spaces in the order they were decoded.
    EXPECT_EQ(result->raw, "söz0 söz1 söz2");
    EXPECT_TRUE(model_->calls().empty()) << "no whole-recording decode";

    std::vector<std::string> partials;
    for (const auto& [name, payload] : events_.list) {
        if (name != "partial-transcript") continue;
        partials.push_back(payload.dump());
    }
    // Each partial text carries everything decoded so far, not just the new segment, and the
    // closing segment sends one too.
    EXPECT_EQ(partials, (std::vector<std::string>{R"({"idx":0,"text":"söz0"})", R"({"idx":1,"text":"söz0 söz1"})",
                                                  R"({"idx":2,"text":"söz0 söz1 söz2"})"}));
    // The search stops at `work_ms=` because the time after it differs from run to run.
    EXPECT_NE(log().find("[INFO] segmenter session=oturum segments=3 work_ms="), std::string::npos);
}

TEST_F(TranscriptStage, AShortStreamedRecordingSendsNoPartialText) {
    Streamed streamed;
    auto handle = commands::spawn_stt_worker({streamed.queue, streamed.model, "tr", "", {}}, events_.sink());
    // 8 s stay in one piece, so the closing segment is the sole one. The text still comes from the
    // stream, as "söz0" shows, but there is no partial text for it, unlike the closing segment of
    // the longer recording.
    std::vector<float> recording = loud(8 * 16'000);
    streamed.queue->push(recording);
    streamed.queue->close();
    auto in = input(recording);
    in.worker = std::move(*handle);
    in.queue = streamed.queue;
    auto result = test_support::await_on_pool(commands::transcript_stage(std::move(in), db_.get(), events_.sink()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->raw, "söz0");
    for (const auto& [name, payload] : events_.list) EXPECT_NE(name, "partial-transcript");
}

TEST_F(TranscriptStage, StreamedTextThatMissesAudioFallsBackToTheWholeRecording) {
    Streamed streamed;
    auto handle = commands::spawn_stt_worker({streamed.queue, streamed.model, "tr", "", {}}, {});
    std::vector<float> recording = loud(32'000);
    // The queue gets 100 samples fewer than the recording holds, about 6 ms. Even so small a gap
    // makes the stage drop the streamed text and decode the whole recording once with its own
    // model.
    streamed.queue->push(std::span(recording).first(31'900));
    streamed.queue->close();
    auto in = input(recording);
    in.worker = std::move(*handle);
    in.queue = streamed.queue;
    auto result = test_support::await_on_pool(commands::transcript_stage(std::move(in), db_.get(), {}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->raw, "merhaba dünya");
    EXPECT_EQ(model_->calls().size(), 1u);
    EXPECT_NE(log().find("[WARN] segmenter eksik ses; session=oturum tam ses yeniden çözülecek"), std::string::npos);
}

TEST_F(TranscriptStage, AFailedWorkerFailsTheStage) {
    Streamed streamed;
    // Only the worker's model fails; the stage's own could still decode the recording. The stage
    // returns the worker's error all the same, so a failed worker, unlike missing audio, does not
    // lead to the fallback.
    auto failing = std::make_shared<ScriptedTranscriber>(std::nullopt, true);
    auto handle = commands::spawn_stt_worker({streamed.queue, failing, "tr", "", {}}, {});
    std::vector<float> recording = loud(16'000);
    streamed.queue->push(recording);
    streamed.queue->close();
    auto in = input(recording);
    in.worker = std::move(*handle);
    in.queue = streamed.queue;
    auto result = test_support::await_on_pool(commands::transcript_stage(std::move(in), db_.get(), {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "çözücü bozuk");
}

// Without a queue or without a model no worker is started and the returned handle is empty, which
// a caller has to check before moving it into the stage's input.
TEST(SttWorker, NeedsAQueueAndAModel) {
    auto queue = std::make_shared<SegmentQueue>(StreamingProfile::Pause);
    EXPECT_FALSE(commands::spawn_stt_worker({queue, nullptr, "tr", "", {}}, {}));
    EXPECT_FALSE(commands::spawn_stt_worker({nullptr, std::make_shared<ScriptedTranscriber>(), "tr", "", {}}, {}));
}

}  // namespace
