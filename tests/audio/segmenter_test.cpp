/*
 * Exercises the segmenter at 16,000 samples per second: samples go into a SegmentQueue through
 * push, are cut into numbered segments that repeat the end of the one before, and come out through
 * pop. The tests build a signal from tone and silence, push it, and compare the popped segments
 * with positions worked out by hand. Order matters, because pop waits while nothing is ready and
 * the queue is still open, so a test must first push enough for a cut, close or abort the queue,
 * or pop on another thread. The last tests cover the JSON names of the profiles and the joining of
 * segment texts.
 */
#include "audio/segmenter.hpp"

#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace audio::segmenter;
using namespace std::chrono_literals;

// Speech stand-in: a tone far above the quiet threshold.
std::vector<float> speech(std::size_t samples, std::size_t phase = 0) {
    std::vector<float> out(samples);
    // At 0.07 radians per sample one period is about 90 samples, less than a 160-sample frame.
    // Each full frame therefore holds more than one period, and the zero crossings cannot make it
    // look quiet.
    for (std::size_t i = 0; i < samples; ++i) out[i] = 0.3f * std::sin(static_cast<float>(i + phase) * 0.07f);
    return out;
}

std::vector<float> silence(std::size_t samples) { return std::vector<float>(samples, 0.0f); }

