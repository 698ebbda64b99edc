/*
 * Checks the linear resampling to 16 kHz, whole and in pieces, and the trimming of silence. Small
 * inputs with results worked out by hand pin down the whole-buffer function, which then serves as
 * the reference: a stream fed the same samples in pieces and drained after each push must give the
 * same floats, bit for bit. Trimming returns a view into its input, so those tests compare
 * pointers as well as sizes.
 */
#include "audio/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.hpp"

namespace {

using audio::pipeline::resample_linear;
using audio::pipeline::StreamResampler;
using audio::pipeline::trim_silence_16k;
using test_support::expected_count;
using test_support::noise;
using test_support::same_bits;

TEST(ResampleLinear, LengthsFollowTheRoundedRatio) {
    EXPECT_EQ(resample_linear(std::vector<float>(48'000, 0.1f), 48'000, 16'000).size(), 16'000u);
    // One sample gives 16,000 / 44,100 = 0.36, rounded to 0; two give 0.73, rounded to 1.
    EXPECT_EQ(resample_linear(std::vector<float>(1, 0.1f), 44'100, 16'000).size(), 0u);
    EXPECT_EQ(resample_linear(std::vector<float>(2, 0.1f), 44'100, 16'000).size(), 1u);
    EXPECT_TRUE(resample_linear({}, 48'000, 16'000).empty());
}

TEST(ResampleLinear, EqualOrZeroSourceRateCopies) {
    const std::vector<float> input = noise(100, 1);
    EXPECT_EQ(resample_linear(input, 16'000, 16'000), input);
    // A source rate of 0 gives no ratio to work with, so the samples come back unchanged.
    EXPECT_EQ(resample_linear(input, 0, 16'000), input);
}

TEST(ResampleLinear, InterpolatesAndRepeatsTheLastSamplePastTheEnd) {
    const std::vector<float> input{0.0f, 1.0f};
    // Each output moves half an input sample: positions 0, 0.5, 1 and 1.5. The last lies past the
    // end and repeats 1.0. The ramp below moves by two and takes samples 0 and 2.
    EXPECT_EQ(resample_linear(input, 8'000, 16'000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
    const std::vector<float> ramp{0.0f, 0.25f, 0.5f, 0.75f};
    EXPECT_EQ(resample_linear(ramp, 32'000, 16'000), (std::vector<float>{0.0f, 0.5f}));
}

struct SplitCase {
    std::uint32_t rate;
    std::size_t piece;  // 0: random piece sizes
};

class StreamResamplerSplits : public testing::TestWithParam<SplitCase> {};

TEST_P(StreamResamplerSplits, EqualsWholeBufferBitForBit) {
    const auto [rate, piece] = GetParam();
    // The odd length leaves a shorter last piece for the fixed sizes above 1: at 44,100 Hz there
    // are 14,717 samples, which is 33 pieces of 441 and 164 more.
    const std::vector<float> input = noise(rate / 3 + 17, rate);
    // Seeded from the parameters, so the random pieces are the same on each run and a failure can
    // be repeated.
    std::mt19937 rng(piece + rate);
    std::uniform_int_distribution<std::size_t> random_piece(1, 2'000);

    const std::vector<float> whole = resample_linear(input, rate, 16'000);
    StreamResampler resampler(rate);
    std::vector<float> streamed;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t take = std::min(piece == 0 ? random_piece(rng) : piece, input.size() - at);
        resampler.push(std::span(input).subspan(at, take));
        at += take;
        const std::vector<float> out = resampler.drain(false);
        // Every non-final output is already the final value: no sample past the input was read.
        ASSERT_LE(streamed.size() + out.size(), whole.size());
        // memcmp tells 0.0 from -0.0, which == would not. The size check before it keeps the
        // comparison inside whole.
        ASSERT_TRUE(std::equal(out.begin(), out.end(), whole.begin() + static_cast<std::ptrdiff_t>(streamed.size()),
                               [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }));
        // The limit checked below depends on the rate and not on the piece size: 2 samples at
        // 8,000 Hz, 4 at 44,100 and 5 at 48,000.
        streamed.insert(streamed.end(), out.begin(), out.end());
        // Only the input that a later output still needs is kept.
        ASSERT_LE(resampler.buffered(), rate / 16'000 + 2);
    }
    const std::vector<float> rest = resampler.drain(true);
    streamed.insert(streamed.end(), rest.begin(), rest.end());

    EXPECT_TRUE(same_bits(streamed, whole));
    EXPECT_EQ(streamed.size(), expected_count(rate, input.size()));
    EXPECT_EQ(resampler.output_total(), streamed.size());
    EXPECT_EQ(resampler.input_total(), input.size());
}

INSTANTIATE_TEST_SUITE_P(RatesAndPieces, StreamResamplerSplits,
                         testing::Values(SplitCase{8'000, 1}, SplitCase{8'000, 333}, SplitCase{8'000, 0},
                                         SplitCase{22'050, 1}, SplitCase{22'050, 220}, SplitCase{22'050, 0},
                                         SplitCase{44'100, 1}, SplitCase{44'100, 441}, SplitCase{44'100, 0},
                                         SplitCase{48'000, 1}, SplitCase{48'000, 480}, SplitCase{48'000, 0}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, and
                             // the names must differ: Rate44100PieceRandom, for example.
                             return "Rate" + std::to_string(info.param.rate) + "Piece" +
                                    (info.param.piece == 0 ? std::string("Random") : std::to_string(info.param.piece));
                         });

TEST(StreamResampler, PiecesOf441At44100MatchTheWholeRecording) {
    // A piece of 441 samples is 10 ms and yields 160 outputs on average. The 7 extra samples leave
    // a short last piece.
    const std::vector<float> input = noise(441 * 100 + 7, 9);
    StreamResampler resampler(44'100);
    std::vector<float> streamed;
    for (std::size_t at = 0; at < input.size(); at += 441) {
        resampler.push(std::span(input).subspan(at, std::min<std::size_t>(441, input.size() - at)));
        const auto out = resampler.drain(false);
        streamed.insert(streamed.end(), out.begin(), out.end());
    }
    const auto rest = resampler.drain(true);
    streamed.insert(streamed.end(), rest.begin(), rest.end());
    EXPECT_TRUE(same_bits(streamed, resample_linear(input, 44'100, 16'000)));
    EXPECT_EQ(streamed.size(), expected_count(44'100, input.size()));
}

TEST(StreamResampler, NonFinalDrainWaitsForTheRightNeighbour) {
    StreamResampler resampler(8'000);
    const std::vector<float> first{0.0f, 1.0f};
    resampler.push(first);
    // Outputs at positions 0 and 0.5 are known; position 1 needs sample 2, which has not arrived.
    EXPECT_EQ(resampler.drain(false), (std::vector<float>{0.0f, 0.5f}));
    // The final drain repeats the last sample for the positions past the end.
    EXPECT_EQ(resampler.drain(true), (std::vector<float>{1.0f, 1.0f}));
    // Two samples at 8,000 Hz make four outputs, and all have been handed out; a second final
    // drain must not repeat any.
    EXPECT_TRUE(resampler.drain(true).empty());
}

TEST(StreamResampler, NothingIsEmittedBeforeInput) {
    StreamResampler resampler(44'100);
    EXPECT_TRUE(resampler.drain(false).empty());
    EXPECT_TRUE(resampler.drain(true).empty());
    EXPECT_EQ(resampler.output_total(), 0u);
}

TEST(TrimSilence, DigitalSilenceAndEmptyInputAreReturnedWhole) {
    const std::vector<float> silence(16'000, 0.0f);
    const auto trimmed = trim_silence_16k(silence);
    // With nothing loud to keep, the input comes back whole, not as an empty view.
    EXPECT_EQ(trimmed.data(), silence.data());
    EXPECT_EQ(trimmed.size(), silence.size());
    EXPECT_TRUE(trim_silence_16k({}).empty());
}

TEST(TrimSilence, KeepsTheAudiblePartWithMargins) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> loud;
        std::size_t from;
        std::size_t to;  // inclusive
    };
    // The margin is 1,600 samples, or 100 ms, on each side of the loud part. Loud samples at 5,000
    // and 7,000 keep 3,400 to 8,600. The other cases run into an end of the input, where the
    // margin is cut short.
    const std::vector<Case> cases{
        {16'000, {100}, 0, 1'700},
        {16'000, {5'000, 7'000}, 3'400, 8'600},
        {16'000, {15'999}, 14'399, 15'999},
        {1'000, {500}, 0, 999},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(c.length, 0.005f);
        // The loud samples are negative, so the level must be judged without its sign.
        for (std::size_t i : c.loud) samples[i] = -0.5f;
        const auto trimmed = trim_silence_16k(samples);
        EXPECT_EQ(trimmed.data(), samples.data() + c.from) << c.loud.front();
        EXPECT_EQ(trimmed.size(), c.to - c.from + 1) << c.loud.front();
    }
}

TEST(TrimSilence, ExactlyTheThresholdIsQuiet) {
    std::vector<float> samples(10'000, 0.01f);
    // Just above the threshold, while its neighbours sit on it. The one loud sample and 1,600 on
    // each side make 3,201, starting at 4,000 - 1,600 = 2,400.
    samples[4'000] = 0.0101f;
    const auto trimmed = trim_silence_16k(samples);
    EXPECT_EQ(trimmed.data(), samples.data() + 2'400);
    EXPECT_EQ(trimmed.size(), 3'201u);
}

}  // namespace
