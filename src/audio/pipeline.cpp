/*
 * Changes the sample rate of audio by linear interpolation, for a whole recording or piece by
 * piece, and cuts silence from both ends of 16 kHz audio. StreamResampler::push only stores
 * samples; drain computes the outputs whose neighbours have arrived and drops input no longer
 * needed. Joined together, the drained pieces equal what resample_linear gives for the whole
 * input, provided the last call is a final drain.
 */
#include "audio/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace audio::pipeline {

namespace {

// Both resamplers compute every output sample with this one function, so that the same
// position gives the same float whichever resampler computed it.
float interpolate(float a, float b, double position, double floor_position) {
    // The subtraction is done in double because a float could not hold the fraction of a position
    // far into a long recording.
    const float fraction = static_cast<float>(position - floor_position);
    return a + (b - a) * fraction;
}

// round() rounds halves away from zero; the lengths are never negative.
std::uint64_t output_length(double ratio, std::uint64_t input_length) {
    return static_cast<std::uint64_t>(std::round(ratio * static_cast<double>(input_length)));
}

}  // namespace

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate) {
    if (samples.empty()) return {};
    // A source rate of 0 allows no ratio, so the samples are copied unchanged.
    if (source_rate == target_rate || source_rate == 0) return {samples.begin(), samples.end()};

    const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
    const std::uint64_t count = output_length(ratio, samples.size());
    const std::uint64_t last = samples.size() - 1;
    std::vector<float> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Computed afresh from the index, so rounding errors do not add up and the streaming
        // version gets the same position.
        const double position = static_cast<double>(i) / ratio;
        const double floor_position = std::floor(position);
        const auto k = static_cast<std::uint64_t>(floor_position);
        // Clamping repeats the last sample past the end. From 8 to 16 kHz, {0, 1} has positions 0,
        // 0.5, 1 and 1.5 and gives 0, 0.5, 1, 1.
        const float a = samples[std::min(k, last)];
        const float b = samples[std::min(k + 1, last)];
        out.push_back(interpolate(a, b, position, floor_position));
    }
    return out;
}

// input_total_ counts everything ever pushed, while input_ holds only the tail that begins at
// absolute index input_start_; the two indexes must always differ by the size of input_.
void StreamResampler::push(std::span<const float> samples) {
    input_total_ += samples.size();
    input_.insert(input_.end(), samples.begin(), samples.end());
}

std::vector<float> StreamResampler::drain(bool final) {
    if (input_total_ == 0) return {};
    if (rate_ == 0 || rate_ == SPEECH_RATE) {
        // Nothing to interpolate: the samples pass through as resample_linear copies them.
        output_total_ = input_total_;
        input_start_ = input_total_;
        return std::exchange(input_, {});
    }

    const double ratio = static_cast<double>(SPEECH_RATE) / static_cast<double>(rate_);
    const std::uint64_t computable = output_length(ratio, input_total_);
    const std::uint64_t last = input_total_ - 1;
    auto at = [&](std::uint64_t absolute) { return input_[absolute - input_start_]; };

    std::vector<float> out;
    for (std::uint64_t j = output_total_; j < computable; ++j) {
        const double position = static_cast<double>(j) / ratio;
        const double floor_position = std::floor(position);
        const auto k = static_cast<std::uint64_t>(floor_position);
        // At 8 kHz, {0, 1} yields 0 and 0.5 here; the output at position 1 waits for a third
        // sample or the final drain.
        if (!final && k + 1 >= input_total_) break;  // the sample after k has not arrived
        const float a = at(std::min(k, last));
        const float b = at(std::min(k + 1, last));
        out.push_back(interpolate(a, b, position, floor_position));
        output_total_ = j + 1;
    }

    // Keep only what the next output needs: the sample at its floor position and what follows.
    const auto next_needed =
        std::min(static_cast<std::uint64_t>(std::floor(static_cast<double>(output_total_) / ratio)), last);
    // When downsampling, the next position may lie beyond the input so far. The limit to last then
    // keeps one sample, which a final drain may still need.
    if (next_needed > input_start_) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(next_needed - input_start_));
        input_start_ = next_needed;
    }
    return out;
}

// Returns a view, so the caller's samples must outlive it. Input without a loud sample comes back
// whole.
std::span<const float> trim_silence_16k(std::span<const float> samples) {
    constexpr float LOUD = 0.01f;
    constexpr std::size_t MARGIN = 1'600;  // 0.1 s at 16 kHz
    auto loud = [](float s) { return std::fabs(s) > LOUD; };

    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return samples;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    const std::size_t first_index = static_cast<std::size_t>(first - samples.begin());
    const std::size_t last_index = samples.size() - 1 - static_cast<std::size_t>(last - samples.rbegin());

    // Comparing first avoids unsigned wraparound. Of 10,000 samples, loud from 2,000 to 9,000,
    // indexes 400 to 9,999 remain: 9,600 samples.
    const std::size_t from = first_index > MARGIN ? first_index - MARGIN : 0;
    const std::size_t to = std::min(last_index + MARGIN, samples.size() - 1);
    return samples.subspan(from, to - from + 1);
}

}  // namespace audio::pipeline