std::vector<float> concat(std::initializer_list<std::vector<float>> pieces) {
    std::vector<float> out;
    for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

// Pushes in 20 ms pieces, as the capture thread does.
void push_in_pieces(SegmentQueue& queue, const std::vector<float>& samples, std::size_t piece = 320) {
    // The last piece may be shorter, since a subspan must not reach past the end: 1,000 samples go
    // in as 320, 320, 320 and 40. An empty vector pushes nothing.
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        queue.push(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
    }
}

// The overlap counts the samples at the head of a segment that the segment before it also holds,
// so the first new sample is at start + overlap. All checks are EXPECTs, so one wrong field does
// not hide the others.
void expect_segment(const Segment& segment, std::uint64_t index, std::uint64_t start, std::uint64_t overlap,
                    std::size_t length, bool streamed) {
    EXPECT_EQ(segment.index, index);
    EXPECT_EQ(segment.start, start);
    EXPECT_EQ(segment.overlap, overlap);
    EXPECT_EQ(segment.signal.size(), length);
    EXPECT_EQ(segment.streamed, streamed);
}

// Recordings that end as one segment when the queue is closed: the whole recording, streamed
// when the queue had begun streaming.
TEST(SegmentQueue, RecordingsWithoutACutBeforeTheCloseAreOneSegment) {
    struct Case {
        const char* name;
        StreamingProfile profile;
        std::vector<float> audio;
        std::size_t piece;
        bool streamed;
    };
    const Case cases[] = {
        // 9 s with a long pause: shorter than streaming's start, so pauses cut nothing.
        {"short recording", StreamingProfile::Pause, concat({speech(40'000), silence(30'000), speech(74'000)}), 320,
         false},
        {"streaming speech shorter than the hard cut", StreamingProfile::Pause, speech(192'000), 320, true},
        // A legacy pause cut at 5 s is held until streaming starts, which it never does at
        // exactly 160,000 samples: the held segment is dropped for the whole recording.
        {"held legacy cut, streaming never started", StreamingProfile::Legacy,
         concat({speech(80'000), silence(4'000), speech(76'000)}), 320, false},
        // The hard cut falls on the last sample: the close queues nothing more.
        {"hard cut on the last sample", StreamingProfile::Pause, speech(464'000), 4'000, true},
        {"no samples", StreamingProfile::Pause, {}, 320, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentQueue queue(c.profile);
        push_in_pieces(queue, c.audio, c.piece);
        queue.close();

        const auto segment = queue.pop();
        ASSERT_TRUE(segment);
        expect_segment(*segment, 0, 0, 0, c.audio.size(), c.streamed);
        EXPECT_EQ(segment->signal, c.audio);
        EXPECT_EQ(segment->profile, c.profile);
        // The queue is closed, so a pop with nothing left returns empty instead of waiting. This
        // also shows that neither a held cut nor a hard cut on the last sample leaves a second
        // segment behind.
        EXPECT_FALSE(queue.pop());
        EXPECT_EQ(queue.received(), c.audio.size());
    }
}

TEST(SegmentQueue, HardCutAndOverlapInLongSpeech) {
    SegmentQueue queue(StreamingProfile::Pause);
    const auto audio = speech(640'000);  // 40 s without a pause
    push_in_pieces(queue, audio, 1'000);
    // Popping before the close works because the hard cut at 464,000 samples (29 s) has already
    // queued a segment. Without that cut this call would wait forever.
    const auto first = queue.pop();
    ASSERT_TRUE(first);
    expect_segment(*first, 0, 0, 0, 464'000, true);

    queue.close();
    const auto last = queue.pop();
    ASSERT_TRUE(last);
    // The second segment starts 4,800 samples (0.3 s) before the cut: 464,000 - 4,800 = 459,200.
    // It runs to the end of the audio, which gives 640,000 - 459,200 = 180,800 samples.
    expect_segment(*last, 1, 459'200, 4'800, 180'800, true);
    EXPECT_TRUE(std::equal(last->signal.begin(), last->signal.end(), audio.begin() + 459'200));
    EXPECT_FALSE(queue.pop());
}

TEST(SegmentQueue, LegacyCutIsHeldUntilStreamingStarts) {
    SegmentQueue queue(StreamingProfile::Legacy);
    // 5 s of speech, a 0.25 s pause, and more speech up to 12 s.
    const auto audio = concat({speech(80'000), silence(4'000), speech(108'000)});
    push_in_pieces(queue, audio);

    const auto first = queue.pop();  // ready: more than 160,000 samples were pushed
    ASSERT_TRUE(first);
    // The cut comes at the end of the pause, 80,000 + 4,000 = 84,000. It was made before streaming
    // started, yet the segment counts as streamed because it is handed out only afterwards.
    expect_segment(*first, 0, 0, 0, 84'000, true);
    queue.close();
    const auto second = queue.pop();
    ASSERT_TRUE(second);
    expect_segment(*second, 1, 79'200, 4'800, 192'000 - 79'200, true);
    EXPECT_FALSE(queue.pop());
}

// Each row is a signal of speech, pause and speech. The pause cuts only if it is long enough for
// the profile and the segment has reached the profile's minimum length. In the second row the
// pause begins at 40,000, but the cut waits until 64,000 samples (4 s) and falls inside the
// silence.
TEST(SegmentQueue, PauseCutNeedsTheProfilesPauseLengthAndStart) {
    struct Case {
        StreamingProfile profile;
        std::size_t speech_before;
        std::size_t pause;
        std::optional<std::size_t> cut;  // first segment length, when cut before close
    };
    const std::vector<Case> cases{
        {StreamingProfile::Legacy, 80'000, 3'840, std::nullopt},  // pause too short
        {StreamingProfile::Legacy, 40'000, 30'000, 64'000},       // pause already running at 4 s
        {StreamingProfile::Long, 200'000, 9'600, 209'600},
        {StreamingProfile::Context, 200'000, 9'440, std::nullopt},
        {StreamingProfile::Pause, 400'000, 19'200, 419'200},
        {StreamingProfile::Pause, 300'000, 40'000, std::nullopt},  // before 25 s, pauses do not cut
    };
    for (const Case& c : cases) {
        SegmentQueue queue(c.profile);
        const auto audio = concat({speech(c.speech_before), silence(c.pause), speech(20'000)});
        push_in_pieces(queue, audio);
        // Streaming needs more than STREAMING_AFTER_SAMPLES, and until then a cut is held and
        // would be dropped at the close. The second row has only 90,000 samples, so 160,000 more
        // bring it to 250,000 and release its cut.
        if (audio.size() <= STREAMING_AFTER_SAMPLES) push_in_pieces(queue, speech(STREAMING_AFTER_SAMPLES));
        queue.close();
        const auto first = queue.pop();
        ASSERT_TRUE(first);
        if (c.cut) {
            EXPECT_EQ(first->signal.size(), *c.cut) << profile_name(c.profile) << " " << c.speech_before;
            // A cut before the close must leave a second segment with the rest of the audio.
            EXPECT_TRUE(queue.pop());
        } else {
            // Only the hard cut or the close ends the first segment.
            EXPECT_EQ(first->signal.size(), std::min(queue.received(), limits(c.profile).hard_cut))
                << profile_name(c.profile) << " " << c.speech_before;
        }
    }
}

TEST(SegmentQueue, FrameAtExactlyTheThresholdIsQuiet) {
    // One sample of 0.1264911 in a frame of zeros gives an rms of exactly 0.01 (in single
    // precision); the next float above gives more.
    auto pause = [](float value) {
        std::vector<float> frames(4'000, 0.0f);
        for (std::size_t i = 0; i < frames.size(); i += FRAME_SAMPLES) frames[i] = value;
        return frames;
    };
    // The two values are neighbouring floats on either side of the limit. With the first, the
    // 4,000 samples count as a pause and cut at 84,000. With the second, no frame is quiet, so the
    // close ends one segment of 80,000 + 4,000 + 100,000 = 184,000 samples.
    for (const auto& [value, quiet] : {std::pair{0.1264911f, true}, std::pair{0.126491114f, false}}) {
        SegmentQueue queue(StreamingProfile::Legacy);
        push_in_pieces(queue, concat({speech(80'000), pause(value), speech(100'000)}));
        queue.close();
        const auto first = queue.pop();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->signal.size(), quiet ? 84'000u : 184'000u) << value;
    }
}

TEST(SegmentQueue, SegmentsCoverTheStreamWithoutGaps) {
    SegmentQueue queue(StreamingProfile::Legacy);
    std::vector<float> audio;
    for (int i = 0; i < 12; ++i) {
        const auto part = concat({speech(70'000 + static_cast<std::size_t>(i) * 1'000), silence(6'000)});
        audio.insert(audio.end(), part.begin(), part.end());
    }
    // Pieces of 777 samples do not line up with the frames, so frames are split across pushes and
    // cuts fall inside a piece.
    push_in_pieces(queue, audio, 777);
    queue.close();
    std::uint64_t next = 0;
    std::uint64_t index = 0;
    while (const auto segment = queue.pop()) {
        EXPECT_EQ(segment->index, index++);
        // The new part of each segment must begin exactly where the previous one ended. A larger
        // sum would be a gap, a smaller one audio counted twice.
        EXPECT_EQ(segment->start + segment->overlap, next);
        EXPECT_LE(segment->signal.size(), 240'000u + FRAME_SAMPLES);
        EXPECT_TRUE(std::equal(segment->signal.begin(), segment->signal.end(), audio.begin() + segment->start));
        next = segment->start + segment->signal.size();
    }
    // The audio has 978,000 samples. Segments of 240,000 that repeat 4,800 would cover it in five,
    // so a count above five shows that pauses cut as well.
    EXPECT_GT(index, 5u);
    EXPECT_EQ(next, audio.size());
}

TEST(SegmentQueue, PopSleepsUntilASegmentOrTheClose) {
    SegmentQueue queue(StreamingProfile::Pause);
    // The async policy forces a real thread. A deferred call would run only inside get(), and
    // wait_for would report deferred instead of timeout.
    auto consumer = std::async(std::launch::async, [&] { return queue.pop(); });
    EXPECT_EQ(consumer.wait_for(50ms), std::future_status::timeout);
    queue.push(speech(1'000));
    // A slow machine can only make pop return later, so these timeout checks do not fail because
    // of load.
    EXPECT_EQ(consumer.wait_for(50ms), std::future_status::timeout);  // nothing to hand out yet
    queue.close();
    const auto segment = consumer.get();
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->signal.size(), 1'000u);
}

TEST(SegmentQueue, AbortWakesConsumersAndIgnoresLaterInput) {
    SegmentQueue queue(StreamingProfile::Pause);
    auto first = std::async(std::launch::async, [&] { return queue.pop(); });
    auto second = std::async(std::launch::async, [&] { return queue.pop(); });
    push_in_pieces(queue, speech(470'000));  // one segment ready, taken by one consumer
    queue.abort();
    // Either outcome is valid: a consumer takes the segment cut at 464,000 before the abort, or
    // the abort drops it first. The other consumer must wake with nothing, otherwise get() would
    // hang.
    const int received = (first.get() ? 1 : 0) + (second.get() ? 1 : 0);
    EXPECT_LE(received, 1);

    queue.push(speech(1'000));
    queue.close();
    EXPECT_FALSE(queue.pop());
    EXPECT_EQ(queue.received(), 470'000u);
}

// With no consumer running, the segment cut at 464,000 is certainly still queued when the abort
// comes.
TEST(SegmentQueue, AbortDropsSegmentsNotYetTaken) {
    SegmentQueue queue(StreamingProfile::Pause);
    push_in_pieces(queue, speech(470'000));
    queue.abort();
    EXPECT_FALSE(queue.pop());
}

TEST(SegmentQueue, PushAfterCloseIsIgnored) {
    SegmentQueue queue(StreamingProfile::Pause);
    queue.push(speech(100));
    queue.close();
    queue.push(speech(100));
    // A second close must not queue another segment, which the empty pop below confirms.
    queue.close();
    const auto segment = queue.pop();
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->signal.size(), 100u);
    EXPECT_FALSE(queue.pop());
    EXPECT_EQ(queue.received(), 100u);
}

TEST(StreamingProfile, JsonFormIsTheLowerCaseName) {
    for (const auto profile :
         {StreamingProfile::Legacy, StreamingProfile::Long, StreamingProfile::Context, StreamingProfile::Pause}) {
        const util::Json json = profile_to_json(profile);
        ASSERT_TRUE(json.is_string());
        EXPECT_EQ(profile_from_json(json), profile);
    }
    EXPECT_EQ(profile_to_json(StreamingProfile::Context).dump(), "\"context\"");
    EXPECT_EQ(static_cast<int>(StreamingProfile::Pause), 3);
    // Matching is exact: a capital letter, an unknown name, null and even the number 3, which is
    // the enumerator's own value, are all refused.
    for (const util::Json& bad : {util::Json("Pause"), util::Json("fast"), util::Json(3), util::Json(nullptr)}) {
        EXPECT_FALSE(profile_from_json(bad)) << bad.dump();
    }
}

TEST(MergeParts, DropsTheWordsTheOverlapRepeats) {
    struct Case {
        std::vector<Part> parts;
        std::string merged;
    };
    // Parts are ordered by their number first. Then the longest run of up to three words that ends
    // the text so far and begins the next part is dropped from the next part. Words compare
    // without case or punctuation, and the earlier spelling stays: "Yarın," matches "yarın" and is
    // kept. In the fifth row only a run of four would match, so nothing is dropped.
    const std::vector<Case> cases{
        {{{1, "yarın gel"}, {0, "ben dedim ki yarın"}}, "ben dedim ki yarın gel"},
        {{{0, "ben dedim ki Yarın,"}, {1, "yarın gel"}}, "ben dedim ki Yarın, gel"},
        {{{0, "bir iki üç"}, {1, "bir iki üç dört"}}, "bir iki üç dört"},
        {{{0, "a b c d"}, {1, "b c d e"}}, "a b c d e"},
        {{{0, "a b c d"}, {1, "a b c d e"}}, "a b c d a b c d e"},  // at most three words overlap
        {{{0, "bitti —"}, {1, "— sonra"}}, "bitti — — sonra"},      // punctuation alone never matches
        {{{0, "İyi"}, {1, "iyi akşamlar"}}, "İyi akşamlar"},
        {{{0, "  "}, {1, "merhaba   dünya "}}, "merhaba dünya"},
        {{}, ""},
        {{{2, "c"}, {0, "a"}, {1, "b"}}, "a b c"},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_parts(c.parts), c.merged);
}

}  // namespace
