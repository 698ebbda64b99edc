#pragma once
// Streaming transcription: turns the pause-cut segments of a SegmentQueue into one transcript
// while the audio still arrives. The worker loop serves the dictation's worker and the
// benchmark's real-time simulation alike.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/segmenter.hpp"
#include "speech/stt_options.hpp"
#include "speech/transcriber.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_strict.hpp"

namespace audio::streaming {

// The decoder of the worker loop (the speech engine, or a decoder of a test or the benchmark).
using Transcriber = speech::stt::Transcriber;
using FunctionTranscriber = speech::stt::FunctionTranscriber;

// Statistics of one decoded segment.
struct SegmentDetail {
    std::uint64_t idx = 0;
    std::uint64_t ms = 0;     // segment length: samples / 16, rounded down
    std::uint64_t words = 0;  // words of the segment's own decoded text
    std::uint64_t start_sample = 0;
    std::uint64_t samples = 0;  // overlap included
    std::uint64_t overlap_samples = 0;
    std::uint64_t decoded_samples = 0;  // after trimming
    std::uint64_t trim_start_samples = 0;
    std::uint64_t trim_end_samples = 0;
    util::u128 queue_wait_ms = 0;  // 0 when the clock went backwards
    util::u128 stt_ms = 0;

    // Keys in declaration order; every key is required when read back, and a repeated key
    // is refused by the reader (util::parse_json_unique_keys).
    util::Json to_json() const;
    static util::Result<SegmentDetail> from_json(const util::Json& value);

    bool operator==(const SegmentDetail&) const = default;
};

struct StreamResult {
    std::string transcript;
    std::uint64_t total_stt_ms = 0;
    std::uint64_t segment_count = 0;
    std::vector<SegmentDetail> details;
    std::uint64_t end_sample = 0;  // samples covered: start plus length of the last decoded segment
};

// Called after each decoded segment with that segment and every part decoded so far
// (the dictation's worker reports the growing text from here).
using SegmentHook = std::function<void(const segmenter::Segment& segment, const std::vector<segmenter::Part>& parts)>;

// Takes segment after segment from the queue until it is closed and drained, decodes each
// and merges the texts. A gap between segments or a decode error aborts the queue and ends
// the run with that error.
util::Result<StreamResult> run_worker(segmenter::SegmentQueue& queue, const Transcriber& decoder,
                                      std::string_view language, std::string_view base_prompt,
                                      const speech::stt::SttOptions& base_options,
                                      const SegmentHook& after_segment = {});

// The base prompt followed by the last 30 words of the text so far (one line feed between).
std::string with_tail_context(std::string_view base_prompt, std::string_view text_so_far);

// Pushes the samples at real-time pace in 20 ms chunks, then closes the queue. Returns the
// instant taken just before the close: when the simulated audio ended.
std::chrono::steady_clock::time_point feed_realtime(std::span<const float> samples, segmenter::SegmentQueue& queue);

// Replays a clip in real time through a queue of the given profile with the worker on a
// thread of its own. Returns the worker's result and the instant the audio ended.
std::pair<util::Result<StreamResult>, std::chrono::steady_clock::time_point> simulate_realtime(
    std::span<const float> samples, segmenter::StreamingProfile profile, const Transcriber& decoder,
    std::string_view language, std::string_view prompt, const speech::stt::SttOptions& options);

}  // namespace audio::streaming
