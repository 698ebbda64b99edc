#pragma once
// The pause segmenter: the capture thread pushes 16 kHz samples, the queue cuts them into
// segments at pauses (or at a hard length) and hands them to the streaming worker, which
// joins the decoded texts with merge_parts.
//
// Short recordings are never split: segments are handed out only once more than 10 s of
// audio arrived, and a recording that ends before that becomes one segment at close.
// Consecutive segments overlap by 0.3 s; the merge removes the words the overlap repeats.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace audio::segmenter {

enum class StreamingProfile : std::uint8_t {
    Legacy = 0,   // short pauses from 4 s on; each segment decoded alone
    Long = 1,     // pauses from 12 s on; each segment decoded alone
    Context = 2,  // as Long, decoded with the text so far as prompt
    Pause = 3,    // long pauses from 25 s on, as Context; the dictation profile
};

// Where and how a profile cuts, in 16 kHz samples.
struct ProfileLimits {
    std::uint64_t pause_cut_from;  // a pause may cut once the window holds this many samples
    std::uint64_t pause_length;    // quiet samples needed for a pause cut
    std::uint64_t hard_cut;        // the window is cut here whatever the audio
};

ProfileLimits limits(StreamingProfile profile);

// "legacy", "long", "context" or "pause".
std::string_view profile_name(StreamingProfile profile);
std::optional<StreamingProfile> parse_profile(std::string_view name);

// JSON form: the name as a string; any other value is refused.
util::Json profile_to_json(StreamingProfile profile);
util::Result<StreamingProfile> profile_from_json(const util::Json& value);

inline constexpr std::uint64_t FRAME_SAMPLES = 160;                // 10 ms
inline constexpr float QUIET_RMS = 0.01f;                          // a frame at or below is quiet
inline constexpr std::uint64_t OVERLAP_SAMPLES = 4'800;            // 0.3 s
inline constexpr std::uint64_t STREAMING_AFTER_SAMPLES = 160'000;  // streaming starts above 10 s

struct Segment {
    std::vector<float> signal;  // 16 kHz; the first `overlap` samples repeat the previous segment's end
    std::chrono::steady_clock::time_point queued_at;
    std::uint64_t index = 0;
    std::uint64_t start = 0;    // absolute index of signal[0] in the pushed stream
    std::uint64_t overlap = 0;  // 0 for index 0, else OVERLAP_SAMPLES
    bool streamed = false;      // false only for the single segment of a short recording
    StreamingProfile profile = StreamingProfile::Pause;
};

// Shared (by shared_ptr) between the session, the capture thread and the worker. Every
// operation holds the one mutex for its whole body; pop sleeps on the condition variable.
class SegmentQueue {
public:
    explicit SegmentQueue(StreamingProfile profile) : profile_(profile) {}
    SegmentQueue(const SegmentQueue&) = delete;
    SegmentQueue& operator=(const SegmentQueue&) = delete;

    // Adds samples, cuts at pauses or at the hard length, and wakes one waiting consumer.
    // Ignored once closed or aborted.
    void push(std::span<const float> samples);

    // The next segment; blocks while the queue is open and empty; none once it is closed and
    // drained (or aborted).
    std::optional<Segment> pop();

    // End of input: queues the final segment and wakes every consumer.
    void close();

    // Cancels: drops everything not yet taken and wakes every consumer with none.
    void abort();

    // Samples pushed while the queue was open; never reset.
    std::uint64_t received() const;

    StreamingProfile profile() const { return profile_; }

private:
    Segment make_segment(std::vector<float> signal, std::uint64_t start, bool streamed);
    std::optional<Segment> measure_and_cut();
    void reset_after_abort();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<float> window_;
    std::vector<float> early_audio_;
    std::vector<Segment> held_;
    std::uint64_t pushed_ = 0;
    std::uint64_t scan_ = 0;
    std::uint64_t silence_run_ = 0;
    std::uint64_t next_index_ = 0;
    std::uint64_t fresh_ = 0;
    std::uint64_t window_start_ = 0;
    bool streaming_ = false;
    const StreamingProfile profile_;
    std::deque<Segment> ready_;
    std::uint64_t received_ = 0;
    bool closed_ = false;
};

// One decoded segment's text with its index.
struct Part {
    std::uint64_t index = 0;
    std::string text;
};

// Joins segment texts in index order, dropping the words at the start of each part that
// repeat the last (up to three) merged words, as the 0.3 s overlap makes the decoder hear them twice.
std::string merge_parts(std::vector<Part> parts);

}  // namespace audio::segmenter
