/*
 * Exercises the worker that turns queued segments into one transcript, and the feeder that plays a
 * clip into the queue at real-time pace. Where the feeder is not under test, audio is pushed and
 * the queue closed first, so run_worker can run on the test's own thread and return once the queue
 * is drained. For each segment the worker checks coverage, trims silence, picks prompt and
 * options, decodes, and then calls the hook with the parts so far; the parts are merged at the
 * end. A scripted decoder stands in for speech recognition and records what it was given. The
 * closing tests cover the JSON form of the segment details.
 */
#include "audio/streaming.hpp"

#include <cmath>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp.hpp"
#include "util/json_strict.hpp"
#include "util/unicode.hpp"

namespace {

using namespace audio::streaming;
using audio::segmenter::Part;
using audio::segmenter::Segment;
using audio::segmenter::SegmentQueue;
using audio::segmenter::StreamingProfile;
using speech::stt::SttOptions;
using namespace std::chrono_literals;

std::vector<float> speech(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
    return out;
}

std::vector<float> silence(std::size_t samples) { return std::vector<float>(samples, 0.0f); }

// Every sample loud, so the trim margins are exact.
std::vector<float> loud(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = i % 2 == 0 ? 0.2f : -0.2f;
    return out;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> pieces) {
    std::vector<float> out;
    for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

void push_all(SegmentQueue& queue, const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 1'600) {
        // The literal is an int and the difference a size_t, so std::min needs its type spelled
        // out. Pieces are 100 ms long, the last one possibly shorter.
        queue.push(std::span(samples).subspan(at, std::min<std::size_t>(1'600, samples.size() - at)));
    }
}

// A decoder that answers from a script, one text per call, and records what it was given.
class ScriptedTranscriber final : public Transcriber {
public:
    struct Call {
        std::size_t samples;
        std::string language;
        std::string prompt;
        SttOptions options;
    };

    explicit ScriptedTranscriber(std::vector<util::Result<std::string>> answers) : answers_(std::move(answers)) {}

    util::Result<std::string> decode(std::span<const float> samples, std::string_view language, std::string_view prompt,
                                     const SttOptions& options) const override {
        // The lock is held through the delay, so overlapping calls would run one after another and
        // each would get the answer that matches its place in calls_.
        std::scoped_lock lock(mutex_);
        // Language and prompt are copied because the views are only borrowed for the call, while
        // the tests read them after the worker has returned.
        calls_.push_back({samples.size(), std::string(language), std::string(prompt), options});
        if (delay_ > 0ms) std::this_thread::sleep_for(delay_);
        // A call beyond the script succeeds with a marker word instead of reading past the
        // answers. An unexpected decode then shows up in the transcript or the call count.
        if (calls_.size() > answers_.size()) return std::string("fazla");
        return answers_[calls_.size() - 1];
    }

    std::vector<Call> calls() const {
        // Returns a copy made under the lock, so the caller can go through it while decoding
        // continues.
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    // Written without the lock, so it must be called before the worker starts decoding.
    void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }

private:
    mutable std::mutex mutex_;
    // Mutable because decode is const in the interface but still has to record its calls.
    mutable std::vector<Call> calls_;
    std::vector<util::Result<std::string>> answers_;
    std::chrono::milliseconds delay_{0};
};

// Both flags start on, so a test can tell whether run_worker kept them or switched them off for a
// segment.
SttOptions base_options() {
    SttOptions options = SttOptions::defaults();
    options.short_clip_prompt = true;
    options.no_context = true;
    return options;
}

TEST(WithTailContext, JoinsTheBasePromptAndTheLastThirtyWords) {
    // Forty words with a limit of thirty leave k11 to k40. The trailing space in the input must
    // not count as a word.
    std::string forty;
    for (int i = 1; i <= 40; ++i) forty += fmt::format("k{} ", i);
    std::string last_thirty;
    for (int i = 11; i <= 40; ++i) last_thirty += (i == 11 ? "" : " ") + fmt::format("k{}", i);

    EXPECT_EQ(with_tail_context("Orlo, Sayl", ""), "Orlo, Sayl");
    // A tail of nothing but whitespace counts as empty, so no newline is added after the base
    // prompt. Otherwise runs of spaces, tabs and newlines become single spaces.
    EXPECT_EQ(with_tail_context("Orlo, Sayl", "  \n "), "Orlo, Sayl");
    EXPECT_EQ(with_tail_context("", "bir  iki\tüç"), "bir iki üç");
    EXPECT_EQ(with_tail_context("Orlo", "bir iki"), "Orlo\nbir iki");
    EXPECT_EQ(with_tail_context("Orlo", forty), "Orlo\n" + last_thirty);
    EXPECT_EQ(with_tail_context("", ""), "");
}

TEST(RunWorker, ShortRecordingKeepsTheShortClipPromptUpToThreeSeconds) {
    // At 16,000 samples per second these are 2.5 s and 3.125 s, one on each side of the
    // three-second limit. Neither recording starts streaming, so the base prompt and no_context
    // pass through unchanged.
    for (const auto& [length, short_clip] : {std::pair{40'000u, true}, std::pair{50'000u, false}}) {
        SegmentQueue queue(StreamingProfile::Pause);
        push_all(queue, speech(length));
        queue.close();
        ScriptedTranscriber decoder({std::string("merhaba")});
        const auto result = run_worker(queue, decoder, "tr", "Orlo, Sayl", base_options());
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->transcript, "merhaba");
        const auto calls = decoder.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].options.short_clip_prompt, short_clip) << length;
        EXPECT_TRUE(calls[0].options.no_context);
        EXPECT_EQ(calls[0].prompt, "Orlo, Sayl");
        EXPECT_EQ(calls[0].language, "tr");
    }
}

// Two streamed segments: a pause cut of the profile, then the rest at close.
std::vector<float> two_segment_audio(StreamingProfile profile) {
    // The pause must come late and last long enough for the profile to cut. Pause needs 25 s of
    // audio and a 1.2 s gap, so it cuts at 419,200, and the total of 449,200 stays below its hard
    // cut of 464,000. Long cuts at 209,600.
    const std::size_t before = profile == StreamingProfile::Pause ? 400'000 : 200'000;
    const std::size_t pause = profile == StreamingProfile::Pause ? 19'200 : 9'600;
    return concat({speech(before), silence(pause), speech(30'000)});
}

TEST(RunWorker, ContextProfilesPromptWithTheTextSoFar) {
    std::string first_text;
    for (int i = 1; i <= 35; ++i) first_text += fmt::format("s{} ", i);
    std::string tail;
    // The first answer has 35 words, so the thirty-word tail runs from s6 to s35.
    for (int i = 6; i <= 35; ++i) tail += (i == 6 ? "" : " ") + fmt::format("s{}", i);

    SegmentQueue queue(StreamingProfile::Pause);
    push_all(queue, two_segment_audio(StreamingProfile::Pause));
    queue.close();
    ScriptedTranscriber decoder({first_text, std::string("s35 son")});
    const auto result = run_worker(queue, decoder, "auto", "Orlo", base_options());
    ASSERT_TRUE(result) << result.error().message();

    const auto calls = decoder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].prompt, "Orlo");
    // The second prompt is built from the first answer, so segments have to be decoded in order,
    // one after the other.
    EXPECT_EQ(calls[1].prompt, "Orlo\n" + tail);
    for (const auto& call : calls) {
        // For streamed segments of this profile the worker turns off both flags that base_options
        // turned on.
        EXPECT_FALSE(call.options.no_context);
        EXPECT_FALSE(call.options.short_clip_prompt);
        EXPECT_EQ(call.language, "auto");
    }
    EXPECT_EQ(result->segment_count, 2u);
    // The second answer begins with s35, which also ends the first. The merge drops the repeat and
    // adds only "son".
    EXPECT_EQ(result->transcript, std::string(util::unicode::trim(first_text)) + " son");
}

TEST(RunWorker, SegmentsAloneProfilesUseTheBasePromptAndContext) {
    SegmentQueue queue(StreamingProfile::Long);
    push_all(queue, two_segment_audio(StreamingProfile::Long));
    queue.close();
    ScriptedTranscriber decoder({std::string("bir iki"), std::string("üç")});
    const auto result = run_worker(queue, decoder, "tr", "Orlo", base_options());
    ASSERT_TRUE(result) << result.error().message();
    const auto calls = decoder.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.prompt, "Orlo");
        // This profile carries no text between segments: the prompt stays "Orlo" and no_context
        // stays on. Only the short-clip prompt is turned off, because the segments are streamed.
        EXPECT_TRUE(call.options.no_context);
        EXPECT_FALSE(call.options.short_clip_prompt);
    }
    EXPECT_EQ(result->transcript, "bir iki üç");
}

