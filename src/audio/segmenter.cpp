/*
 * Cuts a growing window of samples into overlapping segments and joins the texts decoded from
 * them. push appends to the window and measures it frame by frame; cuts wait in a held list until
 * streaming starts, then go to the ready queue that pop empties. close turns what is left into a
 * last segment, while abort discards it. make_segment and measure_and_cut change the shared
 * counters without locking, so their callers must hold the mutex.
 */
#include "audio/segmenter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "text/compare.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace audio::segmenter {

namespace {

struct ProfileRow {
    StreamingProfile profile;
    std::string_view name;
    ProfileLimits limits;
};

// The row order must follow the enum values, because row() uses the value as the index. For the
// pause profile the limits mean a cut from 25 s on after 1.2 s of quiet, or at 29 s in any case.
constexpr std::array<ProfileRow, 4> PROFILES{{
    {StreamingProfile::Legacy, "legacy", {64'000, 4'000, 240'000}},
    {StreamingProfile::Long, "long", {192'000, 9'600, 240'000}},
    {StreamingProfile::Context, "context", {192'000, 9'600, 240'000}},
    {StreamingProfile::Pause, "pause", {400'000, 19'200, 464'000}},
}};

const ProfileRow& row(StreamingProfile profile) { return PROFILES[static_cast<std::size_t>(profile)]; }

// Root mean square of one frame, summed in single precision in sample order.
float frame_rms(std::span<const float> frame) {
    float sum = 0.0f;
    for (const float s : frame) sum += s * s;
    // The caller passes full frames; an empty one would divide zero by zero and give NaN.
    return std::sqrt(sum / static_cast<float>(frame.size()));
}

// Swapping with an empty temporary lets go of the memory, which clear() would keep as capacity.
template <class T>
void release(std::vector<T>& list) {
    std::vector<T>().swap(list);
}

}  // namespace

ProfileLimits limits(StreamingProfile profile) { return row(profile).limits; }

std::string_view profile_name(StreamingProfile profile) { return row(profile).name; }

std::optional<StreamingProfile> parse_profile(std::string_view name) {
    for (const ProfileRow& r : PROFILES) {
        if (r.name == name) return r.profile;
    }
    return std::nullopt;
}

util::Json profile_to_json(StreamingProfile profile) { return std::string(profile_name(profile)); }

util::Result<StreamingProfile> profile_from_json(const util::Json& value) {
    if (!value.is_string()) return util::fail("invalid type: expected one of `legacy`, `long`, `context`, `pause`");
    const auto text = value.get<std::string>();
    if (const auto profile = parse_profile(text)) return *profile;
    return util::fail("unknown variant `{}`, expected one of `legacy`, `long`, `context`, `pause`", text);
}

// Uses up the next index, so calls must follow the order of the audio. Index 0 has no predecessor
// and therefore no overlap.
Segment SegmentQueue::make_segment(std::vector<float> signal, std::uint64_t start, bool streamed) {
    Segment segment;
    segment.signal = std::move(signal);
    segment.queued_at = std::chrono::steady_clock::now();
    segment.index = next_index_++;
    segment.start = start;
    segment.overlap = segment.index == 0 ? 0 : OVERLAP_SAMPLES;
    segment.streamed = streamed;
    segment.profile = profile_;
    return segment;
}

// Measures the next complete frame and cuts the window when the profile says so.
std::optional<Segment> SegmentQueue::measure_and_cut() {
    const auto frame = std::span<const float>(window_).subspan(scan_, FRAME_SAMPLES);
    // One loud frame restarts the run, so a pause must be continuous: 19,200 samples are 120 quiet
    // frames in a row.
    silence_run_ = frame_rms(frame) <= QUIET_RMS ? silence_run_ + FRAME_SAMPLES : 0;
    scan_ += FRAME_SAMPLES;

    // Counted from the window's start, overlap included, so a later window reaches a limit of
    // 400,000 after 395,200 new samples.
    const std::uint64_t p = scan_;
    const ProfileLimits cut = limits(profile_);
    const bool hard = p >= cut.hard_cut;
    const bool pause = p >= cut.pause_cut_from && silence_run_ >= cut.pause_length;
    if (!hard && !pause) return std::nullopt;

    Segment segment =
        make_segment({window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(p)}, window_start_, true);
    // The next window starts 0.3 s before the cut, so the decoder hears the cut word whole.
    const std::uint64_t keep_from = p - OVERLAP_SAMPLES;
    // After a first cut at 400,000 the window starts at absolute sample 395,200, and its new audio
    // at 400,000, where the last segment ended. The smallest cut limit, 64,000, exceeds the
    // overlap, so the subtraction above cannot wrap.
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(keep_from));
    window_start_ += keep_from;
    // Samples behind the cut that no segment holds yet; zero when the cut fell on the last sample.
    fresh_ = window_.size() > OVERLAP_SAMPLES ? window_.size() - OVERLAP_SAMPLES : 0;
    // The overlap's frames were measured before the cut, so scanning resumes behind them.
    scan_ = OVERLAP_SAMPLES;
    silence_run_ = 0;
    return segment;
}

void SegmentQueue::push(std::span<const float> samples) {
    {
        std::scoped_lock lock(mutex_);
        if (closed_) return;

        received_ += samples.size();
        // Kept uncut beside the window, because close() may have to deliver the recording whole.
        if (!streaming_) early_audio_.insert(early_audio_.end(), samples.begin(), samples.end());
        pushed_ += samples.size();
        fresh_ += samples.size();
        window_.insert(window_.end(), samples.begin(), samples.end());

        std::vector<Segment> output;
        // A remainder shorter than a frame waits for the next push; in streaming, close() takes it
        // unmeasured.
        while (scan_ + FRAME_SAMPLES <= window_.size()) {
            std::optional<Segment> segment = measure_and_cut();
            if (!segment) continue;
            (streaming_ ? output : held_).push_back(std::move(*segment));
        }

        // Exactly 160,000 samples still count as short. The loop above ran with streaming off, so
        // output is empty here and the held segments enter the queue in index order.
        if (!streaming_ && pushed_ > STREAMING_AFTER_SAMPLES) {
            streaming_ = true;
            release(early_audio_);
            output.insert(output.begin(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
            held_.clear();
        }

        // Held segments carry the time of their cut; a new stamp makes the queue wait start when
        // they can be taken.
        const auto now = std::chrono::steady_clock::now();
        for (Segment& segment : output) {
            segment.queued_at = now;
            ready_.push_back(std::move(segment));
        }
    }
    wake_.notify_one();
}

std::optional<Segment> SegmentQueue::pop() {
    std::unique_lock lock(mutex_);
    // Closing does not drop queued segments: pop returns none only once the ready queue is empty
    // too.
    wake_.wait(lock, [&] { return !ready_.empty() || closed_; });
    if (ready_.empty()) return std::nullopt;
    Segment segment = std::move(ready_.front());
    ready_.pop_front();
    return segment;
}

void SegmentQueue::close() {
    {
        std::scoped_lock lock(mutex_);
        if (closed_) return;
        if (streaming_) {
            // Without fresh samples the window is just the overlap that the last segment already
            // ended with.
            if (fresh_ > 0) {
                fresh_ = 0;
                ready_.push_back(make_segment(std::exchange(window_, {}), window_start_, true));
            }
        } else {
            // A recording that never reached streaming is decoded whole, as one segment.
            release(held_);
            release(window_);
            // Held cuts may have used up indices; the whole recording must be index 0 to get no
            // overlap. If nothing was pushed, its signal is empty.
            next_index_ = 0;
            ready_.push_back(make_segment(std::exchange(early_audio_, {}), 0, false));
        }
        closed_ = true;
    }
    wake_.notify_all();
}

void SegmentQueue::abort() {
    {
        std::scoped_lock lock(mutex_);
        // From here on push and close return at once, and pop finds nothing to hand out.
        closed_ = true;
        ready_.clear();
        release(window_);
        release(early_audio_);
        release(held_);
        pushed_ = 0;
        scan_ = 0;
        silence_run_ = 0;
        next_index_ = 0;
        fresh_ = 0;
        window_start_ = 0;
        streaming_ = false;
    }
    wake_.notify_all();
}

std::uint64_t SegmentQueue::received() const {
    std::scoped_lock lock(mutex_);
    return received_;
}

std::string merge_parts(std::vector<Part> parts) {
    // Ordering equal indices by text makes the result independent of the order the parts arrive
    // in.
    std::ranges::sort(
        parts, [](const Part& a, const Part& b) { return std::tie(a.index, a.text) < std::tie(b.index, b.text); });

    std::vector<std::string> merged;
    for (const Part& part : parts) {
        const std::vector<std::string_view> words = util::unicode::split_white_space(part.text);
        const std::size_t m = std::min(merged.size(), words.size());
        std::size_t drop = 0;
        // The longest repeat wins: after "we go home", the part "go home now" fails with three
        // words, matches with two, and adds only "now".
        for (std::size_t k = std::min<std::size_t>(3, m); k >= 1 && drop == 0; --k) {
            bool same = true;
            for (std::size_t j = 0; j < k && same; ++j) {
                // Words are compared by key, and an empty key never matches. Of a repeated word,
                // the earlier part's spelling stays.
                const std::string key = text::word_key(merged[merged.size() - k + j]);
                same = !key.empty() && key == text::word_key(words[j]);
            }
            if (same) drop = k;
        }
        for (std::size_t j = drop; j < words.size(); ++j) merged.emplace_back(words[j]);
    }

    std::string text;
    for (const std::string& word : merged) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace audio::segmenter
