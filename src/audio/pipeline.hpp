#pragma once
// Small signal functions that bring audio into the form every later stage works on: mono
// 32-bit float in [-1, 1] at 16,000 Hz. (The files that hold it are audio/wav.hpp's.)
//
// The whole-buffer and the incremental resampler share one formula and one rounding, so a
// recording resampled piece by piece while it arrives has exactly the samples (and the count)
// of resampling it at once; the dictation pipeline compares those counts.

#include <cstdint>
#include <span>
#include <vector>

namespace audio::pipeline {

// The rate of every speech signal between the program's parts.
inline constexpr std::uint32_t SPEECH_RATE = 16'000;

// Linear interpolation from `source_rate` to `target_rate`. A rate of 0 or equal rates copy.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate);

// Incremental resampler of one opened input device, from the device rate to 16,000 Hz.
// Feed each arriving piece with push() and collect with drain(false); at the end of the
// capture drain(true) emits the rest. The concatenated output equals resample_linear of the
// concatenated input, bit for bit, for any split of the input.
class StreamResampler {
public:
    explicit StreamResampler(std::uint32_t rate) : rate_(rate) {}

    // Appends samples that arrived from the device.
    void push(std::span<const float> samples);

    // The 16 kHz samples that became computable. A non-final drain never reads a sample that
    // has not arrived; the final drain repeats the last input sample past the end.
    std::vector<float> drain(bool final);

    std::uint32_t rate() const { return rate_; }
    std::uint64_t input_total() const { return input_total_; }
    std::uint64_t output_total() const { return output_total_; }
    std::uint64_t input_start() const { return input_start_; }
    // Input samples still held for later outputs.
    std::size_t buffered() const { return input_.size(); }

private:
    std::vector<float> input_;  // input samples still needed, from absolute index input_start_
    std::uint64_t input_start_ = 0;
    std::uint64_t input_total_ = 0;
    std::uint64_t output_total_ = 0;
    std::uint32_t rate_;
};

// The audible part of a 16 kHz recording with 0.1 s of margin on each side (where the input
// has it); the whole input when no sample is louder than 0.01. A view into `samples`.
std::span<const float> trim_silence_16k(std::span<const float> samples);

}  // namespace audio::pipeline