TEST(RunWorker, MergesOverlapsAndCompressesTheWholeText) {
    // Compression writes a log line: the log goes under a home of the test's own.
    test_support::TempDir home;
    // Declared after the directory, so it is destroyed before it.
    test_support::ScopedEnv env("HOME", home.path().string());
    SegmentQueue queue(StreamingProfile::Long);
    push_all(queue, two_segment_audio(StreamingProfile::Long));
    queue.close();
    // The merge drops the two words that both answers share, which leaves four times "tamam" and
    // then "bitti". Compressing the joined text reduces that run to a single word.
    ScriptedTranscriber decoder({std::string("tamam tamam"), std::string("tamam tamam tamam tamam bitti")});
    const auto result = run_worker(queue, decoder, "tr", "", base_options());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->transcript, "tamam bitti");
}

TEST(RunWorker, RecordsSegmentDetails) {
    SegmentQueue queue(StreamingProfile::Long);
    // The pause ends at 20,000 + 180,000 + 9,600 = 209,600, where the first cut falls. The whole
    // signal has 224,600 samples.
    const auto audio = concat({silence(20'000), loud(180'000), silence(9'600), loud(10'000), silence(5'000)});
    push_all(queue, audio);
    queue.close();
    ScriptedTranscriber decoder({std::string("bir iki üç"), std::string("dört")});
    // Gives the decode time a known lower bound, since sleep_for never sleeps for less than it is
    // asked to.
    decoder.set_delay(20ms);
    const auto result = run_worker(queue, decoder, "tr", "", base_options());
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->details.size(), 2u);

    const SegmentDetail& first = result->details[0];
    EXPECT_EQ(first.idx, 0u);
    EXPECT_EQ(first.samples, 209'600u);
    EXPECT_EQ(first.ms, 209'600u / 16);
    EXPECT_EQ(first.words, 3u);
    EXPECT_EQ(first.start_sample, 0u);
    EXPECT_EQ(first.overlap_samples, 0u);
    // Trimming keeps a margin of 1,600 samples (100 ms) on both sides of the loud part. Here
    // 18,400 are cut at the start, 183,200 decoded and 8,000 cut at the end, which adds up to the
    // 209,600 of the segment.
    EXPECT_EQ(first.trim_start_samples, 20'000u - 1'600u);
    EXPECT_EQ(first.decoded_samples, 180'000u + 2 * 1'600u);
    EXPECT_EQ(first.trim_end_samples, 9'600u - 1'600u);
    EXPECT_GE(first.stt_ms, 20u);

    const SegmentDetail& second = result->details[1];
    EXPECT_EQ(second.idx, 1u);
    // The segment starts at 204,800, inside the pause, so its repeated samples are all silence. It
    // holds 224,600 - 204,800 = 19,800 samples.
    EXPECT_EQ(second.start_sample, 209'600u - 4'800u);
    EXPECT_EQ(second.overlap_samples, 4'800u);
    EXPECT_EQ(second.samples, audio.size() - second.start_sample);
    EXPECT_EQ(second.words, 1u);
    // Whatever the trim removes, the three counts must add up to the segment, so no sample goes
    // missing from the record.
    EXPECT_EQ(second.trim_start_samples + second.decoded_samples + second.trim_end_samples, second.samples);

    EXPECT_EQ(result->total_stt_ms, first.stt_ms + second.stt_ms);
    EXPECT_EQ(result->end_sample, audio.size());
    EXPECT_EQ(result->segment_count, 2u);
    const auto calls = decoder.calls();
    // The decoder receives the trimmed samples, not the full segment.
    EXPECT_EQ(calls[0].samples, first.decoded_samples);
}

TEST(RunWorker, SilentSegmentIsDecodedWhole) {
    SegmentQueue queue(StreamingProfile::Pause);
    push_all(queue, silence(20'000));
    queue.close();
    ScriptedTranscriber decoder({std::string("")});
    const auto result = run_worker(queue, decoder, "tr", "", base_options());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->details.size(), 1u);
    // With no loud sample there is nothing to trim around, so all 20,000 samples reach the
    // decoder. An empty answer is still a success.
    EXPECT_EQ(result->details[0].decoded_samples, 20'000u);
    EXPECT_EQ(result->details[0].trim_start_samples, 0u);
    EXPECT_EQ(result->details[0].trim_end_samples, 0u);
    EXPECT_EQ(result->transcript, "");
}

TEST(RunWorker, GapBetweenSegmentsFailsAndAbortsTheQueue) {
    SegmentQueue queue(StreamingProfile::Legacy);
    push_all(queue, concat({speech(80'000), silence(4'000), speech(80'000), silence(4'000), speech(20'000)}));
    // Cuts fall at 84,000 and 168,000, and the 188,000 samples pushed are enough to release both.
    // The worker therefore gets segment 1 first, whose new audio begins at 84,000 while nothing
    // before it has been covered.
    ASSERT_TRUE(queue.pop());  // segment 0 taken by someone else: the worker sees a gap
    ScriptedTranscriber decoder({});
    // The queue is never closed here, so the worker returns only because it stops at the gap
    // instead of asking for another segment.
    const auto result = run_worker(queue, decoder, "tr", "", base_options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "segmenter ses kapsaması kesintili: idx=1");
    // Coverage is checked before decoding, so no decoder time is spent on a broken stream.
    EXPECT_TRUE(decoder.calls().empty());
    // The aborted queue ignores the producer from now on.
    const auto received = queue.received();
    queue.push(speech(1'000));
    EXPECT_EQ(queue.received(), received);
    // On a queue that was still open this pop would wait forever. Returning nothing confirms the
    // abort.
    EXPECT_FALSE(queue.pop());
}

TEST(RunWorker, DecodeErrorAbortsTheQueueAndEndsTheRun) {
    SegmentQueue queue(StreamingProfile::Pause);
    queue.close();  // no sample at all: one empty segment
    ScriptedTranscriber decoder({util::fail("Transkripsiyon başarısız: Input sample buffer was empty.")});
    const auto result = run_worker(queue, decoder, "tr", "", base_options());
    ASSERT_FALSE(result);
    // The decoder's message reaches the caller unchanged. The worker does not skip the empty
    // segment: it makes one call with zero samples.
    EXPECT_EQ(result.error().message(), "Transkripsiyon başarısız: Input sample buffer was empty.");
    ASSERT_EQ(decoder.calls().size(), 1u);
    EXPECT_EQ(decoder.calls()[0].samples, 0u);
}

TEST(RunWorker, AbortedQueueGivesAnEmptyResult) {
    SegmentQueue queue(StreamingProfile::Pause);
    // Enough for a hard cut at 464,000, so a finished segment is waiting when the abort drops it.
    push_all(queue, speech(500'000));
    queue.abort();
    ScriptedTranscriber decoder({});
    const auto result = run_worker(queue, decoder, "tr", "", base_options());
    // An abort ends the run as a success with nothing in it, not as an error. With an empty
    // script, a stray decode would have put "fazla" in the transcript.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->transcript, "");
    EXPECT_EQ(result->segment_count, 0u);
    EXPECT_EQ(result->end_sample, 0u);
    EXPECT_TRUE(result->details.empty());
}

TEST(RunWorker, HookSeesEverySegmentWithThePartsSoFar) {
    SegmentQueue queue(StreamingProfile::Long);
    push_all(queue, two_segment_audio(StreamingProfile::Long));
    queue.close();
    ScriptedTranscriber decoder({std::string("bir iki"), std::string("iki üç")});
    std::vector<std::pair<std::uint64_t, std::string>> seen;
    const auto result = run_worker(queue, decoder, "tr", "", base_options(),
                                   [&](const Segment& segment, const std::vector<Part>& parts) {
                                       // The hook runs after the segment's own text has joined the
                                       // parts. The first call sees "bir iki"; the second sees
                                       // both parts, and merging them drops the repeated "iki".
                                       seen.emplace_back(segment.index, audio::segmenter::merge_parts(parts));
                                   });
    ASSERT_TRUE(result);
    const std::vector<std::pair<std::uint64_t, std::string>> expected{{0, "bir iki"}, {1, "bir iki üç"}};
    EXPECT_EQ(seen, expected);
}

TEST(RunWorker, DecodesWhileTheProducerStillPushes) {
    auto queue = std::make_shared<SegmentQueue>(StreamingProfile::Long);
    ScriptedTranscriber decoder({std::string("bir"), std::string("iki")});
    std::promise<void> first_decoded;
    auto worker = std::async(std::launch::async, [&] {
        bool told = false;
        return run_worker(*queue, decoder, "tr", "", base_options(), [&](const Segment&, const std::vector<Part>&) {
            // The hook runs for both segments, but a promise can be set only once and a second
            // set_value would throw. The flag lets just the first call through.
            if (!told) first_decoded.set_value();
            told = true;
        });
    });
    // These 209,600 samples end exactly where the pause is long enough to cut, so the first
    // segment is ready without further speech. The worker has been waiting in pop until then.
    push_all(*queue, concat({speech(200'000), silence(9'600)}));
    // The first segment is decoded before the recording ends.
    ASSERT_EQ(first_decoded.get_future().wait_for(10s), std::future_status::ready);
    push_all(*queue, speech(10'000));
    queue->close();
    const auto result = worker.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->transcript, "bir iki");
}

TEST(FeedRealtime, PushesAtRealTimePaceThenCloses) {
    SegmentQueue queue(StreamingProfile::Pause);
    const auto audio = speech(24'000);  // 1.5 s
    const auto started = std::chrono::steady_clock::now();
    // The returned time marks the end of the audio, not the end of the call, which is why it is
    // compared with a clock reading taken afterwards.
    const auto ended = feed_realtime(audio, queue);
    const auto returned = std::chrono::steady_clock::now();
    EXPECT_GE(ended - started, 1'500ms);  // the last chunk waits for its deadline
    EXPECT_LT(ended - started, 5s);
    EXPECT_LE(ended, returned);
    EXPECT_EQ(queue.received(), 24'000u);
    const auto segment = queue.pop();  // closed: the whole clip as one segment
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->signal, audio);
    EXPECT_FALSE(queue.pop());
}

TEST(FeedRealtime, EmptyClipClosesAtOnce) {
    SegmentQueue queue(StreamingProfile::Pause);
    const auto started = std::chrono::steady_clock::now();
    // No chunk means no deadline to wait for. The close still queues one empty segment, so a
    // consumer gets something to pop.
    feed_realtime({}, queue);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    const auto segment = queue.pop();
    ASSERT_TRUE(segment);
    EXPECT_TRUE(segment->signal.empty());
}

TEST(SimulateRealtime, ReturnsTheWorkersResultAndTheEndOfAudio) {
    ScriptedTranscriber decoder({std::string("merhaba dünya")});
    const auto started = std::chrono::steady_clock::now();
    auto [result, ended] =
        simulate_realtime(speech(8'000), StreamingProfile::Pause, decoder, "tr", "Orlo", base_options());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->transcript, "merhaba dünya");
    EXPECT_EQ(result->end_sample, 8'000u);
    // The clip lasts 8,000 / 16,000 = 0.5 s, and the returned end of audio cannot come earlier
    // than that.
    EXPECT_GE(ended - started, 500ms);
}

TEST(SimulateRealtime, AWorkerThatDiesAbnormallyIsReported) {
    const FunctionTranscriber decoder(
        [](std::span<const float>, std::string_view, std::string_view, const SttOptions&) -> util::Result<std::string> {
            // The exception must not leave simulate_realtime. It comes back as a failed result
            // with a fixed message that does not include the text thrown here.
            throw std::runtime_error("decoder crashed");
        });
    auto [result, ended] = simulate_realtime(speech(3'200), StreamingProfile::Pause, decoder, "tr", "", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "STT segment işçisi durdu");
}

TEST(SegmentDetailJson, WritesEveryKeyInOrderAndReadsItBack) {
    // Eleven different values, so two fields swapped in writing or reading would show.
    const SegmentDetail detail{.idx = 1,
                               .ms = 2,
                               .words = 3,
                               .start_sample = 4,
                               .samples = 5,
                               .overlap_samples = 6,
                               .decoded_samples = 7,
                               .trim_start_samples = 8,
                               .trim_end_samples = 9,
                               .queue_wait_ms = 10,
                               .stt_ms = 11};
    const std::string text = detail.to_json().dump();
    // Comparing the text, not the parsed object, also pins the order of the keys.
    EXPECT_EQ(text, R"({"idx":1,"ms":2,"words":3,"start_sample":4,"samples":5,"overlap_samples":6,"decoded_samples":7,)"
                    R"("trim_start_samples":8,"trim_end_samples":9,"queue_wait_ms":10,"stt_ms":11})");
    const auto back = SegmentDetail::from_json(util::Json::parse(text));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, detail);
}

TEST(SegmentDetailJson, RefusesMissingAndRepeatedKeys) {
    util::Json json = SegmentDetail{}.to_json();
    json.erase("trim_end_samples");
    const auto missing = SegmentDetail::from_json(json);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing field `trim_end_samples`");

    // A repeated key is refused while the text is parsed, before from_json would be given an
    // object.
    const auto repeated = util::parse_json_unique_keys(R"({"idx":1,"ms":2,"idx":3})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message(), "duplicate field `idx`");
}

}  // namespace
