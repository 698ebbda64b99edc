/*
 * Decodes the segments of a queue one after another and builds the transcript with statistics for
 * each. run_worker checks that a segment continues the last one, trims it, chooses prompt and
 * options, decodes it and keeps the text for later prompts and the final merge. feed_realtime is
 * the producing side, pushing a clip at the pace it would be recorded, and simulate_realtime runs
 * both sides on two threads. They meet only in the queue: closing it lets the worker finish what
 * is queued, while aborting it stops the work after a failure.
 */
#include "audio/streaming.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <thread>

#include "audio/pipeline.hpp"
#include "speech/stt.hpp"
#include "util/json_strict.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace audio::streaming {

namespace {

using Clock = std::chrono::steady_clock;

// Clips up to this length may get the short-clip prompt (3 s at 16 kHz).
constexpr std::size_t SHORT_CLIP_SAMPLES = 48'000;
// Words of the text so far handed to the decoder as context; bounds the prompt length.
constexpr std::size_t TAIL_WORDS = 30;
// 20 ms of audio per push of the real-time feed.
constexpr std::size_t FEED_CHUNK = 320;

// Rounds down to whole milliseconds. A negative duration becomes 0, since the unsigned cast would
// turn it into a huge count.
std::uint64_t millis(Clock::duration elapsed) {
    if (elapsed < Clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool keeps_context(segmenter::StreamingProfile profile) {
    return profile == segmenter::StreamingProfile::Context || profile == segmenter::StreamingProfile::Pause;
}

// The members in their written order: 64-bit counts, then the two times, which the report
// format gives 128 bits.
using DetailField = std::uint64_t SegmentDetail::*;
// Writing and reading both walk these tables, so the two directions cannot drift apart. A new
// member needs a row here, or it is neither written nor read back.
constexpr std::array<std::pair<const char*, DetailField>, 9> DETAIL_FIELDS{{
    {"idx", &SegmentDetail::idx},
    {"ms", &SegmentDetail::ms},
    {"words", &SegmentDetail::words},
    {"start_sample", &SegmentDetail::start_sample},
    {"samples", &SegmentDetail::samples},
    {"overlap_samples", &SegmentDetail::overlap_samples},
    {"decoded_samples", &SegmentDetail::decoded_samples},
    {"trim_start_samples", &SegmentDetail::trim_start_samples},
    {"trim_end_samples", &SegmentDetail::trim_end_samples},
}};
using WideDetailField = util::u128 SegmentDetail::*;
constexpr std::array<std::pair<const char*, WideDetailField>, 2> WIDE_DETAIL_FIELDS{{
    {"queue_wait_ms", &SegmentDetail::queue_wait_ms},
    {"stt_ms", &SegmentDetail::stt_ms},
}};

}  // namespace

util::Json SegmentDetail::to_json() const {
    util::Json json = util::Json::object();
    for (const auto& [key, field] : DETAIL_FIELDS) json[key] = this->*field;
    for (const auto& [key, field] : WIDE_DETAIL_FIELDS) json[key] = util::wide_json(this->*field);
    return json;
}

// Stops at the first missing or mistyped key. Negative and fractional numbers are refused, and
// keys outside the tables are ignored.
util::Result<SegmentDetail> SegmentDetail::from_json(const util::Json& value) {
    if (!value.is_object()) return util::fail("invalid type: expected struct SegmentDetail");
    SegmentDetail detail;
    for (const auto& [key, field] : DETAIL_FIELDS) {
        const auto found = value.find(key);
        if (found == value.end()) return util::missing_field(key);
        if (!found->is_number_unsigned()) return util::fail("invalid type for `{}`: expected an unsigned integer", key);
        detail.*field = found->get<std::uint64_t>();
    }
    for (const auto& [key, field] : WIDE_DETAIL_FIELDS) {
        const auto found = value.find(key);
        if (found == value.end()) return util::missing_field(key);
        const auto number = util::wide_of(*found);
        if (!number) return util::fail("invalid type for `{}`: expected an unsigned integer of up to 128 bits", key);
        detail.*field = *number;
    }
    return detail;
}

std::string with_tail_context(std::string_view base_prompt, std::string_view text_so_far) {
    const std::vector<std::string_view> words = util::unicode::split_white_space(text_so_far);
    std::string tail;
    // With 42 words the loop starts at index 12 and takes the last 30; with 30 or fewer it takes
    // them all. Joining with single spaces also evens out the white space of the text.
    for (std::size_t i = words.size() > TAIL_WORDS ? words.size() - TAIL_WORDS : 0; i < words.size(); ++i) {
        if (!tail.empty()) tail += ' ';
        tail += words[i];
    }
    if (tail.empty()) return std::string(base_prompt);
    if (base_prompt.empty()) return tail;
    return fmt::format("{}\n{}", base_prompt, tail);
}

util::Result<StreamResult> run_worker(segmenter::SegmentQueue& queue, const Transcriber& decoder,
                                      std::string_view language, std::string_view base_prompt,
                                      const speech::stt::SttOptions& base_options, const SegmentHook& after_segment) {
    // Grows by one entry per decoded segment; it feeds the context prompt, the hook and the final
    // merge.
    std::vector<segmenter::Part> parts;
    StreamResult result;
    bool any_streamed = false;
    std::uint64_t next_sample = 0;

    while (std::optional<segmenter::Segment> segment = queue.pop()) {
        const auto taken = Clock::now();
        const std::uint64_t queue_wait = millis(taken - segment->queued_at);

        // Each segment's new audio must begin exactly where the previous segment ended.
        if (next_sample != segment->start + segment->overlap) {
            // Aborting makes the queue ignore further pushes, so a producer that is still running
            // does not pile up audio nobody takes.
            queue.abort();
            return util::fail("segmenter ses kapsaması kesintili: idx={}", segment->index);
        }

        const std::span<const float> signal = segment->signal;
        const std::span<const float> kept = pipeline::trim_silence_16k(signal);
        // The trimmed part is a view into the same buffer, so the pointer difference is the number
        // of samples cut from the front. An empty view need not point into it and counts as 0.
        const std::uint64_t trim_start = kept.empty() ? 0 : static_cast<std::uint64_t>(kept.data() - signal.data());

        // A fresh copy for each segment, so that a change made for one does not carry over to the
        // next.
        speech::stt::SttOptions options = base_options;
        std::string prompt(base_prompt);
        if (segment->streamed) {
            options.short_clip_prompt = false;
            if (keeps_context(segment->profile)) {
                options.no_context = false;
                // For the first segment no parts exist yet, and the prompt stays the base prompt.
                // Later ones see the merged text, without the words the overlap repeats.
                prompt = with_tail_context(base_prompt, segmenter::merge_parts(parts));
            }
        } else if (signal.size() > SHORT_CLIP_SAMPLES) {
            options.short_clip_prompt = false;
        }

        const auto decode_start = Clock::now();
        util::Result<std::string> text = decoder.decode(kept, language, prompt, options);
        const std::uint64_t stt_ms = millis(Clock::now() - decode_start);
        // A decode error discards the texts decoded so far; the caller gets only the error.
        if (!text) {
            queue.abort();
            return std::unexpected(std::move(text).error());
        }

        result.total_stt_ms += stt_ms;
        any_streamed = any_streamed || segment->streamed;
        // Measured on the untrimmed signal, because trimmed silence still counts as covered audio.
        next_sample = segment->start + signal.size();
        result.details.push_back(SegmentDetail{
            .idx = segment->index,
            .ms = signal.size() / 16,
            .words = util::unicode::word_count(*text),
            .start_sample = segment->start,
            .samples = signal.size(),
            .overlap_samples = segment->overlap,
            .decoded_samples = kept.size(),
            .trim_start_samples = trim_start,
            .trim_end_samples = signal.size() - kept.size() - trim_start,
            .queue_wait_ms = queue_wait,
            .stt_ms = stt_ms,
        });
        // The text is moved away here, so its words had to be counted above.
        parts.push_back({segment->index, std::move(*text)});
        // Runs on the worker's thread before the next pop, so a slow hook delays the following
        // segments.
        if (after_segment) after_segment(*segment, parts);
    }

    std::string text;
    // A short recording keeps its single text as decoded; merging would rebuild it with single
    // spaces.
    if (any_streamed) {
        text = segmenter::merge_parts(parts);
    } else if (!parts.empty()) {
        text = parts.front().text;
    }
    // Applied to the joined text only, so the word counts in the details and the parts given to
    // the hook describe the text before this step.
    result.transcript = speech::stt::compress_repetitions(text);
    result.segment_count = parts.size();
    result.end_sample = next_sample;
    return result;
}

Clock::time_point feed_realtime(std::span<const float> samples, segmenter::SegmentQueue& queue) {
    const auto start = Clock::now();
    std::uint64_t fed = 0;
    for (std::size_t at = 0; at < samples.size(); at += FEED_CHUNK) {
        const std::span<const float> chunk = samples.subspan(at, std::min(FEED_CHUNK, samples.size() - at));
        // Each chunk is due when its last sample would have been recorded: the first 320 samples
        // at 20 ms, the next at 40 ms. Counting from the start keeps delays from adding up; a late
        // feed catches up without sleeping.
        fed += chunk.size();
        // fed / 16,000 s exactly: 62,500 ns per sample.
        const auto deadline = start + std::chrono::nanoseconds(fed * 62'500);
        std::this_thread::sleep_until(deadline);  // resumes after signals until the deadline
        queue.push(chunk);
    }
    // Taken before close(), so the time spent queuing and decoding the last segment falls after
    // the end of the audio.
    const auto ended = Clock::now();
    queue.close();
    return ended;
}

std::pair<util::Result<StreamResult>, Clock::time_point> simulate_realtime(
    std::span<const float> samples, segmenter::StreamingProfile profile, const Transcriber& decoder,
    std::string_view language, std::string_view prompt, const speech::stt::SttOptions& options) {
    segmenter::SegmentQueue queue(profile);
    // Stands as the outcome unless the worker assigns its own. The worker writes it and this
    // thread reads it only after join, so it needs no lock.
    util::Result<StreamResult> result = util::fail("STT segment işçisi durdu");
    std::thread worker([&] {
        try {
            result = run_worker(queue, decoder, language, prompt, options);
        } catch (...) {
            // An escaped exception ends the worker abnormally; its result stays the failure.
            queue.abort();
        }
    });
    Clock::time_point ended;
    try {
        // If the worker fails early, its abort makes the remaining pushes do nothing, but the feed
        // still runs for the clip's full length.
        ended = feed_realtime(samples, queue);
    } catch (...) {
        // The abort wakes a worker waiting in pop; without it the join could wait forever. The
        // join must come before the rethrow, because destroying a joinable thread ends the program
        // and the worker uses this function's locals.
        queue.abort();
        worker.join();
        throw;
    }
    // The feed has closed the queue, so the worker ends once it has decoded what is left.
    worker.join();
    return {std::move(result), ended};
}

}  // namespace audio::streaming
